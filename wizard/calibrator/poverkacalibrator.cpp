/*
 * Wraps the selected calibrator's units as a six-channel three-phase source and manages the one
 * global instance of it. The constructor picks the units and outputs. SignalStart then writes bank
 * 0, and bank 1 for a dip or overvoltage, through SetSignalBank before enabling the synchronised
 * mode, and ProvalPerenaprExecute triggers the brownout on the voltage unit. A private seam
 * forwards the measurement run's VerificationCalibrator calls to the global PoverkaCalibrator and
 * is installed only after one is built. The page operations drop that global before the calibrator
 * tree it points into is cleared or rebuilt.
 */
#include "wizard/calibrator/poverkacalibrator.h"

#include "platform/exception.h"
#include "wizard/calibrator/drivercall.h"
#include "wizard/calibrator/tsgxdrv.h"
#include "wizard/measurement/measurearray.h"
#include "wizard/measurement/numeric.h"
#include "wizard/trace/tracelog.h"
#include "wizard/verify/calibrator.h"

TPoverkaCalibrator* PoverkaCalibrator = nullptr;

namespace {

// The verification calibrator as the measurement run's calibrator; installed while one exists.
class PoverkaCalibratorSeam : public VerificationCalibrator {
public:
    // Forwards to the global, so it relies on the seam being installed only while
    // PoverkaCalibrator is non-null.
    void SignalStart(MeasurePointArray* array, int index, bool bProvalPerenapr) override {
        PoverkaCalibrator->SignalStart(array, index, bProvalPerenapr);
    }
    void SignalStop() override { PoverkaCalibrator->SignalStop(); }
    void ProvalPerenaprExecute(MeasurePointArray* array, int index) override {
        PoverkaCalibrator->ProvalPerenaprExecute(array, index);
    }
};
PoverkaCalibratorSeam g_seam;

constexpr uint32_t kVoltageUnit = 1;
constexpr uint32_t kCurrentUnit = 2;
const char* const kChannelLabels[6] = {"Ia=", "Ib=", "Ic=", "Ua=", "Ub=", "Uc="};

void ValueLine(const char* name, double value) { LogLine(true, name, FormatRegional(value)); }

// at() throws std::out_of_range for an index outside the signals; a negative index also throws,
// since the cast makes it huge.
const Calibrator_SignalOutput_All& Channels(MeasurePointArray* array, int index) {
    return array->Signals.at(size_t(index)).Channels;
}

}  // namespace

// ---- TPoverkaCalibrator ----

TPoverkaCalibrator::TPoverkaCalibrator(TCalibrator* calibrator) : pCalibrator(calibrator) {
    // Units are taken in the calibrator's order. With units current, voltage, current, current: Ia
    // is unit 0, U is unit 1, Ib is unit 2 and Ic is unit 3. Any further units of either kind are
    // ignored.
    for (TUnit* unit : *calibrator) {
        _SG_UnitInfo info{};
        unit->GetUnitInfo(info);
        if (info.nType == kVoltageUnit) {
            if (!pUnitU) pUnitU = unit;
        } else if (info.nType == kCurrentUnit) {
            if (!pUnitIa) pUnitIa = unit;
            else if (!pUnitIb) pUnitIb = unit;
            else if (!pUnitIc) pUnitIc = unit;
        }
    }
    if (!pUnitIa || !pUnitIb || !pUnitIc || !pUnitU)
        throw Exception(AutoFailurePrefix + "Калибратор не имеет необходимых модулей.");
    // Outputs are taken only on an exact count: one output on each current unit and three on the
    // voltage unit. Otherwise the pointers stay null and the check below throws.
    if (pUnitIa->size() == 1) Ia = (*pUnitIa)[0];
    if (pUnitIb->size() == 1) Ib = (*pUnitIb)[0];
    if (pUnitIc->size() == 1) Ic = (*pUnitIc)[0];
    if (pUnitU->size() == 3) {
        Ua = (*pUnitU)[0];
        Ub = (*pUnitU)[1];
        Uc = (*pUnitU)[2];
    }
    if (!Ia || !Ib || !Ic || !Ua || !Ub || !Uc)
        throw Exception(AutoFailurePrefix + "Калибратор не имеет необходимых каналов в модулях.");
}

void TPoverkaCalibrator::SetActiveSignalBank(uint32_t bank) {
    for (TUnit* u : {pUnitIa, pUnitIb, pUnitIc, pUnitU}) u->SetActiveSignalBank(bank);
}

void TPoverkaCalibrator::SetOpenSignalBank(uint32_t bank) {
    for (TSignalOutput* o : {Ia, Ib, Ic, Ua, Ub, Uc}) o->SetOpenSignalBank(bank);
}

