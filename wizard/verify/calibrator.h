#pragma once
// The calibrator of automatic verification as the measurement run sees it: it plays a test signal
// of a set, stops it, and starts the dip or overvoltage of a dip or overvoltage signal. The run
// calls it only in automatic mode. The real calibrator plugs in through SetVerificationCalibrator.
class MeasurePointArray;

class VerificationCalibrator {
public:
    virtual ~VerificationCalibrator() = default;
    // Programs and starts signal `index` of `array`; with `bProvalPerenapr` also the second bank
    // with the dip or overvoltage amplitudes.
    virtual void SignalStart(MeasurePointArray* array, int index, bool bProvalPerenapr) = 0;
    // Switches the signals off.
    virtual void SignalStop() = 0;
    // Starts the dip or overvoltage of signal `index` now.
    virtual void ProvalPerenaprExecute(MeasurePointArray* array, int index) = 0;
};

// The calibrator that automatic runs use (not owned; null until one is chosen). Set and read on
// the GUI thread; a run takes it when it starts.
void SetVerificationCalibrator(VerificationCalibrator* calibrator);
VerificationCalibrator* GetVerificationCalibrator();
