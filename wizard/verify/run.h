#pragma once
// One measurement run: the selected test signals of a set, one after the other, each prompted for
// (manual mode) or played by the calibrator (automatic mode), measured, checked, scaled or
// evaluated, and marked done or not done. Runs on the progress dialog's worker thread.
#include <cstdint>
#include <string>
#include <vector>

#include "wizard/verify/context.h"

class TProgressDialog;

// Results of one point.
constexpr int MeasureDone = 0;     // measured
constexpr int MeasureStop = 1;     // the run ends (cancelled, no signal)
constexpr int MeasureFailed = 2;   // failed: try again or go on

// The text of a measurement that ended with something that is no Exception.
extern const char* const UnknownErrorText;
// The text of a point whose minutes could not be measured or read.
extern const char* const NoRecordText;

// Measures one point. Every error ends in one message box of the run; the point is marked done
// only after all its values were evaluated, and not done after any failure.
int Execute_MeasurePointArray(const MeasureContext& ctx, const MeasureItem* item, uint32_t DataHandle);

// The run over a snapshot of the set's list: the selected items in list order, or all items when
// none is selected.
void MeasureExecute(const MeasureContext& ctx, uint32_t DataHandle, const std::vector<MeasureItem>& items);

// Attempts per point: one in manual mode, ErrorRepeatCount + 1 in automatic mode (a negative
// count reads as 0).
int MeasureAttempts(const MeasureContext& ctx);

// A message box of a run: owned by the progress dialog's window so that it stays above it, shown
// on the GUI thread from any thread; the button pressed.
int ProgressMessageBox(TProgressDialog& dialog, const std::string& text, const std::string& caption, unsigned flags);

// The progress dialog as a run's progress window; its message boxes are owned by the dialog's
// window and shown on the GUI thread.
class DialogProgress : public MeasureProgress {
public:
    explicit DialogProgress(TProgressDialog& dialog) : dialog_(dialog) {}
    void Begin(const std::string& text, double min, double max) override;
    void Current(double value) override;
    void Continue() override;
    void End() override;
    int MessageBox(const std::string& text, unsigned flags) override;

private:
    TProgressDialog& dialog_;
};
