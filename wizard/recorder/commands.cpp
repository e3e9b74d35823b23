/*
 * Runs the recorder commands. Each procedure builds its query object, runs it once through
 * ExecuteQuery and, only when a complete reply came back, decodes the query's reply buffer into
 * the caller's output. A false result leaves the output untouched. time_optimization chains stop,
 * ltime and work, then polls rtime against a deadline.
 */
#include "wizard/recorder/commands.h"

#include "platform/clock.h"
#include "platform/exception.h"
#include "wizard/recorder/exchange.h"
#include "wizard/recorder/query.h"
#include "wizard/trace/tracelog.h"

void RaiseMinuteCounterError() { throw Exception("MinuteCounter error"); }

namespace {

// Runs a command whose reply carries nothing the caller needs.
template <typename Query>
bool Acknowledged() {
    // The reply is discarded, so the command's outcome is only whether ExecuteQuery got a complete
    // reply.
    Query query;
    return ExecuteQuery(query, 1);
}

}  // namespace

bool Command_find(TFindRecord& record) {
    TQuery_find query;
    if (!ExecuteQuery(query, 1)) return false;
    DecodeFindRecord(query.GetBuffer(), record);
    return true;
}

bool Command_stop() { return Acknowledged<TQuery_stop>(); }
bool Command_clear() { return Acknowledged<TQuery_clear>(); }
bool Command_work() { return Acknowledged<TQuery_work>(); }

bool Command_lcnfg(TConfigRecord config) {
    TQuery_lcnfg query(config);
    return ExecuteQuery(query, 1);
}

bool Command_rtest(bool& passed) {
    TQuery_rtest query;
    if (!ExecuteQuery(query, 1)) return false;
    // The test counts as passed only when the first four reply bytes, read by GetU32Raw, are all
    // zero.
    passed = GetU32Raw(query.GetBuffer()) == 0;
    return true;
}

bool Command_rinfo(TInfoRecord& record) {
    TQuery_rinfo query;
    if (!ExecuteQuery(query, 1)) return false;
    DecodeInfoRecord(query.GetBuffer(), record);
    return true;
}

bool Command_rpnt(uint8_t dayCount, uint16_t minuteCount, TPointRecord& record) {
    // dayCount is at most 255, so the product plus a uint16_t minute cannot overflow. Example:
    // dayCount 1, minuteCount 0 gives 1440; after the decrement that is day 0, minute 1439, the
    // minute just before.
    uint32_t index = dayCount * 1440u + minuteCount;
    // Index 0 is rejected before the decrement, which would otherwise wrap the unsigned index to
    // 4294967295.
    if (index == 0) RaiseMinuteCounterError();
    --index;
    TQuery_rdat query(index / 1440, index % 1440);
    if (!ExecuteQuery(query, 1)) return false;
    DecodePointRecord(query.GetBuffer(), record);
    return true;
}

bool time_optimization(uint32_t a, int32_t b, uint32_t& second) {
    AutoFunc trace("time_optimization");
    // a above 59 is refused before 59 - a is formed, so the subtraction cannot wrap. Example: a =
    // 10 sets the clock to 00:01:49, which reaches 00:02:00 about 11 s later.
    if (a > 59 || !CheckTime(0, 0, static_cast<int>(59 - a))) return false;
    TQuery_ltime ltime(0, 1, static_cast<int>(59 - a));
    // The start is taken before stop, ltime and work are sent, so their exchange time counts
    // against the deadline.
    const uint64_t start = platform::TickCount();
    if (!Command_stop()) return false;
    if (!ExecuteQuery(ltime, 1)) return false;
    if (!Command_work()) return false;
    // Signed arithmetic: a negative b shortens the deadline and accepts no second.
    const int64_t deadline = static_cast<int64_t>(start) + static_cast<int64_t>(a) * 1000 + static_cast<int64_t>(b) * 1000;
    for (;;) {
        if (deadline < static_cast<int64_t>(platform::TickCount())) return false;
        TQuery_rtime rtime;
        if (!ExecuteQuery(rtime, 1)) return false;
        const uint8_t* reply = rtime.GetBuffer();
        const int weekday = FromBCD(reply[kTimeReplyWeekday]);
        const TDeviceDateTime clock = GetDeviceDateTime(reply + kTimeReplyDateTime);
        // An impossible date or time in the reply throws instead of returning false.
        if (!CheckDate(weekday, clock.day, clock.month, clock.year) || !CheckTime(clock.hour, clock.minute, clock.second))
            throw TReceiveDataException();
        LogLine(true, "Min=", clock.minute, ",Sec=", clock.second);
        // The first reading at 00:02 ends the loop and `second` is written either way. Example:
        // with b = 3, a first reading of 00:02:02 returns true and 00:02:05 returns false.
        if (clock.hour == 0 && clock.minute == 2) {
            second = clock.second;
            return static_cast<int64_t>(second) <= b;
        }
        platform::Sleep(500);
    }
}
