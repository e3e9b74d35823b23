/*
 * Drives each Command_* function and time_optimization through a ScriptedPort installed as the
 * exchange target on a fake clock, checking the bytes written and the records decoded. Replies are
 * queued per command word, so a word with nothing queued gets no answer and its exchange fails
 * after the time-out. Alignment adds a responder that models a running recorder clock. TraceLines
 * turns the trace transport's messages back into text lines, so the alignment's trace can be
 * compared.
 */
#include <gtest/gtest.h>

#include "tests/recorder_protocol/goldenrecords.h"
#include "wizard/recorder/commands.h"
#include "wizard/recorder/exchange.h"
#include "wizard/trace/tracelog.h"

namespace {

using platform::FakeClock;
using platform::ScopedClock;

class Commands : public ::testing::Test {
protected:
    FakeClock clock{1000000};
    ScopedClock scoped{&clock};
    ScriptedPort port;
    // Passed by pointer, so a test may change it and the next exchange uses the new value.
    uint32_t timeout = 5000;
    // Members are built in declaration order and torn down in reverse: the clock, port and
    // time-out exist before they are installed and are uninstalled before they are destroyed.
    ScopedExchangeTarget target{&port, &timeout};
};

TEST_F(Commands, FindDecodesAndWritesNothingOnFailure) {
    // 0x30 0x39 is the serial 0x3039 = 12345, read big-endian; the last byte is the password
    // state.
    port.Reply("find", {0x30, 0x39, 0x00});
    TFindRecord f;
    ASSERT_TRUE(Command_find(f));
    EXPECT_EQ(f.SerialNumber, 12345);
    EXPECT_EQ(f.PasswordState, 0);
    EXPECT_EQ(port.Writes(), (std::vector<std::string>{"66 69 6E 64"}));

    // With two bytes the exchange never completes, so the record keeps its prior values rather
    // than half a decode.
    port.Reply("find", {0x30, 0x39});  // one byte short
    TFindRecord untouched{7, 8};
    EXPECT_FALSE(Command_find(untouched));
    EXPECT_EQ(untouched.SerialNumber, 7);
    EXPECT_EQ(untouched.PasswordState, 8);
}

TEST_F(Commands, AcknowledgedCommandsAcceptAnyAnswerByte) {
    struct Case {
        const char* word;
        bool (*run)();
        const char* hex;
    };
    for (Case c : {Case{"stop", Command_stop, "73 74 6F 70"}, Case{"clear", Command_clear, "63 6C 65 61 72"},
                   Case{"work", Command_work, "77 6F 72 6B"}}) {
        SCOPED_TRACE(c.word);
        port.ops.clear();
        // Any single byte counts as an acknowledgement, 'N' included; only a missing reply fails,
        // as in the third call, which has nothing queued.
        port.Reply(c.word, {'N'});
        EXPECT_TRUE(c.run());
        EXPECT_EQ(port.Writes(), (std::vector<std::string>{c.hex}));
        port.Reply(c.word, {0x00});
        EXPECT_TRUE(c.run());
        EXPECT_FALSE(c.run());  // no reply
    }
}

TEST_F(Commands, LcnfgSendsTheConfigurationOrNothingWhenInvalid) {
    port.Reply("lcnfg", {'N'});
    EXPECT_TRUE(Command_lcnfg(TConfigRecord{}));
    // The word and the ten-byte configuration go out as two separate writes.
    EXPECT_EQ(port.Writes(), (std::vector<std::string>{"6C 63 6E 66 67", "55 F0 4D 58 5E 88 13 88 00 00"}));

    TConfigRecord fnom, type, record;
    fnom.Fnom = 5500;
    type.Flag_ConnectionType = 3;
    record.Flag_RecordType = 7;
    // Each invalid field is caught before the exchange starts; a fresh port per case shows that
    // not even a purge reached it.
    for (const TConfigRecord& c : {fnom, type, record}) {
        ScriptedPort untouched;
        ScopedExchangeTarget t(&untouched, &timeout);
        EXPECT_THROW(Command_lcnfg(c), TSendDataException);
        EXPECT_TRUE(untouched.ops.empty());  // not even a purge
    }
}

TEST_F(Commands, RtestReportsWhetherEveryFaultMaskIsZero) {
    struct Case {
        Bytes reply;
        bool passed;
    };
    for (const Case& c : {Case{{0, 0, 0, 0}, true}, Case{{0x00, 0x10, 0x00, 0x00}, false},
                          Case{{0, 0, 0, 0x01}, false}, Case{{0x80, 0, 0, 0}, false}}) {
        port.Reply("rtest", c.reply);
        // Starting from the opposite of the expected result proves the flag is written on every
        // successful reply.
        bool passed = !c.passed;
        ASSERT_TRUE(Command_rtest(passed)) << Hex(c.reply);
        EXPECT_EQ(passed, c.passed) << Hex(c.reply);
    }
    bool passed = true;
    // Three bytes of a four-byte reply leave the exchange incomplete, so it fails.
    port.Reply("rtest", {0, 0, 0});
    EXPECT_FALSE(Command_rtest(passed));
}

TEST_F(Commands, RinfoFillsTheInformationPartOfADeviceRecord) {
    port.Reply("rinfo", GoldenInfoBytes());
    TDeviceRecord d;
    d.SerialNumber = 555;
    ASSERT_TRUE(Command_rinfo(d));
    EXPECT_EQ(d.Fnom, 6000);
    EXPECT_EQ(d.TransducerSerialNumber_B, 0x123456u);
    EXPECT_EQ(d.MinuteCount, 1439);
    EXPECT_EQ(d.SerialNumber, 555u);  // not part of the information block

    Bytes bad = GoldenInfoBytes();
    // 0xAA is no valid BCD digit pair, so decoding throws there; fields decoded before it, such as
    // Unominal, are already stored, while DayCount keeps its default.
    bad[35] = 0xAA;  // LastWorkStart hour
    port.Reply("rinfo", bad);
    TDeviceRecord partial;
    EXPECT_THROW(Command_rinfo(partial), TReceiveDataException);
    EXPECT_EQ(partial.Unominal, 22000);
    EXPECT_EQ(partial.DayCount, 0);
}

TEST_F(Commands, RpntAsksForTheLastCompletedMinute) {
    struct Case {
        uint8_t dayCount;
        uint16_t minuteCount;
        const char* payload;
    };
    // The request names the minute before the counters, borrowing from the day: day 2 minute 0
    // becomes day 1 minute 1439 (0x059F), and day 0 minute 1440 becomes day 0 minute 1439. The
    // payload is the day byte, then the minute big-endian.
    for (Case c : {Case{0, 1, "00 00 00"}, Case{2, 0, "01 05 9F"}, Case{0, 1440, "00 05 9F"},
                   Case{7, 1, "07 00 00"}, Case{1, 1, "01 00 00"}}) {
        port.ops.clear();
        port.Reply("rpnt", Frame(GoldenPointBytes()));
        TPointRecord r;
        ASSERT_TRUE(Command_rpnt(c.dayCount, c.minuteCount, r)) << int(c.dayCount) << "/" << c.minuteCount;
        EXPECT_EQ(port.Writes(), (std::vector<std::string>{"72 70 6E 74", c.payload}));
        EXPECT_EQ(r.Temperature, W(118));
        EXPECT_EQ(r.DateTime.minute, 45);
    }
}

TEST_F(Commands, RpntRefusesBeforeSendingAnything) {
    TPointRecord r;
    try {
        // Day 0 minute 0 has no completed minute before it, so this throws the general Exception
        // with its own message, not TSendDataException.
        Command_rpnt(0, 0, r);
        ADD_FAILURE() << "no exception";
    } catch (const TSendDataException&) {
        ADD_FAILURE() << "wrong exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "MinuteCounter error");
    }
    EXPECT_THROW(Command_rpnt(8, 1, r), TSendDataException);
    // 255*1440 + 65535 - 1 = 432734 minutes is day 300, minute 734; the day is checked whole and
    // refused above 7, as day 8 is, rather than wrapped to a byte.
    EXPECT_THROW(Command_rpnt(255, 65535, r), TSendDataException);  // day 300 is not cut to a byte
    // None of the refusals touched the port.
    EXPECT_TRUE(port.ops.empty());
    EXPECT_THROW(RaiseMinuteCounterError(), Exception);
}

TEST_F(Commands, RpntFailsOnABadBlockAndLeavesTheRecord) {
    const Bytes data = GoldenPointBytes();
    Bytes flipped = Frame(data);
    // Flipping the frame's last byte breaks the frame, so the command returns false and the record
    // keeps its zero temperature.
    flipped.back() ^= 0xFF;
    port.Reply("rpnt", flipped);
    TPointRecord r;
    EXPECT_FALSE(Command_rpnt(0, 5, r));
    EXPECT_EQ(r.Temperature, 0);

    Bytes badDate = data;
    // The frame itself checks out here; only decoding the block throws.
    badDate[250] = 0xAA;  // year of the record's date
    port.Reply("rpnt", Frame(badDate));
    EXPECT_THROW(Command_rpnt(0, 5, r), TReceiveDataException);
}

// ---- clock alignment ----

// Collects the trace as lines.
class TraceLines : public TraceTransport {
public:
    std::vector<std::string> lines;
    std::string current;
    intptr_t FindWindow() override { return 1; }
    // dwData carries the message kind in its low 16 bits and a parameter in its high 16 bits. Kind
    // 1 is text whose last byte, the terminator, is dropped; kind 3 is a four-byte little-endian
    // signed number; kind 4 with parameter 5 closes the current line.
    bool SendCopyData(intptr_t, uint16_t, uint32_t dwData, const void* data, uint32_t size) override {
        const uint16_t command = dwData & 0xFFFF, param = dwData >> 16;
        const auto* p = static_cast<const uint8_t*>(data);
        if (command == 1 && size) current.append(reinterpret_cast<const char*>(p), size - 1);
        if (command == 3 && size == 4) current += std::to_string(int32_t(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24));
        if (command == 4 && param == 5) {
            lines.push_back(current);
            current.clear();
        }
        return true;
    }
    void ReleaseWindow(intptr_t) override {}
};

Bytes TimeReply(int h, int m, int s, uint8_t weekday = 0x03) {
    // Weekday, three fixed bytes, then hour, minute and second in BCD.
    return Bytes{weekday, 0x15, 0x12, 0x26, ToBCD(uint16_t(h)), ToBCD(uint16_t(m)), ToBCD(uint16_t(s))};
}

class Alignment : public Commands {
protected:
    // A recorder whose clock, once "ltime" arrived, runs from the time it was set to.
    void RunningClock(int shiftSeconds = 0) {
        // stop, work and ltime are acknowledged with 'Y'; ltime also marks the fake-clock time at
        // which the recorder's clock was set.
        port.responder = [this, shiftSeconds](const std::string& word) -> std::optional<Bytes> {
            if (word == "stop" || word == "work" || word == "ltime") {
                if (word == "ltime") setAt = clock.NowMs();
                return Bytes{'Y'};
            }
            if (word == "rtime") {
                // The reading starts at 60 + 49 = 109 s, i.e. 00:01:49, plus the shift, and gains
                // one second per 1000 ms of fake clock since ltime; other words get no reply.
                const int64_t t = 60 + 49 + shiftSeconds + int64_t(clock.NowMs() - setAt) / 1000;
                return TimeReply(int(t / 3600), int(t / 60 % 60), int(t % 60));
            }
            return std::nullopt;
        };
    }
    uint64_t setAt = 0;
};

TEST_F(Alignment, SetsTheClockAndWaitsForMinuteTwo) {
    RunningClock();
    uint32_t second = 99;
    // Shift 10 sets the clock to 00:01:(59 - 10); 15 is the latest acceptable second of the first
    // minute-2 reading.
    EXPECT_TRUE(time_optimization(10, 15, second));
    EXPECT_EQ(second, 0u);
    ASSERT_GE(port.words.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(port.words.begin(), port.words.begin() + 4),
              (std::vector<std::string>{"stop", "ltime", "work", "rtime"}));
    EXPECT_EQ(port.Writes()[2], "00 01 49");  // 00:01:(59 - 10)
    // Polls 500 ms apart, from 00:01:49 to 00:02:00.
    EXPECT_EQ(port.words.size(), 3u + 23u);
    for (size_t i = 4; i < port.words.size(); ++i) EXPECT_EQ(port.wordTimes[i] - port.wordTimes[i - 1], 500u);
    EXPECT_EQ(port.words.back(), "rtime");
}

TEST_F(Alignment, InvalidShiftSendsNothing) {
    uint32_t second = 7;
    // A shift of 60 is rejected before any exchange and leaves `second` as it was.
    EXPECT_FALSE(time_optimization(60, 15, second));
    EXPECT_TRUE(port.ops.empty());
    EXPECT_EQ(second, 7u);
    for (const char* w : {"stop", "ltime", "work"}) port.Reply(w, {'Y'});
    port.Reply("rtime", TimeReply(0, 2, 0));
    EXPECT_TRUE(time_optimization(59, 15, second));  // 00:01:00 is the earliest setting
    ASSERT_GE(port.Writes().size(), 3u);
    EXPECT_EQ(port.Writes()[2], "00 01 00");
}

TEST_F(Alignment, StopsAtTheFirstFailedSettingExchange) {
    struct Case {
        const char* silent;
        std::vector<std::string> sent;
    };
    for (const Case& c : {Case{"stop", {"stop"}}, Case{"ltime", {"stop", "ltime"}},
                          Case{"work", {"stop", "ltime", "work"}}}) {
        ScriptedPort p;
        ScopedExchangeTarget t(&p, &timeout);
        // Only the silent word goes unanswered; it is still sent, and the words after it never
        // are.
        for (const char* w : {"stop", "ltime", "work"})
            if (std::string(w) != c.silent) p.Reply(w, {'Y'});
        uint32_t second = 0;
        EXPECT_FALSE(time_optimization(10, 15, second)) << c.silent;
        EXPECT_EQ(p.words, c.sent) << c.silent;
    }
}

TEST_F(Alignment, FirstReadingOfMinuteTwoDecidesByItsSecond) {
    struct Case {
        int second;
        bool ok;
    };
    for (Case c : {Case{15, true}, Case{16, false}, Case{0, true}, Case{59, false}}) {
        ScriptedPort p;
        ScopedExchangeTarget t(&p, &timeout);
        for (const char* w : {"stop", "ltime", "work"}) p.Reply(w, {'Y'});
        p.Reply("rtime", TimeReply(0, 1, 58));
        p.Reply("rtime", TimeReply(0, 2, c.second));
        p.Reply("rtime", TimeReply(0, 2, 1));  // never asked for
        uint32_t second = 99;
        EXPECT_EQ(time_optimization(10, 15, second), c.ok) << c.second;
        EXPECT_EQ(second, uint32_t(c.second));
        EXPECT_EQ(p.words.size(), 5u);
    }
    // The comparison with the bound is signed: a negative bound accepts no second.
    ScriptedPort p;
    ScopedExchangeTarget t(&p, &timeout);
    for (const char* w : {"stop", "ltime", "work"}) p.Reply(w, {'Y'});
    p.Reply("rtime", TimeReply(0, 2, 0));
    uint32_t second = 99;
    // Second 0 against a bound of -1: 0 <= -1 is false, so alignment fails, yet `second` is still
    // reported.
    EXPECT_FALSE(time_optimization(10, -1, second));
    EXPECT_EQ(second, 0u);
}

TEST_F(Alignment, DeadlineCountsFromBeforeStop) {
    RunningClock(-60);  // from 00:00:49 the clock does not reach 00:02 in time
    port.delayReads["stop"] = 3;  // the stop reply takes three seconds
    uint32_t second = 99;
    const uint64_t start = clock.NowMs();
    EXPECT_FALSE(time_optimization(10, 15, second));
    EXPECT_EQ(second, 99u);
    // Polls from 3000 ms to 25000 ms after the start, the last one exactly at the deadline.
    std::vector<uint64_t> polls;
    for (size_t i = 0; i < port.words.size(); ++i)
        if (port.words[i] == "rtime") polls.push_back(port.wordTimes[i] - start);
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls.front(), 3000u);
    EXPECT_EQ(polls.back(), 25000u);
    // (25000 - 3000) / 500 + 1 = 45 polls. At 25000 ms the clock has run 22 s from 00:00:49,
    // reaching 00:01:11, so minute 2 is never seen and `second` stays 99.
    EXPECT_EQ(polls.size(), 45u);
}

