// Measuring whole minutes against the simulated recorder on a fake clock: the clock alignment, the
// polling, the minute that is read, the dip trigger of automatic mode, silence and cancellation.
#include <gtest/gtest.h>

#include "platform/exception.h"
#include "tests/verify/verifyfixture.h"
#include "wizard/verify/minutes.h"

using simrec::ReplyFaultKind;
using vtest::FakeProgress;
using vtest::RecordingCalibrator;

namespace {

struct Minutes : ::testing::Test, vtest::RecorderBench {
    FakeProgress progress;
    RecordingCalibrator calibrator;
    MeasureContext ctx;
    TInfoRecord info;
    TPointRecord record;

    // Points the context at the fake progress and the recording calibrator, so each test can read
    // back the boxes, ticks and calibrator calls.
    Minutes() {
        ctx.Progress = &progress;
        ctx.Calibrator = &calibrator;
    }
    // Reads signal "7" as item index 3, the index the calibrator later reports. By default it
    // reads with dips off and a 20000 ms start wait.
    bool Read(int minutes, bool dips = false, uint32_t startWait = 20000) {
        return read_rinfo_rdat(ctx, info, record, "7", minutes, nullptr, 3, dips, startWait);
    }
    // Fake milliseconds since the first progress Begin. The call to at(0) throws if no Begin
    // happened.
    uint64_t SinceBegin() { return clock.NowMs() - progress.begins.at(0).tick; }
};

TEST_F(Minutes, OneAndTwoMinutesReadTheLastCompleteMinute) {
    struct Case {
        int minutes;
        double max;
        std::vector<uint8_t> rpnt;  // day, minute high, minute low
    } cases[] = {
        {1, 60000, {0x00, 0x00, 0x02}},  // the clock shows 00:02 after the alignment: minute 2 is measured
        {2, 120000, {0x00, 0x00, 0x03}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minutes);
        // The log and the Begin list are cleared so that each case checks only its own exchanges.
        sim.ClearLog();
        progress.begins.clear();
        ASSERT_TRUE(Read(c.minutes));
        ASSERT_EQ(progress.begins.size(), 1u);
        EXPECT_EQ(progress.begins[0].text, "Сигнал № 7 :процесс измерения");
        EXPECT_EQ(progress.begins[0].min, 0);
        EXPECT_EQ(progress.begins[0].max, c.max);
        EXPECT_EQ(Payloads("rpnt"), std::vector<std::vector<uint8_t>>{c.rpnt});
        EXPECT_EQ(Payloads("ltime"), (std::vector<std::vector<uint8_t>>{{0x00, 0x01, 0x49}}));  // 00:01:49
        EXPECT_EQ(record.DateTime.hour, 0);
        EXPECT_EQ(record.DateTime.minute, c.rpnt[2]);
        EXPECT_EQ(record.U_1.A, 22000);
        // The info counter ends at minute 2 plus the minutes waited.
        EXPECT_EQ(MinuteIndex(info), 2u + c.minutes);
        EXPECT_TRUE(calibrator.calls.empty());
    }
}

// With automatic mode, dips on and a 20000 ms start wait, the dip is requested exactly once, for
// item 3. It comes while the recorder is still in minute 2, on the first poll past the wait.
TEST_F(Minutes, AutomaticDipStartsOnceInTheFirstMinuteAfterTheStartWait) {
    ctx.Stage_Auto = true;
    std::vector<uint32_t> minuteAtDip;
    calibrator.onDip = [&] { minuteAtDip.push_back(sim.MinuteIndex()); };
    ASSERT_TRUE(Read(1, true, 20000));
    ASSERT_EQ(calibrator.Whats(), std::vector<std::string>{"dip"});
    EXPECT_EQ(calibrator.calls[0].index, 3);
    EXPECT_EQ(minuteAtDip, std::vector<uint32_t>{2});
    const uint64_t after = calibrator.calls[0].tick - progress.begins[0].tick;
    EXPECT_GE(after, 20000u);
    EXPECT_LT(after, 20000u + kMeasurePollMs + 1000);  // the first poll past the start wait
}

// A 70000 ms start wait outlasts the single 60000 ms minute. The read gives up when the last
// minute, index 3, arrives, before the 75000 ms deadline, and it never fetches a record.
TEST_F(Minutes, AStartWaitBeyondTheFirstMinuteNeverTriggersAndFailsAtTheLastMinute) {
    ctx.Stage_Auto = true;
    EXPECT_FALSE(Read(1, true, 70000));
    EXPECT_TRUE(calibrator.calls.empty());
    EXPECT_EQ(MinuteIndex(info), 3u);  // it gave up at the last minute, not at the deadline
    EXPECT_LT(SinceBegin(), 75000u);
    EXPECT_TRUE(Payloads("rpnt").empty());
}

// Without Stage_Auto, dips never reach the calibrator, and the read still succeeds.
TEST_F(Minutes, ManualDipsNeverTriggerAndSucceed) {
    EXPECT_TRUE(Read(1, true, 0));
    EXPECT_TRUE(calibrator.calls.empty());
}

TEST_F(Minutes, ARecorderThatFallsSilentIsPolledUntilTheDeadline) {
    // The recorder stops answering "rinfo" from the 20th progress update onward. Polling goes on
    // until at least 75000 ms, and at most one silent exchange runs past that.
    progress.onCurrent = [&](int n) {
        if (n == 20) Fault("rinfo", ReplyFaultKind::NoReply);
    };
    EXPECT_FALSE(Read(1));
    EXPECT_GE(SinceBegin(), 75000u);
    EXPECT_LT(SinceBegin(), 75000u + 10000);  // one silent exchange at most past it
    EXPECT_GT(progress.currents, 20);
    EXPECT_TRUE(Payloads("rpnt").empty());
}

TEST_F(Minutes, NoAlignmentOrNoFirstReplyFails) {
    // A silent "rtime" (the alignment) or a silent first "rinfo" fails before any progress Begin.
    // Faults are cleared before the next word is tried.
    for (const char* word : {"rtime", "rinfo"}) {
        SCOPED_TRACE(word);
        Fault(word, ReplyFaultKind::NoReply);
        EXPECT_FALSE(Read(1));
        EXPECT_TRUE(progress.begins.empty());
        sim.SetFaults({});
    }
}

TEST_F(Minutes, ABadCrcOfTheMinuteRecordFails) {
    Fault("rpnt", ReplyFaultKind::BadCrc);
    EXPECT_FALSE(Read(1));
    // The minute record is requested once, with no retry after the bad CRC.
    EXPECT_EQ(Payloads("rpnt").size(), 1u);
}

TEST_F(Minutes, CancelRaisesTheCancelExceptionWithTheTraceDepthRestored) {
    mtest::TraceLines trace;
    const int depth = LogDepth;
    // Cancelling at the third Continue raises Exception_ProgressContinue. Every entered trace
    // scope, counted by its "func " and "}" lines, must be closed and LogDepth restored.
    progress.cancelAtContinue = 3;
    EXPECT_THROW(Read(1), Exception_ProgressContinue);
    EXPECT_EQ(LogDepth, depth);
    // Every scope that was entered was left.
    int open = 0;
    for (const std::string& l : trace.lines) {
        if (l.rfind("func ", 0) == 0) ++open;
        if (l == "}") --open;
    }
    EXPECT_EQ(open, 0);
}

TEST_F(Minutes, TheTraceShowsTheStepsAndTheLoopScope) {
    mtest::TraceLines trace;
    ASSERT_TRUE(Read(1));
    const auto& l = trace.lines;
    auto has = [&](const std::string& s) { return std::find(l.begin(), l.end(), s) != l.end(); };
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[0], "func read_rinfo_rdat(){");
    EXPECT_EQ(l[1], "func read_rinfo_full(){");
    EXPECT_EQ(l[2], "read_rinfo_full1");
    EXPECT_TRUE(has("read_rinfo_full3"));
    EXPECT_TRUE(has("FirstMinute=2,LastMinute=3"));
    EXPECT_TRUE(has("read_rinfo_full4"));
    EXPECT_TRUE(has("func (while(GetTickCount()<=EndTime))(){"));
    EXPECT_TRUE(has("FirstMinute=2,LastMinute=3,CurrentMinute=3"));
    EXPECT_TRUE(has("read_rinfo_full5_2=true LastMinute==CurrentMinute=3"));
    // The record, one trace line per line of its text.
    EXPECT_TRUE(std::any_of(l.begin(), l.end(), [](const std::string& s) { return s.rfind("U_1=", 0) == 0; }));
    EXPECT_TRUE(std::any_of(l.begin(), l.end(), [](const std::string& s) { return s.rfind("DateTime=", 0) == 0; }));
    EXPECT_EQ(l.back(), "}");
}

