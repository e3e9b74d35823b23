/* SGXDRV: the C interface of the calibrator driver, shared by the driver
 * library and by TLVerify, which loads it at run time and takes its
 * function-pointer types from the declarations here.
 *
 * Everything that crosses the interface is a handle, a result word or a
 * plain record owned by the caller. */
#ifndef SGXDRV_H
#define SGXDRV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result words, status bits and handles ---------------------------- */

/* Result word returned by every export: detail * 65536 + basic code.
 * 0 is success. */
typedef uint32_t SG_ResultCode;

/* Handle of a calibrator, unit or signal output. 0 never names an object. */
typedef uint32_t SG_Handle;

/* Basic codes (low 16 bits of a result word). */
enum {
    SG_OK = 0,                 /* success; detail 0 */
    SG_ERROR = 1,              /* general failure; extended code */
    SG_E_DLL_STATE = 2,        /* driver not running; detail = required state (2) */
    SG_E_CALIBRATOR_STATE = 3, /* calibrator lacks a status bit; detail = that bit */
    SG_E_UNIT_STATE = 4,       /* unit lacks a status bit; detail = that bit */
    SG_E_SO_STATE = 5,         /* signal output lacks a status bit */
    SG_E_FTDI = 6,             /* USB bridge call failed; detail = bridge status */
    SG_E_TIMEOUT = 7,          /* time-out */
    SG_E_COMMAND = 8,          /* device command failed; detail = command result */
    SG_E_INVALID_PARAM = 9,    /* parameter value out of range; extended code or 0 */
    SG_E_INVALID_ARG = 10,     /* unusable argument; extended code */
    SG_E_FLASH = 11            /* unusable flash record; extended code */
};

/* Extended codes (high 16 bits, with SG_ERROR, SG_E_INVALID_PARAM,
 * SG_E_INVALID_ARG and SG_E_FLASH). */
enum {
    SG_EE_POINTER = 1,
    SG_EE_HANDLE = 2,
    SG_EE_INDEX = 3,
    SG_EE_PERIODS_NUMBER = 4,
    SG_EE_LOCAL_ADDRESS = 5,
    SG_EE_TXD_TIMEOUT = 6,
    SG_EE_RXD_TIMEOUT = 7,
    SG_EE_FREQUENCY = 8,
    SG_EE_PERIOD = 9,
    SG_EE_AMPLITUDE = 10,
    SG_EE_VOLTAGE_OVERFLOW = 11,
    SG_EE_EMPTY = 12,
    SG_EE_READ_ERROR = 13,
    SG_EE_WRITE_ERROR = 14,
    SG_EE_DEVICE_IS_BUSY = 15,
    SG_EE_INDEX_NOT_DEFINED = 16,
    SG_EE_INVALID_CRATE_MASK = 32
};

/* Status bits of a calibrator, unit or signal output (32-bit status word). */
enum {
    SG_SB_ERROR = 0x1,
    SG_SB_INITIALIZATION = 0x2,
    SG_SB_POWER = 0x4,
    SG_SB_PROGRAM = 0x8,
    SG_SB_DATA = 0x10,
    SG_SB_DATA_RAM = 0x20,
    SG_SB_DATA_DDS = 0x40,
    SG_SB_SYNCHRONIZATION = 0x80,
    SG_SB_DEVICE_IS_BUSY = 0x100
};

/* Driver state reported by SG_GetDriverStatus. */
enum {
    SG_DRIVER_STOPPED = 0,
    SG_DRIVER_RUNNING = 2
};

/* Forms a result word from a basic code and its detail. */
#define SG_RESULT(basic, detail) \
    ((SG_ResultCode)((((uint32_t)(detail)) << 16) | ((uint32_t)(basic) & 0xFFFFu)))
#define SG_RESULT_BASIC(word) ((uint32_t)(word) & 0xFFFFu)
#define SG_RESULT_DETAIL(word) (((uint32_t)(word) >> 16) & 0xFFFFu)