void TPoverkaCalibrator::SetSignalBank(MeasurePointArray* array, int index, bool bProvalPerenapr) {
    AutoFunc trace("TCalibrator::SignalStart");
    LogLine(true, array->Name);
    const Calibrator_SignalOutput_All& channels = Channels(array, index);
    // Same order as kChannelLabels, so channel k of the test signal goes to outputs[k].
    TSignalOutput* const outputs[6] = {Ia, Ib, Ic, Ua, Ub, Uc};
    for (int k = 0; k < Calibrator_SignalOutput_All::Count; ++k) {
        const SignalChannel& c = channels[k];
        LogLine(true, kChannelLabels[k]);
        ValueLine("dFrequency=", c.dFrequency);
        ValueLine("dPhaseAngle=", c.dPhaseAngle);
        ValueLine("dOffset=", c.dOffset);
        // Only the amplitude differs between the banks; frequency, phase and offset are the steady
        // signal's in both.
        const double amplitude = bProvalPerenapr ? c.dAmplitudeProvalPerenapr : c.dAmplitude;
        ValueLine(bProvalPerenapr ? "dAmplitudeProvalPerenapr=" : "dAmplitude=", amplitude);
        outputs[k]->SetSignal(c.dFrequency, c.dPhaseAngle, c.dOffset, amplitude);
    }
}

void TPoverkaCalibrator::SignalStart(MeasurePointArray* array, int index, bool bProvalPerenapr) {
    AutoFunc trace("TCalibrator::SignalStart");
    LogLine(true, array->Name);
    // The mode is switched off before the banks are rewritten and switched on again only after the
    // last write.
    pCalibrator->DisableSignalModeMultiple();
    // The active bank stays 0, so the outputs play the steady signal; bank 1 is only written here,
    // never made active.
    SetActiveSignalBank(0);
    SetOpenSignalBank(0);
    SetSignalBank(array, index, false);
    if (bProvalPerenapr) {
        SetOpenSignalBank(1);
        SetSignalBank(array, index, true);
    }
    pCalibrator->EnableSignalModeMultiple();
}

void TPoverkaCalibrator::SignalStop() { pCalibrator->DisableSignalModeMultiple(); }

void TPoverkaCalibrator::ProvalPerenaprExecute(MeasurePointArray* array, int index) {
    AutoFunc trace("TCalibrator::ProvalPerenaprExecute");
    LogLine(true, array->Name);
    LogLine(true, "ProvalPerenapr_Ua=");
    const SignalChannel& ua = Channels(array, index).Ua;
    ValueLine("dFrequency=", ua.dFrequency);
    ValueLine("dPhaseAngle=", ua.dPhaseAngle);
    ValueLine("dOffset=", ua.dOffset);
    ValueLine("dAmplitude=", ua.dAmplitude);
    ValueLine("dAmplitudeProvalPerenapr=", ua.dAmplitudeProvalPerenapr);
    ValueLine("dTimeProvalPerenapr=", ua.dTimeProvalPerenapr);
    pUnitU->SetBrownout(ua.dTimeProvalPerenapr);
}

void DropPoverkaCalibrator() {
    // Only the seam is uninstalled; a verification calibrator installed by other code stays in
    // place.
    if (GetVerificationCalibrator() == &g_seam) SetVerificationCalibrator(nullptr);
    delete PoverkaCalibrator;
    PoverkaCalibrator = nullptr;
}

void CreatePoverkaCalibrator(TCalibrator* calibrator) {
    DropPoverkaCalibrator();
    // When the constructor throws, the global is still null from the drop above and the seam is
    // not installed.
    PoverkaCalibrator = new TPoverkaCalibrator(calibrator);
    SetVerificationCalibrator(&g_seam);
}

// ---- the calibrator page's operations on the tree ----

void CreateCalibratorPool(CalibratorProgress& progress, uint32_t window) {
    std::string reason;
    if (!LoadDriver(reason)) throw Exception(reason);
    // The selection and the verification calibrator point into the tree about to go.
    SelectedCalibrator = nullptr;
    DropPoverkaCalibrator();
    // An existing pool object is emptied and rebuilt rather than replaced, so the CalibratorPool
    // pointer keeps its value.
    if (CalibratorPool) {
        CalibratorPool->Clear();
        CalibratorPool->Create(progress, window);
    } else {
        CalibratorPool = new TCalibratorPool(progress, window);
    }
}

TCalibrator* SelectCalibrator(TCalibrator* calibrator, CalibratorProgress& progress, uint32_t window) {
    DropPoverkaCalibrator();
    // The previous selection is cleared even when it is the calibrator being selected again. After
    // that, the calibrator and then each of its units are enumerated afresh.
    if (SelectedCalibrator) SelectedCalibrator->Clear();
    SelectedCalibrator = calibrator;
    SelectedCalibrator->Create(progress, window);
    for (TUnit* u : *SelectedCalibrator) u->Create(progress, window);
    return SelectedCalibrator;
}
