/* The driver's interface compiled as C: its records keep their sizes there too. */
#include "driver/include/sgxdrv.h"

int SgxdrvRecordSizesInC(void) {
    return (int)(sizeof(_SG_UnitInfo) + sizeof(_SG_SignalOutputInfo) + sizeof(_SG_RangeInfo) +
                 sizeof(_SG_CalibrationPoint) + sizeof(_SG_HarmonicParameters) + sizeof(_SG_CalibratorInfo) +
                 sizeof(_SG_CalibratorStatus));
}

SG_ResultCode (*const SgxdrvAmplitudeSetterInC)(SG_Handle, double) = SG_SetAmplitude;
