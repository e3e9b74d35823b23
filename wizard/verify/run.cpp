/*
 * Runs a measurement over a list of signals. MeasureExecute walks the items, prompting for each
 * one in manual mode, and retries it through Execute_MeasurePointArray for as long as it returns
 * MeasureFailed, up to MeasureAttempts times. Execute_MeasurePointArray checks the item against
 * the set's signal list and calls MeasureOnePoint, turning every exception into a message box and
 * a result code. It then records the point as done or not done. MeasureOnePoint checks the
 * recorder, measures with read_rinfo_rdat (framed by calibrator start and stop in automatic mode),
 * checks the record flags, and then either evaluates a dip or scales the values.
 */
#include "wizard/verify/run.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>

#include "platform/exception.h"
#include "platform/qt/messagebox.h"
#include "wizard/measurement/paramsets.h"
#include "wizard/progress/progress.h"
#include "wizard/recorder/records.h"
#include "wizard/verify/calibrator.h"
#include "wizard/verify/dips.h"
#include "wizard/verify/flags.h"
#include "wizard/verify/minutes.h"
#include "wizard/verify/scaling.h"

using platform_qt::MB_ICONERROR;
using platform_qt::MB_ICONWARNING;
using platform_qt::MB_OKCANCEL;

const char* const UnknownErrorText = "{35807823-970C-45b0-99A2-6D59666B7E34}";
const char* const NoRecordText =
    "Сигнал не обработан.\n\nВозможно нет связи с прибором,\n либо прибор не смог зарегистрировать требуемые данные.";

namespace {

// Atomic so that SetVerificationCalibrator and GetVerificationCalibrator can be called from
// different threads without a data race.
std::atomic<VerificationCalibrator*> g_calibrator{nullptr};

// The measurement of one point up to its marking: throws every failure.
void MeasureOnePoint(const MeasureContext& ctx, const MeasureItem& item, uint32_t DataHandle, MeasurePointArray* set) {
    const int index = item.Index;
    uint8_t connectionType;
    // DataHandle 1 needs connection type 1; handles 0 and 3 to 6 use 0; 2 and anything else are
    // rejected before the recorder is touched.
    switch (DataHandle) {
        case 1: connectionType = 1; break;
        case 0:
        case 3:
        case 4:
        case 5:
        case 6: connectionType = 0; break;
        default: throw Exception(UnknownDataHandleText);
    }
    if (!set) throw Exception(UnknownDataHandleText);
    // The recorder check is optional; when present, a false result aborts with the message it
    // filled in.
    if (ctx.CheckRecorder) {
        std::string message;
        if (!ctx.CheckRecorder(connectionType, message)) throw Exception(message);
    }
    const int minutes = MeasureMinutes(static_cast<int>(DataHandle), set, index);
    // Handles 5 and 6 are dip or overvoltage points: they get the calibrator trigger and are
    // evaluated rather than scaled.
    const bool bProvalPerenapr = DataHandle == 5 || DataHandle == 6;

    TDeviceRecord device;
    TPointRecord record;
    if (ctx.Stage_Auto) {
        VerificationCalibrator& calibrator = RunCalibrator(ctx);
        try {
            calibrator.SignalStart(set, index, bProvalPerenapr);
            if (!read_rinfo_rdat(ctx, device, record, item.Caption, minutes, set, index, bProvalPerenapr,
                                 ctx.ProvalPerenaprStartWait))
                throw Exception(NoRecordText);
        } catch (...) {
            calibrator.SignalStop();
            throw;
        }
        calibrator.SignalStop();
    } else if (!read_rinfo_rdat(ctx, device, record, item.Caption, minutes, set, index, bProvalPerenapr,
                                ctx.ProvalPerenaprStartWait)) {
        throw Exception(NoRecordText);
    }

    // The flags are checked before any value is stored in the set.
    CheckRecordFlags(static_cast<int>(DataHandle), record);
    if (bProvalPerenapr) {
        auto* dips = dynamic_cast<Params_ProvalPerenapr*>(set);
        if (!dips) throw Exception(UnknownDataHandleText);
        // DataHandle 5 is evaluated as KindProval and 6 as KindPerenapr.
        EvaluateProvalPerenapr(index, DataHandle == 5 ? KindProval : KindPerenapr, *dips, record);
    } else {
        ScaleRecord(static_cast<int>(DataHandle), set, index, record);
    }
}

}  // namespace