// The monotonic clock starts just below 2^32 ms: the wait runs its full length across it.
struct MinutesAcrossTheWrap : ::testing::Test, vtest::RecorderBench {
    // The clock starts 30000 ms below 2^32. The test passes only if the wait ends after the clock
    // crosses 2^32 and still reads minute 2.
    MinutesAcrossTheWrap() : vtest::RecorderBench((uint64_t{1} << 32) - 30000) {}
};

TEST_F(MinutesAcrossTheWrap, AWaitAcross32BitsOfMillisecondsEndsNormally) {
    FakeProgress progress;
    MeasureContext ctx;
    ctx.Progress = &progress;
    TInfoRecord info;
    TPointRecord record;
    ASSERT_TRUE(read_rinfo_rdat(ctx, info, record, "1", 1, nullptr, 0, false, 0));
    EXPECT_GT(clock.NowMs(), uint64_t{1} << 32);
    EXPECT_EQ(Payloads("rpnt"), (std::vector<std::vector<uint8_t>>{{0x00, 0x00, 0x02}}));
}

TEST(MinuteCounter, TheIndexIsDayTimes1440PlusMinuteAndStopsAtItsTop) {
    TInfoRecord info;
    info.DayCount = 7;
    info.MinuteCount = 1439;
    // 7 × 1440 + 1439 = 11519. Stepping from UINT32_MAX throws instead of wrapping.
    EXPECT_EQ(MinuteIndex(info), 11519u);
    EXPECT_EQ(NextMinute(11519), 11520u);
    try {
        NextMinute(UINT32_MAX);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "MinuteCounter error");
    }
}

}  // namespace
