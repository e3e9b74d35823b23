// The driver's exports of the unit and signal-output families. Each checks its pointers first,
// then the driver state and the object's kind (the common body), then does one operation of the
// unit or output object. Nothing leaves an export but its result word.
#include "driver/include/sgxdrv.h"

#include "driver/objexport.h"

using namespace sgx;

namespace {

// Raised by SG_GetSignalOutputHandle when the unit does not show its initialisation status bit.
constexpr uint32_t kWordUnitNotInitialised = 0x00020004;  // SG_E_UNIT_STATE + SG_SB_INITIALIZATION

}  // namespace

// C++ linkage on purpose: only the decorated name is exported.
SG_ResultCode SG_GetRangeInfo(SG_Handle hSignalOutput, uint32_t nRangeIndex, _SG_RangeInfo* pRangeInfo) {
    // Each null out-pointer is answered with kWordPointer before the common body runs, so it is
    // reported whatever the driver state or the handle.
    if (!pRangeInfo) return kWordPointer;
    // The range index goes to the output object unchecked here; any check of it happens inside
    // GetRangeInfo.
    return OutputCall(hSignalOutput, [&](ObjSignalOutput& o) { o.GetRangeInfo(nRangeIndex, pRangeInfo); });
}

extern "C" {

// ---- Units -----------------------------------------------------------------------------------

SG_ResultCode SG_GetUnitsNumber(SG_Handle hCalibrator, uint32_t* pnUnitsNumber) {
    if (!pnUnitsNumber) return kWordPointer;
    // Unlike SG_GetCalibratorStatus, which passes false, the unit family goes through
    // CalibratorCall with true.
    return CalibratorCall(hCalibrator, true, [&](ObjCalibrator& c) { *pnUnitsNumber = c.GetUnitsNumber(); });
}

SG_ResultCode SG_GetUnitHandle(SG_Handle hCalibrator, uint32_t i, SG_Handle* phUnit) {
    if (!phUnit) return kWordPointer;
    return CalibratorCall(hCalibrator, true, [&](ObjCalibrator& c) {
        // i is an index into the calibrator's units; a failed check gives kWordIndex, while
        // SG_GetUnitType gives kWordLocalAddress for the same check.
        if (!c.IsLocalAddressValid(i)) RaiseWord(kWordIndex);
        ObjPtr unit = c.FindUnit(i, false);  // a unit that exists is not asked anything
        if (!unit) {
            // An address has one unit object: one that is there already is not built again.
            const uint32_t address = c.GetUnitLocalAddress(i);
            unit = c.UnitAt(address);
            if (!unit) unit = c.AddUnit(address);
        }
        *phUnit = unit->GetHandle();
    });
}

SG_ResultCode SG_GetUnitLocalAddress(SG_Handle hUnit, uint32_t* pnLocalAddress) {
    if (!pnLocalAddress) return kWordPointer;
    return UnitCall(hUnit, [&](ObjUnit& u) { *pnLocalAddress = u.GetLocalAddress(); });
}

SG_ResultCode SG_GetUnitInfo(SG_Handle hUnit, _SG_UnitInfo* pUnitInfo) {
    if (!pUnitInfo) return kWordPointer;
    return UnitCall(hUnit, [&](ObjUnit& u) { u.GetInfo(pUnitInfo); });
}

SG_ResultCode SG_GetUnitStatus(SG_Handle hUnit, uint32_t* pStatus) {
    if (!pStatus) return kWordPointer;
    // The qualified call reaches Obj's GetStatus directly, bypassing any override in ObjUnit.
    return UnitCall(hUnit, [&](ObjUnit& u) { *pStatus = u.Obj::GetStatus(); });
}

// Sets the unit-wide frequency; SG_SetFrequency works on one output and hands it the owning unit.
SG_ResultCode SG_SetFrequencyMultiple(SG_Handle hUnit, double dFrequency) {
    return UnitCall(hUnit, [&](ObjUnit& u) { u.SetFrequency(dFrequency); });
}

SG_ResultCode SG_GetFrequencyMultiple(SG_Handle hUnit, double* pdFrequency) {
    if (!pdFrequency) return kWordPointer;
    return UnitCall(hUnit, [&](ObjUnit& u) { *pdFrequency = u.GetFrequency(); });
}

SG_ResultCode SG_SetActiveBankMultiple(SG_Handle hUnit, uint32_t nBankIndex) {
    // Works on the whole unit; SG_SetActiveSignalBank goes through one output's unit with that
    // output's index.
    return UnitCall(hUnit, [&](ObjUnit& u) { u.SetActiveBankMultiple(nBankIndex); });
}

SG_ResultCode SG_SetBrownoutMultiple(SG_Handle hUnit, uint32_t nPeriodsNumber) {
    return UnitCall(hUnit, [&](ObjUnit& u) { u.SetBrownoutMultiple(nPeriodsNumber); });
}

SG_ResultCode SG_GetActiveBankMultiple(SG_Handle hUnit, uint32_t* pnBankIndex) {
    if (!pnBankIndex) return kWordPointer;
    return UnitCall(hUnit, [&](ObjUnit& u) { *pnBankIndex = u.GetActiveBankMultiple(); });
}

// ---- Signal outputs ----------------------------------------------------------------------------

SG_ResultCode SG_GetSignalOutputsNumber(SG_Handle hUnit, uint32_t* pnNumber) {
    if (!pnNumber) return kWordPointer;
    return UnitCall(hUnit, [&](ObjUnit& u) { *pnNumber = u.GetSignalOutputsNumber(); });
}

SG_ResultCode SG_GetSignalOutputHandle(SG_Handle hUnit, uint32_t i, SG_Handle* phSignalOutput) {
    if (!phSignalOutput) return kWordPointer;
    return UnitCall(hUnit, [&](ObjUnit& u) {
        // The status check comes before the index check, so an uninitialised unit reports
        // 0x00020004 even for an index that is out of range.
        if (!u.TestStatus(SG_SB_INITIALIZATION)) RaiseWord(kWordUnitNotInitialised);
        if (!u.IsSignalOutputIndex(i)) RaiseWord(kWordIndex);
        ObjPtr output = u.FindSignalOutput(i, false);
        // The output object is built on the first request for its index; later requests find it
        // and return the same handle.
        if (!output) output = u.AddSignalOutput(i);
        *phSignalOutput = output->GetHandle();
    });
}

SG_ResultCode SG_GetSignalOutputStatus(SG_Handle hSignalOutput, uint32_t* pStatus) {
    if (!pStatus) return kWordPointer;
    // OutputCall hands the body the output alone; the calls below that use OutputUnitCall also get
    // the owning unit.
    return OutputCall(hSignalOutput, [&](ObjSignalOutput& o) { *pStatus = o.GetStatus(); });
}

SG_ResultCode SG_GetSignalOutputInfo(SG_Handle hSignalOutput, _SG_SignalOutputInfo* pInfo) {
    if (!pInfo) return kWordPointer;
    // GetInfo needs the owning unit as well as the output, hence OutputUnitCall.
    return OutputUnitCall(hSignalOutput, [&](ObjUnit& u, ObjSignalOutput& o) { o.GetInfo(u, pInfo); });
}

SG_ResultCode SG_SetFrequency(SG_Handle hSignalOutput, double dFrequency) {
    // The frequency and period exports of an output all pass the owning unit to the output object.
    return OutputUnitCall(hSignalOutput, [&](ObjUnit& u, ObjSignalOutput& o) { o.SetFrequency(u, dFrequency); });
}

SG_ResultCode SG_GetFrequency(SG_Handle hSignalOutput, double* pdFrequency) {
    if (!pdFrequency) return kWordPointer;
    return OutputUnitCall(hSignalOutput, [&](ObjUnit& u, ObjSignalOutput& o) { *pdFrequency = o.GetFrequency(u); });
}

SG_ResultCode SG_SetPeriod(SG_Handle hSignalOutput, double dPeriod) {
    return OutputUnitCall(hSignalOutput, [&](ObjUnit& u, ObjSignalOutput& o) { o.SetPeriod(u, dPeriod); });
}

SG_ResultCode SG_GetPeriod(SG_Handle hSignalOutput, double* pdPeriod) {
    if (!pdPeriod) return kWordPointer;
    return OutputUnitCall(hSignalOutput, [&](ObjUnit& u, ObjSignalOutput& o) { *pdPeriod = o.GetPeriod(u); });
}

// A setter and a getter of one open-bank parameter of an output.
#define SGX_OUTPUT_PARAMETER(Name, Type)                                                          \
    SG_ResultCode SG_Set##Name(SG_Handle hSignalOutput, Type value) {                             \
        return OutputCall(hSignalOutput, [&](ObjSignalOutput& o) { o.Set##Name(value); });        \
    }                                                                                             \
    SG_ResultCode SG_Get##Name(SG_Handle hSignalOutput, Type* pValue) {                           \
        if (!pValue) return kWordPointer;                                                         \
        return OutputCall(hSignalOutput, [&](ObjSignalOutput& o) { *pValue = o.Get##Name(); });   \
    }

// Each line expands to SG_SetName and SG_GetName; only the getter has a pointer to check, and
// neither passes the unit.
SGX_OUTPUT_PARAMETER(PhaseAngle, double)
SGX_OUTPUT_PARAMETER(DutyFactor, double)
SGX_OUTPUT_PARAMETER(Offset, double)
SGX_OUTPUT_PARAMETER(Amplitude, double)
SGX_OUTPUT_PARAMETER(ActiveRange, uint32_t)
SGX_OUTPUT_PARAMETER(SignalType, uint32_t)
SGX_OUTPUT_PARAMETER(ReverseMode, uint32_t)
SGX_OUTPUT_PARAMETER(EffectiveVoltage, uint32_t)
#undef SGX_OUTPUT_PARAMETER

SG_ResultCode SG_SetHarmonicParameters(SG_Handle hSignalOutput, const _SG_HarmonicParameters* pHarmonicParameters) {
    if (!pHarmonicParameters) return kWordPointer;
    // dValues goes over as a pointer; how many values are read or written is fixed inside the
    // output object, not by this export.
    return OutputCall(hSignalOutput, [&](ObjSignalOutput& o) { o.SetHarmonicParameters(pHarmonicParameters->dValues); });
}

SG_ResultCode SG_GetHarmonicParameters(SG_Handle hSignalOutput, _SG_HarmonicParameters* pHarmonicParameters) {
    if (!pHarmonicParameters) return kWordPointer;
    return OutputCall(hSignalOutput, [&](ObjSignalOutput& o) { o.GetHarmonicParameters(pHarmonicParameters->dValues); });
}

SG_ResultCode SG_Assign(SG_Handle hDestination, SG_Handle hSource) {
    // Two handles are resolved here, so the body runs under SgGuard directly rather than through
    // OutputCall.
    return SgGuard([&]() -> uint32_t {
        // Holding the root as a shared_ptr keeps the tree alive for the length of the call.
        std::shared_ptr<ObjManager> root = RunningRoot();
        std::shared_ptr<ObjSignalOutput> source = FindOutputObject(*root, hSource);
        // An unknown source returns kWordHandle before the destination is even looked up.
        if (!source) return kWordHandle;
        std::shared_ptr<ObjSignalOutput> destination = FindOutputObject(*root, hDestination);
        // A closed object on either side is reported with the same word as an unknown handle.
        if (!destination || source->IsClosed() || destination->IsClosed()) return kWordHandle;
        // Assign reads the source under its own lock, then takes the destination's.
        destination->Assign(*source);
        return SG_OK;
    });
}

SG_ResultCode SG_SetOpenSignalBank(SG_Handle hSignalOutput, uint32_t nBankIndex) {
    // The open bank is the one the parameter setters and getters act on; the active bank is read
    // separately below.
    return OutputCall(hSignalOutput, [&](ObjSignalOutput& o) { o.SetOpenBank(nBankIndex); });
}

SG_ResultCode SG_GetOpenSignalBank(SG_Handle hSignalOutput, uint32_t* pnBankIndex) {
    if (!pnBankIndex) return kWordPointer;
    return OutputCall(hSignalOutput, [&](ObjSignalOutput& o) { *pnBankIndex = o.GetOpenBank(); });
}

SG_ResultCode SG_GetActiveSignalBank(SG_Handle hSignalOutput, uint32_t* pnBankIndex) {
    if (!pnBankIndex) return kWordPointer;
    return OutputCall(hSignalOutput, [&](ObjSignalOutput& o) { *pnBankIndex = o.GetActiveBank(); });
}

SG_ResultCode SG_SetActiveSignalBank(SG_Handle hSignalOutput, uint32_t nBankIndex) {
    // OutputByUnitCall gives the owning unit and this output's index; the unit does the switch.
    return OutputByUnitCall(hSignalOutput, [&](ObjUnit& u, uint32_t index) { u.SetActiveBank(nBankIndex, index); });
}

SG_ResultCode SG_SetBrownout(SG_Handle hSignalOutput, uint32_t nPeriodsNumber) {
    // Like the active bank, the brownout of one output is set through its unit with the output's
    // index.
    return OutputByUnitCall(hSignalOutput, [&](ObjUnit& u, uint32_t index) { u.SetBrownout(nPeriodsNumber, index); });
}

SG_ResultCode SG_GetOutputData(SG_Handle hSignalOutput, double* pOutputData, uint32_t nMax, uint32_t* pnWritten) {
    if (!pOutputData || !pnWritten) return kWordPointer;
    // nMax bounds how many values go into pOutputData, and the count actually written comes back
    // through pnWritten.
    return OutputCall(hSignalOutput, [&](ObjSignalOutput& o) { o.GetOutputData(pOutputData, nMax, pnWritten); });
}

SG_ResultCode SG_GetOutputDataDac(SG_Handle hSignalOutput, uint32_t* pOutputData, uint32_t nMax, uint32_t* pnWritten) {
    if (!pOutputData || !pnWritten) return kWordPointer;
    // Same contract as SG_GetOutputData, but the values come back as unsigned words.
    return OutputCall(hSignalOutput, [&](ObjSignalOutput& o) { o.GetOutputDataDac(pOutputData, nMax, pnWritten); });
}

SG_ResultCode SG_SetOutputDataApproximate(SG_Handle hSignalOutput, const uint32_t* pPoints, const double* pValues,
                                          uint32_t nCount) {
    if (!pPoints || !pValues) return kWordPointer;
    // nCount is not checked here; the output object's approximation decides what a count of zero
    // means.
    return OutputCall(hSignalOutput, [&](ObjSignalOutput& o) { o.ApproximateLinear(pPoints, pValues, nCount); });
}

SG_ResultCode SG_SetOutputDataApproximate2(SG_Handle hSignalOutput, const double* pPoints, const double* pValues,
                                           uint32_t nCount) {
    if (!pPoints || !pValues) return kWordPointer;
    // Here the points are times as doubles rather than sample indexes, and the body gets the unit
    // as well.
    return OutputUnitCall(hSignalOutput,
                          [&](ObjUnit& u, ObjSignalOutput& o) { o.ApproximateByTime(u, pPoints, pValues, nCount); });
}

SG_ResultCode SG_SetOutputDataApproximateEx(SG_Handle hSignalOutput, uint32_t nMethod, const uint32_t* pPoints,
                                            const double* pValues, uint32_t nCount) {
    if (!pPoints || !pValues) return kWordPointer;
    return OutputCall(hSignalOutput, [&](ObjSignalOutput& o) {
        // Method 0 is linear and 1 is step; any other nMethod leaves the output unchanged, and no
        // word is raised here.
        if (nMethod == 0) o.ApproximateLinear(pPoints, pValues, nCount);
        else if (nMethod == 1) o.ApproximateStep(pPoints, pValues, nCount);
    });
}

SG_ResultCode SG_WriteSignalToFlash(SG_Handle hSignalOutput, uint32_t nSlot) {
    // nSlot goes to the output object unchecked; its bounds are not checked by this export.
    return OutputUnitCall(hSignalOutput, [&](ObjUnit& u, ObjSignalOutput& o) { o.WriteSignalToFlash(u, nSlot); });
}

SG_ResultCode SG_ReadSignalFromFlash(SG_Handle hSignalOutput, uint32_t nKind, uint32_t nSlot) {
    return OutputUnitCall(hSignalOutput,
                          [&](ObjUnit& u, ObjSignalOutput& o) { o.ReadSignalFromFlash(u, nKind, nSlot); });
}

SG_ResultCode SG_WriteCalibrationPoint(SG_Handle hSignalOutput, uint32_t nRangeIndex, uint32_t nPointIndex,
                                       _SG_CalibrationPoint* pCalibrationPoint) {
    if (!pCalibrationPoint) return kWordPointer;
    return OutputUnitCall(hSignalOutput, [&](ObjUnit& u, ObjSignalOutput& o) {
        if (!o.IsCalibrationPointIndex(nPointIndex) || !o.IsRangeIndex(nRangeIndex)) RaiseWord(kWordIndex);
        // Outputs take kCalibrationPoints slots each and ranges kPointsPerRange within them:
        // output 1, range 2, point 3 gives kCalibrationPoints + 2 * kPointsPerRange + 3, and the
        // cast keeps only the low 8 bits.
        const uint8_t slot = static_cast<uint8_t>(o.GetIndex() * kCalibrationPoints + nRangeIndex * kPointsPerRange + nPointIndex);
        // A value that cannot travel is refused before anything is sent or written back.
        CMD::CalibrationValueToMicro(pCalibrationPoint->dValue);
        // A range code of 0 is replaced by the output's code for that range, and since the struct
        // is not const the caller sees the filled-in code afterwards.
        if (pCalibrationPoint->nRangeCode == 0) pCalibrationPoint->nRangeCode = o.GetRangeCode(nRangeIndex);
        // The unit is enabled for calibration before the point is written; the read below sends no
        // such enable.
        CheckCommand(u.CalibrationEnable());
        CheckCommand(u.WriteCalibrationPoint(slot, pCalibrationPoint));
    });
}

SG_ResultCode SG_ReadCalibrationPoint(SG_Handle hSignalOutput, uint32_t nRangeIndex, uint32_t nPointIndex,
                                      _SG_CalibrationPoint* pCalibrationPoint) {
    if (!pCalibrationPoint) return kWordPointer;
    return OutputUnitCall(hSignalOutput, [&](ObjUnit& u, ObjSignalOutput& o) {
        if (!o.IsCalibrationPointIndex(nPointIndex) || !o.IsRangeIndex(nRangeIndex)) RaiseWord(kWordIndex);
        // Same slot formula as the write, so a point read back comes from the slot it was written
        // to.
        const uint8_t slot = static_cast<uint8_t>(o.GetIndex() * kCalibrationPoints + nRangeIndex * kPointsPerRange + nPointIndex);
        CheckCommand(u.ReadCalibrationPoint(slot, pCalibrationPoint));
    });
}

}  // extern "C"