#ifdef __cplusplus
static_assert(sizeof(SG_ResultCode) == 4, "result word is 32 bits");
static_assert(sizeof(SG_Handle) == 4, "handle is 32 bits");
static_assert(SG_RESULT(SG_ERROR, SG_EE_DEVICE_IS_BUSY) == 0x000F0001u, "busy word");
static_assert(SG_RESULT(SG_E_INVALID_ARG, SG_EE_HANDLE) == 0x0002000Au, "handle word");
#else
_Static_assert(sizeof(SG_ResultCode) == 4, "result word is 32 bits");
_Static_assert(sizeof(SG_Handle) == 4, "handle is 32 bits");
#endif

/* One calibration point of a signal output: the unit's range code, the DAC
 * code and the physical value the output produces at that code. The unit
 * command layer reads and writes it; the signal-output exports pass it out. */
#pragma pack(push, 1)
typedef struct _SG_CalibrationPoint {
    uint32_t nRangeCode;
    uint32_t nCode;
    double dValue;
} _SG_CalibrationPoint;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(_SG_CalibrationPoint) == 16, "_SG_CalibrationPoint is 16 bytes");
#else
_Static_assert(sizeof(_SG_CalibrationPoint) == 16, "_SG_CalibrationPoint is 16 bytes");
#endif

/* ---- End of the result-word block ------------------------------------- */

/* ---- Records and exports (below) -------------------------------------- */

/* ---- Set-up, lifecycle and calibrator exports ------------------------- */

/* Only the exports are visible outside libsgxdrv.so. */
#ifndef SGXDRV_API
#define SGXDRV_API __attribute__((visibility("default")))
#endif

#pragma pack(push, 1)
/* Identification of a calibrator. Texts are zero-terminated 8-bit strings passed through as
 * they are. */
typedef struct _SG_CalibratorInfo {
    uint32_t nCalibratorIndex; /* USB device index (written by the driver) */
    char sSerialNumber[16];    /* from the bridge's EEPROM; key of the comment */
    char sDescription[64];     /* from the bridge's EEPROM */
    char sComment[256];        /* kept in "sgxdrv.ini"; at most 255 characters */
} _SG_CalibratorInfo;

typedef struct _SG_CalibratorStatus {
    uint32_t nStatus;    /* status bits */
    uint32_t nErrorCode; /* word of the last failed initialisation, 0 if none */
} _SG_CalibratorStatus;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(_SG_CalibratorInfo) == 340, "_SG_CalibratorInfo is 340 bytes");
static_assert(sizeof(_SG_CalibratorStatus) == 8, "_SG_CalibratorStatus is 8 bytes");
#else
_Static_assert(sizeof(_SG_CalibratorInfo) == 340, "_SG_CalibratorInfo is 340 bytes");
_Static_assert(sizeof(_SG_CalibratorStatus) == 8, "_SG_CalibratorStatus is 8 bytes");
#endif

/* Set-up and lifecycle.
 *
 * The words of an end. SG_CloseHandle of a calibrator stops what its device may still play and
 * powers it off before the device is closed; SG_Uninitialize does so for every calibrator still
 * open and returns once the driver has ended. A unit (or the synchronised mode) that refused or
 * did not answer there, on a device still attached, makes the call return that word (the first
 * such word for SG_Uninitialize); so does a bridge that fails to close. The object is gone all
 * the same. The word is returned once, by the call that did the work: a handle already closed,
 * or whose calibrator went with its bridge, answers 0x0002000A (SG_E_INVALID_ARG, SG_EE_HANDLE)
 * to every call, SG_CloseHandle and SG_DisableSignalModeMultiple included; after the driver
 * ended, every call on a handle answers 0x00020002, and SG_Uninitialize answers 0. What a device
 * removed while open still owed is reported by no call. Closing a unit or a signal output sends
 * nothing to the device and answers 0. */
SGXDRV_API SG_ResultCode SG_Initialize(void);
SGXDRV_API SG_ResultCode SG_Uninitialize(void);
SGXDRV_API SG_ResultCode SG_GetDriverVersion(uint32_t* pVersion);
SGXDRV_API SG_ResultCode SG_GetDriverStatus(uint32_t* pStatus);
SGXDRV_API SG_ResultCode SG_CloseHandle(SG_Handle hObject);

