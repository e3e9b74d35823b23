#pragma once
// The calibrators connected to the computer as a tree of small wrappers that mirrors the driver's
// object tree: the pool holds one TCalibrator per calibrator, a calibrator one TUnit per signal
// unit ("модуль"), a unit one TSignalOutput per signal output ("канал"). Each wrapper keeps only
// its driver handle and its children; children are closed before their parent, each handle once.
#include <cstdint>
#include <string>
#include <vector>

#include "driver/include/sgxdrv.h"

#include "wizard/verify/context.h"

// The enumeration reports to the progress window of its run (Begin, Current, Continue).
using CalibratorProgress = MeasureProgress;

class TCalibrator;

// The list of the calibrator page that CreateListView fills: item k stands for pool element k.
class CalibratorList {
public:
    virtual ~CalibratorList() = default;
    virtual void Clear() = 0;
    virtual void Add(const std::string& serialNumber, TCalibrator* calibrator) = 0;
    // The list's change handler, called directly once the list is refilled (no item selected).
    virtual void Changed() = 0;
};

class TSignalOutput {
public:
    explicit TSignalOutput(uint32_t handle) : hSignalOutput(handle) {}
    ~TSignalOutput();
    TSignalOutput(const TSignalOutput&) = delete;
    TSignalOutput& operator=(const TSignalOutput&) = delete;

    void SetFrequency(double dFrequency);
    void SetPhaseAngle(double dPhaseAngle);
    void SetDutyFactor(double dDutyFactor);
    void SetOffset(double dOffset);
    void SetAmplitude(double dAmplitude);
    void SetActiveRange(uint32_t nRangeIndex);
    void SetSignalType(uint32_t nSignalType);
    void SetOpenSignalBank(uint32_t nBankIndex);
    // A sine of the given frequency, phase angle, offset and amplitude in the open bank.
    void SetSignal(double f, double phase, double offset, double amplitude);

    uint32_t hSignalOutput;
};

class TUnit : public std::vector<TSignalOutput*> {
public:
    explicit TUnit(uint32_t handle) : hUnit(handle) {}
    ~TUnit();
    TUnit(const TUnit&) = delete;
    TUnit& operator=(const TUnit&) = delete;

    void Create(CalibratorProgress& progress, uint32_t window);
    SG_ResultCode GetUnitInfo(_SG_UnitInfo& info);
    void SetActiveSignalBank(uint32_t nBankIndex);
    // Plays bank 1 of every output for one tenth of dTime periods (truncated); made once.
    void SetBrownout(double dTime);
    void Clear();

    uint32_t hUnit;
};

// The dip's period count: one tenth of dTime, truncated toward zero and reduced to 32 bits.
// Throws Exception when dTime is not a number or the product is too large for that.
uint32_t BrownoutPeriods(double dTime);

class TCalibrator : public std::vector<TUnit*> {
public:
    explicit TCalibrator(uint32_t handle) : hCalibrator(handle) {}
    ~TCalibrator();
    TCalibrator(const TCalibrator&) = delete;
    TCalibrator& operator=(const TCalibrator&) = delete;

    void Create(CalibratorProgress& progress, uint32_t window);
    void GetCalibratorInfo(_SG_CalibratorInfo& info);
    void EnableSignalModeMultiple();
    void DisableSignalModeMultiple();
    void Clear();

    uint32_t hCalibrator;
};

class TCalibratorPool : public std::vector<TCalibrator*> {
public:
    // Starts the driver (once, not retried), then Create.
    TCalibratorPool(CalibratorProgress& progress, uint32_t window);
    ~TCalibratorPool();
    TCalibratorPool(const TCalibratorPool&) = delete;
    TCalibratorPool& operator=(const TCalibratorPool&) = delete;

    void Create(CalibratorProgress& progress, uint32_t window);
    void CreateListView(CalibratorList& list);
    void Clear();
};

// The pool: built by the first successful CreateCalibratorPool, then emptied and refilled.
extern TCalibratorPool* CalibratorPool;
// The calibrator chosen on the calibrator page; points into the pool, owns nothing.
extern TCalibrator* SelectedCalibrator;

// One driver call each, the record pre-filled first.
SG_ResultCode INIT_SG_GetCalibratorInfo(uint32_t hCalibrator, _SG_CalibratorInfo* pCalibratorInfo);
SG_ResultCode INIT_SG_GetUnitInfo(uint32_t hUnit, _SG_UnitInfo* pUnitInfo);

// A text of the driver (8-bit, Windows-1251) as UTF-8, up to its first NUL.
std::string DriverText(const char* text, size_t size);