TEST_F(Alignment, MissingClockReplyEndsTheAlignment) {
    for (const char* w : {"stop", "ltime", "work"}) port.Reply(w, {'Y'});
    port.Reply("rtime", TimeReply(0, 1, 50));
    uint32_t second = 99;
    EXPECT_FALSE(time_optimization(10, 15, second));
    // The second rtime has nothing queued, so its failure ends the loop after five words instead
    // of polling on.
    EXPECT_EQ(port.words.size(), 5u);
}

TEST_F(Alignment, TracesEachReadingAndRestoresTheDepthOnEveryWayOut) {
    TraceLines trace;
    // The previous transport is kept to be put back; DestroyLog drops any log left by earlier
    // tests, so CreateLog starts at a known depth.
    TraceTransport* prev = SetTraceTransport(&trace);
    DestroyLog();
    CreateLog("T");
    const int depth = LogDepth;

    for (const char* w : {"stop", "ltime", "work"}) port.Reply(w, {'Y'});
    port.Reply("rtime", TimeReply(0, 1, 59));
    port.Reply("rtime", TimeReply(0, 2, 0));
    uint32_t second = 99;
    EXPECT_TRUE(time_optimization(10, 15, second));
    EXPECT_EQ(LogDepth, depth);
    std::vector<std::string> lines;
    // Only the entry line, the closing brace and the readings are compared; other trace lines are
    // left free.
    for (auto& l : trace.lines)
        if (l.find("func ") != std::string::npos || l.find('}') != std::string::npos ||
            l.find("Min=") != std::string::npos)
            lines.push_back(l);
    EXPECT_EQ(lines, (std::vector<std::string>{"func time_optimization(){", "  Min=1,Sec=59", "  Min=2,Sec=0", "}"}));

    // Out-of-range clock readings throw; the exit line and the depth still follow.
    struct Bad {
        const char* name;
        Bytes reply;
    };
    for (const Bad& b : {Bad{"weekday 0", TimeReply(0, 2, 0, 0x00)}, Bad{"hour 24", TimeReply(24, 2, 0)},
                         Bad{"not BCD", Bytes{0x03, 0x15, 0x12, 0xAA, 0x00, 0x02, 0x00}}}) {
        SCOPED_TRACE(b.name);
        trace.lines.clear();
        for (const char* w : {"stop", "ltime", "work"}) port.Reply(w, {'Y'});
        port.Reply("rtime", b.reply);
        EXPECT_THROW(time_optimization(10, 15, second), TReceiveDataException);
        EXPECT_EQ(LogDepth, depth);
        ASSERT_FALSE(trace.lines.empty());
        EXPECT_EQ(trace.lines.back(), "}");
    }
    // The early return for an invalid shift also closes its trace.
    EXPECT_FALSE(time_optimization(60, 15, second));
    EXPECT_EQ(LogDepth, depth);

    // Tears the log down and restores the saved transport, so later tests see the state from
    // before.
    DestroyLog();
    SetTraceTransport(prev);
}

}  // namespace