/* Calibrators. */
SGXDRV_API SG_ResultCode SG_GetCalibratorsNumber(uint32_t* nCalibratorsNumber);
SGXDRV_API SG_ResultCode SG_GetCalibratorHandle(uint32_t nIndex, SG_Handle* pCalibrator);
SGXDRV_API SG_ResultCode SG_GetCalibratorInfo(SG_Handle hCalibrator, _SG_CalibratorInfo* pCalibratorInfo);
SGXDRV_API SG_ResultCode SG_SetCalibratorInfo(SG_Handle hCalibrator, const _SG_CalibratorInfo* pCalibratorInfo);
SGXDRV_API SG_ResultCode SG_SetCalibratorComment(SG_Handle hCalibrator, const char* sComment);
SGXDRV_API SG_ResultCode SG_GetLocalAddressesNumber(SG_Handle hCalibrator, uint32_t* pNumber);
SGXDRV_API SG_ResultCode SG_GetCalibratorStatus(SG_Handle hCalibrator, _SG_CalibratorStatus* pStatus);
SGXDRV_API SG_ResultCode SG_SendPacketDirect(SG_Handle hCalibrator, const uint8_t* pOutPacket,
                                             uint32_t nOutPacketLength, uint8_t* pInPacket,
                                             uint32_t* pInPacketLength, uint32_t nWait);
SGXDRV_API SG_ResultCode SG_GetCrystalFrequency(SG_Handle hCalibrator, uint32_t* pFrequency);
SGXDRV_API SG_ResultCode SG_SetCrystalFrequency(SG_Handle hCalibrator, uint32_t nFrequency);
SGXDRV_API SG_ResultCode SG_TestCrystalFrequency(SG_Handle hCalibrator, uint32_t bOn);
SGXDRV_API SG_ResultCode SG_GetUnitType(SG_Handle hCalibrator, uint32_t nLocalAddress, uint32_t* pType);
SGXDRV_API SG_ResultCode SG_SetUnitType(SG_Handle hCalibrator, uint32_t nLocalAddress, uint32_t nType);
SGXDRV_API SG_ResultCode SG_EnableSignalModeMultiple(SG_Handle hCalibrator);
/* The stop (also the stop share of SG_CloseHandle of a calibrator and of SG_Uninitialize): mode 1
 * to every unit that may play, the synchronised mode off. It returns when its work on the device
 * is done (after a start or a unit's power-up still waiting at the driver's monitor thread, which
 * it waits for). It goes on after a refusal; 0 means that no unit that answers plays and the
 * synchronised mode is off, otherwise it returns the word of its last refusal and the
 * calibrator's status keeps SG_SB_DATA (or SG_SB_SYNCHRONIZATION). A unit that answers nothing is
 * given up only where nothing says it is there: where the driver saw a unit at its address (an
 * object, an answer, its type written empty over a unit there) it returns the word, even when the
 * control unit now reports the address empty; only a silent unit at an address that reports empty
 * and where the driver never saw one cannot be told from no unit. A device inherits only what can
 * be found on it: a hidden unit (its type written empty over it) that an earlier object of the
 * same serial number or USB place left playing, and that does not answer, costs the next object's
 * first stop its word, then it is given up. */
SGXDRV_API SG_ResultCode SG_DisableSignalModeMultiple(SG_Handle hCalibrator);
SGXDRV_API SG_ResultCode SG_Resume(SG_Handle hCalibrator);

/* ---- End of the set-up and calibrator block --------------------------- */

/* ---- Unit and signal-output records ------------------------------------ */

/* A unit, as read when its object was created. */
typedef struct _SG_UnitInfo {
    uint32_t nParam0;              /* the unit's own value from its status reply */
    uint32_t nParam1;              /* the unit's serial number */
    uint32_t nIndex;               /* the unit index: position among the occupied local addresses */
    uint32_t nType;                /* 1 voltage unit, 2 current unit, 3 control unit */
    uint32_t nSignalOutputsNumber; /* number of signal outputs */
    uint32_t bInfoValid;           /* 1: the unit's information reply was read */
    uint32_t nParam6;              /* the unit's own value from its information reply */
} _SG_UnitInfo;

