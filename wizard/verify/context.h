#pragma once
// What one measurement run works with. The GUI thread fills it before the run starts; the worker
// only reads it, so nothing of the pages is touched while the run goes on.
#include <cstdint>
#include <functional>
#include <string>

class VerificationCalibrator;

// The progress window of the run, as the worker uses it.
class MeasureProgress {
public:
    virtual ~MeasureProgress() = default;
    virtual void Begin(const std::string& text, double min, double max) = 0;
    virtual void Current(double value) = 0;
    // Throws Exception_ProgressContinue once the user has cancelled.
    virtual void Continue() = 0;
    virtual void End() = 0;
    // A message box owned by the progress window (application title as caption); the button
    // pressed.
    virtual int MessageBox(const std::string& text, unsigned flags) = 0;
};

struct MeasureContext {
    bool Stage_Auto = false;                   // automatic verification chosen
    int ErrorRepeatCount = 0;                  // further attempts of a failed point (automatic)
    uint32_t ProvalPerenaprStartWait = 20000;  // ms from the start of the wait to the dip
    VerificationCalibrator* Calibrator = nullptr;  // used in automatic mode only
    MeasureProgress* Progress = nullptr;
    // The recorder check before every point: true, or false with the message to show. Without
    // one the recorder is not checked.
    std::function<bool(uint8_t connectionType, std::string& message)> CheckRecorder;
};

// The run's calibrator; throws when automatic mode has none.
VerificationCalibrator& RunCalibrator(const MeasureContext& ctx);

// One item of a measurement page's list, as the GUI thread saw it when the run started.
struct MeasureItem {
    int Index = -1;
    std::string Caption;
    bool Selected = false;
};