VerificationCalibrator& RunCalibrator(const MeasureContext& ctx) {
    // Any automatic step fails with a "calibrator not connected" message when the context holds no
    // calibrator.
    if (!ctx.Calibrator) throw Exception("Сигнал не обработан.\n\nКалибратор не подключён.");
    return *ctx.Calibrator;
}

void SetVerificationCalibrator(VerificationCalibrator* calibrator) { g_calibrator = calibrator; }
VerificationCalibrator* GetVerificationCalibrator() { return g_calibrator; }

int Execute_MeasurePointArray(const MeasureContext& ctx, const MeasureItem* item, uint32_t DataHandle) {
    // The result stays MeasureFailed unless MeasureOnePoint completes, so an ordinary Exception
    // lets the caller retry.
    int result = MeasureFailed;
    MeasurePointArray* set = GetParamsByDataHandle(static_cast<int>(DataHandle));
    // An item beyond the set's signals names no signal either.
    const bool known = set && item && item->Index >= 0 && static_cast<size_t>(item->Index) < set->Signals.size();
    // A null set skips the range check; MeasureOnePoint then rejects it. With three signals, Index
    // 3 stops the run. This early return skips Progress->End.
    if (!item || item->Index < 0 || (set && !known)) {
        ctx.Progress->MessageBox("Сигнал не указан", MB_ICONERROR);
        return MeasureStop;
    }
    bool done = false;
    try {
        MeasureOnePoint(ctx, *item, DataHandle, set);
        done = true;
        result = MeasureDone;
    } catch (const Exception_ProgressContinue& e) {
        result = MeasureStop;
        ctx.Progress->MessageBox(e.Message, MB_ICONWARNING);
    } catch (const Exception& e) {
        ctx.Progress->MessageBox(e.Message, MB_ICONERROR);
    } catch (...) {
        ctx.Progress->MessageBox(UnknownErrorText, MB_ICONERROR);
    }
    // The point is marked on every outcome, so a failed measurement leaves it not done.
    if (set) {
        try {
            set->SetPointDone(item->Index, done);
        } catch (const Exception& e) {
            // An evaluation that failed leaves the point not done (and shown so); the run ends
            // with its message.
            ctx.Progress->MessageBox(e.Message, MB_ICONERROR);
            result = MeasureStop;
        } catch (...) {
            ctx.Progress->MessageBox(UnknownErrorText, MB_ICONERROR);
            result = MeasureStop;
        }
    }
    // End is reached on every path past the validation.
    ctx.Progress->End();
    return result;
}

int MeasureAttempts(const MeasureContext& ctx) {
    // Clamping to INT_MAX - 1 keeps the + 1 from overflowing: ErrorRepeatCount 2 gives 3 attempts,
    // and -5 gives 1.
    return ctx.Stage_Auto ? std::clamp(ctx.ErrorRepeatCount, 0, INT_MAX - 1) + 1 : 1;
}

void MeasureExecute(const MeasureContext& ctx, uint32_t DataHandle, const std::vector<MeasureItem>& items) {
    // When no item is selected, every item is run.
    const bool anySelected = std::any_of(items.begin(), items.end(), [](const MeasureItem& i) { return i.Selected; });
    for (const MeasureItem& item : items) {
        if (anySelected && !item.Selected) continue;
        if (!ctx.Stage_Auto) {
            const int answer = ctx.Progress->MessageBox("Подайте на входы испытательный сигнал № " + item.Caption,
                                                        MB_OKCANCEL | MB_ICONWARNING);
            // Any button but OK ends the whole run, not just this item.
            if (answer != platform_qt::IDOK) return;
        }
        int result = MeasureFailed;
        // Retries happen only while the result is MeasureFailed; if the attempts run out, the run
        // moves on to the next item.
        for (int attempt = 0; attempt < MeasureAttempts(ctx) && result == MeasureFailed; ++attempt)
            result = Execute_MeasurePointArray(ctx, &item, DataHandle);
        if (result == MeasureStop) return;
    }
}

void DialogProgress::Begin(const std::string& text, double min, double max) { dialog_.Begin(text, min, max); }
void DialogProgress::Current(double value) { dialog_.Current(value); }
void DialogProgress::Continue() { dialog_.Continue(); }
void DialogProgress::End() { dialog_.End(); }
int ProgressMessageBox(TProgressDialog& dialog, const std::string& text, const std::string& caption, unsigned flags) {
    return platform_qt::MessageBoxCaption(text, caption, flags, dialog.GetHandle());
}

int DialogProgress::MessageBox(const std::string& text, unsigned flags) {
    return ProgressMessageBox(dialog_, text, platform_qt::ApplicationTitle(), flags);
}