/* A signal output: its counts and the twelve values of its unit's information reply. */
typedef struct _SG_SignalOutputInfo {
    uint32_t nIndex;           /* the output's index within its unit */
    uint32_t nRangesNumber;    /* 3 */
    uint32_t nBanksNumber;     /* number of signal banks */
    uint32_t nHarmonicsNumber; /* 40 */
    uint32_t nSamplesNumber;   /* samples per period */
    uint32_t nReserved;        /* 0 */
    double dParam0, dParam1, dParam2, dParam3, dParam4, dParam5;
    double dParam6, dParam7, dParam8, dParam9, dParam10, dParam11;
} _SG_SignalOutputInfo;

/* A measuring range of a signal output. */
typedef struct _SG_RangeInfo {
    double dValueHigh;       /* physical value at DAC code 65535 */
    double dValueLow;        /* physical value at DAC code 0 */
    uint8_t aReserved[16];   /* 0 */
    uint32_t nRangeCode;     /* 0xC0, 0xA0 or 0xB0 for the ranges 0, 1, 2 */
    uint32_t nPointsNumber;  /* calibration points per range: 5 */
} _SG_RangeInfo;

/* The harmonics of a signal bank: 40 amplitudes, then the 40 phases in degrees of the same
 * harmonics (element k and element 40 + k belong together). */
typedef struct _SG_HarmonicParameters {
    double dValues[80];
} _SG_HarmonicParameters;

#ifdef __cplusplus
#define SGXDRV_ASSERT_SIZE(t, n) static_assert(sizeof(t) == (n), #t " is " #n " bytes")
#define SGXDRV_ASSERT_AT(t, f, n) static_assert(offsetof(t, f) == (n), #t "." #f " at " #n)
#else
#define SGXDRV_ASSERT_SIZE(t, n) _Static_assert(sizeof(t) == (n), #t " is " #n " bytes")
#define SGXDRV_ASSERT_AT(t, f, n) _Static_assert(offsetof(t, f) == (n), #t "." #f " at " #n)
#endif
SGXDRV_ASSERT_SIZE(_SG_UnitInfo, 28);
SGXDRV_ASSERT_AT(_SG_UnitInfo, nIndex, 8);
SGXDRV_ASSERT_AT(_SG_UnitInfo, nParam6, 24);
SGXDRV_ASSERT_SIZE(_SG_SignalOutputInfo, 120);
SGXDRV_ASSERT_AT(_SG_SignalOutputInfo, nSamplesNumber, 16);
SGXDRV_ASSERT_AT(_SG_SignalOutputInfo, dParam0, 24);
SGXDRV_ASSERT_AT(_SG_SignalOutputInfo, dParam11, 112);
SGXDRV_ASSERT_SIZE(_SG_RangeInfo, 40);
SGXDRV_ASSERT_AT(_SG_RangeInfo, nRangeCode, 32);
SGXDRV_ASSERT_AT(_SG_RangeInfo, nPointsNumber, 36);
SGXDRV_ASSERT_SIZE(_SG_HarmonicParameters, 640);
SGXDRV_ASSERT_AT(_SG_CalibrationPoint, dValue, 8);

/* ---- Unit exports ------------------------------------------------------ */

/* Units are numbered by their position among the occupied local addresses (the unit index). */
SGXDRV_API SG_ResultCode SG_GetUnitsNumber(SG_Handle hCalibrator, uint32_t* pnUnitsNumber);
SGXDRV_API SG_ResultCode SG_GetUnitHandle(SG_Handle hCalibrator, uint32_t i, SG_Handle* phUnit);
SGXDRV_API SG_ResultCode SG_GetUnitLocalAddress(SG_Handle hUnit, uint32_t* pnLocalAddress);
SGXDRV_API SG_ResultCode SG_GetUnitInfo(SG_Handle hUnit, _SG_UnitInfo* pUnitInfo);
SGXDRV_API SG_ResultCode SG_GetUnitStatus(SG_Handle hUnit, uint32_t* pStatus);
/* The unit's common frequency in Hz: played from the next start of the signal mode. */
SGXDRV_API SG_ResultCode SG_SetFrequencyMultiple(SG_Handle hUnit, double dFrequency);
SGXDRV_API SG_ResultCode SG_GetFrequencyMultiple(SG_Handle hUnit, double* pdFrequency);
/* Banks and dips act only while the calibrator is in the synchronised signal mode. */
SGXDRV_API SG_ResultCode SG_SetActiveBankMultiple(SG_Handle hUnit, uint32_t nBankIndex);
SGXDRV_API SG_ResultCode SG_SetBrownoutMultiple(SG_Handle hUnit, uint32_t nPeriodsNumber);
/* The bank all outputs play; 0xFFFFFFFF when they differ. */
SGXDRV_API SG_ResultCode SG_GetActiveBankMultiple(SG_Handle hUnit, uint32_t* pnBankIndex);

