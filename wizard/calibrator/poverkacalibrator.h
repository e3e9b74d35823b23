#pragma once
// The selected calibrator as the three-phase source of automatic verification: three current
// units and one voltage unit, in the calibrator's unit order, whose six outputs Ia, Ib, Ic, Ua,
// Ub, Uc play a test signal's six channels. Bank 0 holds the steady signal, bank 1 the dip or
// overvoltage amplitudes, which the voltage unit plays for a while on ProvalPerenaprExecute.
#include <cstdint>

#include "wizard/calibrator/calibratortree.h"

class MeasurePointArray;

class TPoverkaCalibrator {
public:
    // Throws Exception when the calibrator lacks the units or their outputs.
    explicit TPoverkaCalibrator(TCalibrator* calibrator);

    // Programs the test signal (and, with bProvalPerenapr, its dip or overvoltage bank) and starts
    // the synchronised signal mode.
    void SignalStart(MeasurePointArray* array, int index, bool bProvalPerenapr);
    void SignalStop();
    // Starts the dip or overvoltage of the test signal now, on the voltage unit only.
    void ProvalPerenaprExecute(MeasurePointArray* array, int index);
    // Writes the open bank of all six outputs.
    void SetSignalBank(MeasurePointArray* array, int index, bool bProvalPerenapr);
    void SetActiveSignalBank(uint32_t bank);
    void SetOpenSignalBank(uint32_t bank);

    TCalibrator* pCalibrator = nullptr;
    TUnit* pUnitIa = nullptr;
    TUnit* pUnitIb = nullptr;
    TUnit* pUnitIc = nullptr;
    TUnit* pUnitU = nullptr;
    TSignalOutput* Ia = nullptr;
    TSignalOutput* Ib = nullptr;
    TSignalOutput* Ic = nullptr;
    TSignalOutput* Ua = nullptr;
    TSignalOutput* Ub = nullptr;
    TSignalOutput* Uc = nullptr;
};

// Null until the calibrator information page is left successfully.
extern TPoverkaCalibrator* PoverkaCalibrator;

// Deletes the previous one, then builds a new one on the calibrator; when that throws, the
// global stays null and the exception goes on.
void CreatePoverkaCalibrator(TCalibrator* calibrator);
// Deletes the verification calibrator and forgets it (the tree it points into is going).
void DropPoverkaCalibrator();

// Binds the driver and builds (or empties and rebuilds) the pool. The selection and the
// verification calibrator, which point into the old tree, are forgotten first.
void CreateCalibratorPool(CalibratorProgress& progress, uint32_t window);
// Makes the calibrator the selected one and enumerates its units and their outputs.
TCalibrator* SelectCalibrator(TCalibrator* calibrator, CalibratorProgress& progress, uint32_t window);
