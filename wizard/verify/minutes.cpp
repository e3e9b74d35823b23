/*
 * Measures one signal over whole recorder minutes. After aligning the clock, it reads the current
 * minute with "rinfo" and computes the target minute index. It then polls "rinfo" every
 * kMeasurePollMs until that minute shows or the deadline (minutes × 60 s plus a 15 s margin)
 * passes, moving the progress bar as it goes. In automatic mode with dips, the calibrator's dip or
 * overvoltage is fired once during the first minute. read_rinfo_rdat runs this wait, fetches the
 * minute record with "rpnt", and logs its text line by line.
 */
#include "wizard/verify/minutes.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/exception.h"
#include "wizard/recorder/commands.h"
#include "wizard/recorder/texts.h"
#include "wizard/trace/tracelog.h"
#include "wizard/verify/calibrator.h"

// Minutes since day zero, e.g. DayCount 2, MinuteCount 30 gives 2 × 1440 + 30 = 2910.
uint32_t MinuteIndex(const TInfoRecord& info) { return info.DayCount * 1440u + info.MinuteCount; }

uint32_t NextMinute(uint32_t index) {
    // UINT32_MAX has no successor in uint32_t, so the counter error is raised instead of letting
    // the index wrap to 0.
    if (index == UINT32_MAX) RaiseMinuteCounterError();
    return index + 1;
}

bool read_rinfo_full(const MeasureContext& ctx, TInfoRecord& info, const std::string& caption, int minutes,
                     MeasurePointArray* set, int index, bool withDips, uint32_t startWait) {
    AutoFunc trace("read_rinfo_full");
    LogLine(true, "read_rinfo_full1");
    uint32_t waitSeconds = 0;
    // An alignment failure ends the measurement before any "rinfo" request; waitSeconds is only
    // logged.
    if (!time_optimization(kAlignSeconds, kAlignMaxSecond, waitSeconds)) return false;
    LogLine(true, "read_rinfo_full2 Out_WaitSec=", waitSeconds);
    if (!Command_rinfo(info)) return false;
    LogLine(true, "read_rinfo_full3");

    // The target is reached by `minutes` NextMinute steps, so overflow throws; e.g. first 2910
    // with minutes 2 gives last 2912, while minutes ≤ 0 leaves last equal to first.
    const uint32_t first = MinuteIndex(info);
    uint32_t last = first;
    for (int k = 0; k < minutes; ++k) last = NextMinute(last);
    LogLine(true, "FirstMinute=", first, ",LastMinute=", last);

    // A negative count is treated as 0, leaving only the 15000 ms margin; minutes 2 gives 120000 +
    // 15000 = 135000 ms in total.
    const uint64_t measureMs = static_cast<uint64_t>(std::max(minutes, 0)) * kMeasureMinuteMs;
    const uint64_t total = measureMs + kMeasureMarginMs;
    // Elapsed time on the 64-bit monotonic clock: no tick wrap can end the wait early.
    const uint64_t start = platform::TickCount();
    uint64_t elapsed = 0;
    LogLine(true, "read_rinfo_full4");
    ctx.Progress->Begin("Сигнал № " + caption + " :процесс измерения", 0, static_cast<double>(measureMs));

    bool pending = withDips;
    while (platform::TickCount() - start <= total) {
        AutoFunc loop("(while(GetTickCount()<=EndTime))");
        ctx.Progress->Continue();
        ctx.Progress->Current(static_cast<double>(elapsed));
        // A failed "rinfo" is not fatal: the loop sleeps and asks again until the deadline.
        if (Command_rinfo(info)) {
            const uint32_t current = MinuteIndex(info);
            LogLine(true, "FirstMinute=", first, ",LastMinute=", last, ",CurrentMinute=", current);
            // The trigger fires only while the recorder still reports the first minute and at
            // least startWait ms have passed. If the first minute ends sooner, pending stays true
            // and the measurement ends in false.
            if (ctx.Stage_Auto && pending && current == first && platform::TickCount() - start >= startWait) {
                // Cleared first: a trigger that fails is not repeated.
                pending = false;
                RunCalibrator(ctx).ProvalPerenaprExecute(set, index);
            }
            if (current == last) {
                if (ctx.Stage_Auto) {
                    LogLine(true, "read_rinfo_full5_1=", pending ? "false" : "true", " LastMinute==CurrentMinute=", current);
                    // In automatic mode, reaching the last minute counts only if the dip trigger
                    // was already fired or was never needed.
                    return !pending;
                }
                LogLine(true, "read_rinfo_full5_2=true", " LastMinute==CurrentMinute=", current);
                return true;
            }
        }
        platform::Sleep(kMeasurePollMs);
        // elapsed counts poll intervals rather than real time, and is capped at total.
        elapsed = std::min(elapsed + kMeasurePollMs, total);
    }
    LogLine(true, "read_rinfo_full6");
    // The deadline passed without the recorder reaching the last minute.
    return false;
}

bool read_rinfo_rdat(const MeasureContext& ctx, TInfoRecord& info, TPointRecord& record, const std::string& caption,
                     int minutes, MeasurePointArray* set, int index, bool withDips, uint32_t startWait) {
    AutoFunc trace("read_rinfo_rdat");
    if (!read_rinfo_full(ctx, info, caption, minutes, set, index, withDips, startWait)) return false;
    // The minute before the one "rinfo" reported last: the last complete minute.
    if (!Command_rpnt(info.DayCount, info.MinuteCount, record)) return false;
    const std::string text = PointRecordText(record);
    size_t pos = 0;
    // Each CR, LF or CRLF ends one logged line; CRLF counts as a single break, so "a\r\nb" logs
    // "a" and "b".
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        LogLine(true, text.substr(pos, end - pos));
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        pos = end + 1;
    }
    return true;
}