/* ---- Signal-output exports --------------------------------------------- */

/* Parameter setters and getters address the output's open bank; setters only store, and the
 * values are played from the unit's next data send (signal-mode start, bank switch, dip). */
SGXDRV_API SG_ResultCode SG_GetSignalOutputsNumber(SG_Handle hUnit, uint32_t* pnNumber);
SGXDRV_API SG_ResultCode SG_GetSignalOutputHandle(SG_Handle hUnit, uint32_t i, SG_Handle* phSignalOutput);
SGXDRV_API SG_ResultCode SG_GetSignalOutputStatus(SG_Handle hSignalOutput, uint32_t* pStatus);
SGXDRV_API SG_ResultCode SG_GetSignalOutputInfo(SG_Handle hSignalOutput, _SG_SignalOutputInfo* pInfo);
SGXDRV_API SG_ResultCode SG_SetFrequency(SG_Handle hSignalOutput, double dFrequency);
SGXDRV_API SG_ResultCode SG_GetFrequency(SG_Handle hSignalOutput, double* pdFrequency);
SGXDRV_API SG_ResultCode SG_SetPeriod(SG_Handle hSignalOutput, double dPeriod);
SGXDRV_API SG_ResultCode SG_GetPeriod(SG_Handle hSignalOutput, double* pdPeriod);
SGXDRV_API SG_ResultCode SG_SetPhaseAngle(SG_Handle hSignalOutput, double dPhaseAngle);
SGXDRV_API SG_ResultCode SG_GetPhaseAngle(SG_Handle hSignalOutput, double* pdPhaseAngle);
SGXDRV_API SG_ResultCode SG_SetDutyFactor(SG_Handle hSignalOutput, double dDutyFactor);
SGXDRV_API SG_ResultCode SG_GetDutyFactor(SG_Handle hSignalOutput, double* pdDutyFactor);
SGXDRV_API SG_ResultCode SG_SetOffset(SG_Handle hSignalOutput, double dOffset);
SGXDRV_API SG_ResultCode SG_GetOffset(SG_Handle hSignalOutput, double* pdOffset);
SGXDRV_API SG_ResultCode SG_SetAmplitude(SG_Handle hSignalOutput, double dAmplitude);
SGXDRV_API SG_ResultCode SG_GetAmplitude(SG_Handle hSignalOutput, double* pdAmplitude);
SGXDRV_API SG_ResultCode SG_SetActiveRange(SG_Handle hSignalOutput, uint32_t nRangeIndex);
SGXDRV_API SG_ResultCode SG_GetActiveRange(SG_Handle hSignalOutput, uint32_t* pnRangeIndex);
/* 0 zero, 1 sine, 2 positive half-waves, 3 square, 4 pulse, 5 triangle, 6 triangular pulse,
 * 7 rising sawtooth, 8 rising ramp pulse, 9 falling sawtooth, 10 falling ramp pulse, 11 sum of
 * 40 harmonics, 12 user data. */
SGXDRV_API SG_ResultCode SG_SetSignalType(SG_Handle hSignalOutput, uint32_t nSignalType);
SGXDRV_API SG_ResultCode SG_GetSignalType(SG_Handle hSignalOutput, uint32_t* pnSignalType);
SGXDRV_API SG_ResultCode SG_SetReverseMode(SG_Handle hSignalOutput, uint32_t bReverse);
SGXDRV_API SG_ResultCode SG_GetReverseMode(SG_Handle hSignalOutput, uint32_t* pbReverse);
SGXDRV_API SG_ResultCode SG_SetEffectiveVoltage(SG_Handle hSignalOutput, uint32_t bEffective);
SGXDRV_API SG_ResultCode SG_GetEffectiveVoltage(SG_Handle hSignalOutput, uint32_t* pbEffective);
SGXDRV_API SG_ResultCode SG_SetHarmonicParameters(SG_Handle hSignalOutput,
                                                  const _SG_HarmonicParameters* pHarmonicParameters);
