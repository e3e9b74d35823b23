#pragma once
// The driver functions the wizard looks up, in the order of the look-up: X(number, name, bound).
// Every one is probed; those with bound 0 are never bound or called.
#define SGXDRV_FUNCTIONS(X)                                                                         \
    X(1, SG_Initialize, 1) X(2, SG_Uninitialize, 1) X(3, SG_GetDriverVersion, 1)                    \
    X(4, SG_GetDriverStatus, 1) X(5, SG_CloseHandle, 1) X(6, SG_GetCalibratorsNumber, 1)            \
    X(7, SG_GetCalibratorHandle, 1) X(8, SG_GetCalibratorInfo, 1) X(9, SG_SetCalibratorComment, 1)  \
    X(10, SG_GetCalibratorStatus, 1) X(11, SG_EnableSignalModeMultiple, 1)                          \
    X(12, SG_DisableSignalModeMultiple, 1) X(13, SG_Resume, 1) X(14, SG_GetUnitsNumber, 1)          \
    X(15, SG_GetUnitHandle, 1) X(16, SG_GetUnitInfo, 1) X(17, SG_GetUnitStatus, 1)                  \
    X(18, SG_SetFrequencyMultiple, 1) X(19, SG_GetFrequencyMultiple, 1)                             \
    X(20, SG_SetActiveBankMultiple, 1) X(21, SG_GetActiveBankMultiple, 0)                           \
    X(22, SG_SetBrownoutMultiple, 1) X(23, SG_GetSignalOutputsNumber, 1)                            \
    X(24, SG_GetSignalOutputHandle, 1) X(25, SG_GetSignalOutputInfo, 1) X(26, SG_GetRangeInfo, 0)   \
    X(27, SG_GetSignalOutputStatus, 1) X(28, SG_SetFrequency, 1) X(29, SG_GetFrequency, 1)          \
    X(30, SG_SetPeriod, 1) X(31, SG_GetPeriod, 1) X(32, SG_SetPhaseAngle, 1)                        \
    X(33, SG_GetPhaseAngle, 1) X(34, SG_SetDutyFactor, 1) X(35, SG_GetDutyFactor, 1)                \
    X(36, SG_SetOffset, 1) X(37, SG_GetOffset, 1) X(38, SG_SetAmplitude, 1)                         \
    X(39, SG_GetAmplitude, 1) X(40, SG_SetActiveRange, 1) X(41, SG_GetActiveRange, 1)               \
    X(42, SG_SetSignalType, 1) X(43, SG_GetSignalType, 1) X(44, SG_SetReverseMode, 1)               \
    X(45, SG_GetReverseMode, 1) X(46, SG_SetHarmonicParameters, 1)                                  \
    X(47, SG_GetHarmonicParameters, 1) X(48, SG_Assign, 1) X(49, SG_GetOutputData, 1)               \
    X(50, SG_SetOutputDataApproximate, 1) X(51, SG_SetOutputDataApproximate2, 1)                    \
    X(52, SG_SetActiveSignalBank, 1) X(53, SG_SetBrownout, 1) X(54, SG_GetActiveSignalBank, 1)      \
    X(55, SG_SetOpenSignalBank, 1) X(56, SG_GetOpenSignalBank, 1) X(57, SG_WriteSignalToFlash, 1)   \
    X(58, SG_ReadSignalFromFlash, 1)