SGXDRV_API SG_ResultCode SG_GetHarmonicParameters(SG_Handle hSignalOutput,
                                                  _SG_HarmonicParameters* pHarmonicParameters);
/* The source's open-bank harmonics, active range and open bank into the destination. */
SGXDRV_API SG_ResultCode SG_Assign(SG_Handle hDestination, SG_Handle hSource);
SGXDRV_API SG_ResultCode SG_SetOpenSignalBank(SG_Handle hSignalOutput, uint32_t nBankIndex);
SGXDRV_API SG_ResultCode SG_GetOpenSignalBank(SG_Handle hSignalOutput, uint32_t* pnBankIndex);
SGXDRV_API SG_ResultCode SG_GetActiveSignalBank(SG_Handle hSignalOutput, uint32_t* pnBankIndex);
SGXDRV_API SG_ResultCode SG_SetActiveSignalBank(SG_Handle hSignalOutput, uint32_t nBankIndex);
SGXDRV_API SG_ResultCode SG_SetBrownout(SG_Handle hSignalOutput, uint32_t nPeriodsNumber);
/* One period of the open bank from its phase angle on, and its DAC codes. */
SGXDRV_API SG_ResultCode SG_GetOutputData(SG_Handle hSignalOutput, double* pOutputData, uint32_t nMax,
                                          uint32_t* pnWritten);
SGXDRV_API SG_ResultCode SG_GetOutputDataDac(SG_Handle hSignalOutput, uint32_t* pOutputData, uint32_t nMax,
                                             uint32_t* pnWritten);
/* User samples into the open bank, by sample positions, by times within the period, or (nMethod
 * 1) held as steps. */
SGXDRV_API SG_ResultCode SG_SetOutputDataApproximate(SG_Handle hSignalOutput, const uint32_t* pPoints,
                                                     const double* pValues, uint32_t nCount);
SGXDRV_API SG_ResultCode SG_SetOutputDataApproximate2(SG_Handle hSignalOutput, const double* pPoints,
                                                      const double* pValues, uint32_t nCount);
SGXDRV_API SG_ResultCode SG_SetOutputDataApproximateEx(SG_Handle hSignalOutput, uint32_t nMethod,
                                                       const uint32_t* pPoints, const double* pValues,
                                                       uint32_t nCount);
/* The open bank to and from the calibrator's flash: nKind 1 standard records, 2 table records. */
SGXDRV_API SG_ResultCode SG_WriteSignalToFlash(SG_Handle hSignalOutput, uint32_t nSlot);
SGXDRV_API SG_ResultCode SG_ReadSignalFromFlash(SG_Handle hSignalOutput, uint32_t nKind, uint32_t nSlot);
/* A calibration point of the unit; on a write, nRangeCode 0 is replaced by the range's code. */
SGXDRV_API SG_ResultCode SG_WriteCalibrationPoint(SG_Handle hSignalOutput, uint32_t nRangeIndex,
                                                  uint32_t nPointIndex, _SG_CalibrationPoint* pCalibrationPoint);
SGXDRV_API SG_ResultCode SG_ReadCalibrationPoint(SG_Handle hSignalOutput, uint32_t nRangeIndex,
                                                 uint32_t nPointIndex, _SG_CalibrationPoint* pCalibrationPoint);



#ifdef __cplusplus
} /* extern "C" */

/* The range information of a signal output. Exported under its C++ name only: a lookup by the
 * plain name does not find it. */
SGXDRV_API SG_ResultCode SG_GetRangeInfo(SG_Handle hSignalOutput, uint32_t nRangeIndex, _SG_RangeInfo* pRangeInfo);
#endif

#endif /* SGXDRV_H */
