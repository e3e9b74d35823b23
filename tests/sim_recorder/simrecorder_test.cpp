// The simulated recorder's replies, byte by byte, against the record layouts; its clock and minute
// counter on a fake clock; and every fault switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <functional>

#include "tests/sim_recorder/simtest.h"

using namespace simtest;
using simrec::ReplyFault;
using simrec::ReplyFaultKind;
using simrec::SimFaults;
using simrec::SimSignal;

namespace {

// The block CRC as the recorder protocol defines it, one byte at a time without a table.
uint16_t ProtocolCrc(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        uint16_t x = static_cast<uint16_t>(p[i] ^ (crc >> 8));
        x ^= x >> 4;
        crc = static_cast<uint16_t>((crc << 8) ^ (x << 12) ^ (x << 5) ^ x);
    }
    return crc;
}

uint16_t U16(const Bytes& b, size_t offset) { return static_cast<uint16_t>(b[offset] << 8 | b[offset + 1]); }

const Bytes kDefaultConfig = B({0x55, 0xF0, 0x4D, 0x58, 0x5E, 0x88, 0x13, 0x88, 0x00, 0x00});

// The recorder's minute index as "rinfo" reports it (DayCount at 44, MinuteCount at 45-46).
uint32_t InfoIndex(Harness& h) {
    Bytes info = h.Send("rinfo");
    EXPECT_EQ(info.size(), 48u);
    return info.size() == 48 ? info[44] * 1440u + U16(info, 45) : 0xFFFFFFFF;
}

Bytes RpntRequest(int day, int minute) { return B({day, minute >> 8, minute & 0xFF}); }

// 254 data bytes of a frame that must be well formed.
Bytes FrameData(const Bytes& frame) {
    EXPECT_EQ(frame.size(), 257u);
    if (frame.size() != 257) return {};
    EXPECT_EQ(frame[0], 0x7E);
    uint16_t crc = ProtocolCrc(frame.data() + 1, 254);
    EXPECT_EQ(frame[255], crc >> 8);
    EXPECT_EQ(frame[256], crc & 0xFF);
    return Bytes(frame.begin() + 1, frame.begin() + 255);
}

// The recorder configured, aligned as the wizard aligns it (stop, 00:01:49, work) and recording,
// with a dip or overvoltage to `level` V lasting `periods` periods at 50 Hz on every voltage phase,
// ready to be started.
void AlignedWithAnEventReady(Harness& h, double level, double periods) {
    ASSERT_EQ(h.Send("lcnfg", kDefaultConfig), B({'Y'}));
    ASSERT_EQ(h.Send("stop"), B({'Y'}));
    ASSERT_EQ(h.Send("ltime", B({0x00, 0x01, 0x49})), B({'Y'}));
    ASSERT_EQ(h.Send("work"), B({'Y'}));
    SimSignal s = SimSignal::Balanced(220, 0);
    for (int p = SimSignal::Ua; p <= SimSignal::Uc; ++p) {
        s.Outputs[p].AmplitudeProvalPerenapr = level;
        s.Outputs[p].TimeProvalPerenapr = periods * 10;
    }
    h.sim.ApplySignal(s);
}

}  // namespace

TEST(SimRecorderCrc, CheckValues) {
    const char* digits = "123456789";
    EXPECT_EQ(simrec::Crc16Xmodem(reinterpret_cast<const uint8_t*>(digits), 9), 0x31C3);
    Bytes zeros(254, 0);
    EXPECT_EQ(simrec::Crc16Xmodem(zeros.data(), zeros.size()), 0x0000);
    Bytes flagged(254, 0x7E);  // the start byte inside the data needs no escaping
    EXPECT_EQ(simrec::Crc16Xmodem(flagged.data(), flagged.size()), ProtocolCrc(flagged.data(), flagged.size()));
}

TEST(SimRecorderReplies, FindAndSelfTest) {
    simrec::SimRecorderConfig c;
    c.SerialNumber = 0x1234;
    Harness h(c);
    EXPECT_EQ(h.Send("find"), B({0x12, 0x34, 0x00}));
    EXPECT_EQ(h.Send("rtest"), B({0, 0, 0, 0}));
    EXPECT_EQ(h.Send("stop"), B({'Y'}));
    EXPECT_EQ(h.Send("clear"), B({'Y'}));
    EXPECT_EQ(h.Send("work"), B({'Y'}));
}

TEST(SimRecorderReplies, InfoRecordEchoesConfigurationAndState) {
    simrec::SimRecorderConfig c;
    c.Versions = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    c.Transducers[0] = {1, 7, 0x0186A0, 1.0};
    c.Transducers[1] = {3, 8, 0x020304, 1.0};
    c.Transducers[2] = {5, 9, 0xFEDCBA, 1.0};
    Harness h(c);
    // 210.00 V, 190.00 V, 260.00 V, 60.00 Hz, single-phase, ring.
    ASSERT_EQ(h.Send("lcnfg", B({0x52, 0x08, 0x4A, 0x38, 0x65, 0x90, 0x17, 0x70, 0x02, 0xFF})), B({'Y'}));
    ASSERT_EQ(h.Send("clear"), B({'Y'}));  // 10:00:00
    h.Advance(5000);
    ASSERT_EQ(h.Send("work"), B({'Y'}));   // 10:00:05
    h.Advance(180000);                     // 10:03:05: minute 603 of day 0
    const Bytes golden = B({
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06,              // versions
        0x52, 0x08, 0x4A, 0x38, 0x65, 0x90, 0x17, 0x70,  // Unominal, Uproval, Uperenapr, Fnom
        0x02, 0xFF, 0xFF,                                // connection, record type, recording
        0x01, 0x07, 0x01, 0x86, 0xA0,                    // phase A transducer
        0x03, 0x08, 0x02, 0x03, 0x04,                    // phase B
        0x05, 0x09, 0xFE, 0xDC, 0xBA,                    // phase C
        0x15, 0x12, 0x24, 0x10, 0x00, 0x05,              // LastWorkStart
        0x15, 0x12, 0x24, 0x10, 0x00, 0x00,              // LastFLASHErase
        0x00, 0x02, 0x5B, 0x00,                          // DayCount, MinuteCount 603, buffer not full
    });
    ASSERT_EQ(golden.size(), 48u);
    EXPECT_EQ(h.Send("rinfo"), golden);
    ASSERT_EQ(h.Send("stop"), B({'Y'}));
    EXPECT_EQ(h.Send("rinfo")[16], 0x00);
}

TEST(SimRecorderReplies, InvalidSettingsAreRefusedWithN) {
    Harness h;
    struct Case {
        const char* word;
        Bytes payload;
    } cases[] = {
        {"lcnfg", B({0x55, 0xF0, 0x4D, 0x58, 0x5E, 0x88, 0x15, 0x7C, 0x00, 0x00})},  // 55.00 Hz
        {"lcnfg", B({0x55, 0xF0, 0x4D, 0x58, 0x5E, 0x88, 0x13, 0x88, 0x03, 0x00})},  // connection 3
        {"lcnfg", B({0x55, 0xF0, 0x4D, 0x58, 0x5E, 0x88, 0x13, 0x88, 0x00, 0x07})},  // record type 7
        {"ltime", B({0x24, 0x00, 0x00})},
        {"ltime", B({0x00, 0x1A, 0x00})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(h.Send(c.word, c.payload), B({'N'}));
    }
    Bytes info = h.Send("rinfo");
    EXPECT_EQ(Bytes(info.begin() + 6, info.begin() + 16), kDefaultConfig);
    EXPECT_EQ(h.Send("rtime"), B({0x07, 0x15, 0x12, 0x24, 0x10, 0x00, 0x00}));
}

TEST(SimRecorderReplies, MinuteRecordCarriesTheAppliedSignal) {
    simrec::SimRecorderConfig c;
    c.Transducers[2].Ratio = 300;  // phase C: a 300-turn coil, 0.25 A become 75 A
    Harness h(c);
    ASSERT_EQ(h.Send("work"), B({'Y'}));  // 10:00:00
    SimSignal s;
    s.Outputs[SimSignal::Ua] = {50.01, 0, 230.5, 230.5, 0};
    s.Outputs[SimSignal::Ub] = {50.01, 250, 220.25, 220.25, 0};
    s.Outputs[SimSignal::Uc] = {50.01, 120, 210, 210, 0};
    s.Outputs[SimSignal::Ia] = {50.01, 330, 1.5, 1.5, 0};
    s.Outputs[SimSignal::Ib] = {50.01, 180, 2, 2, 0};
    s.Outputs[SimSignal::Ic] = {50.01, 75, 0.25, 0.25, 0};
    h.Advance(20000);
    h.sim.ApplySignal(s);
    h.Advance(41000);  // 10:01:01
    Bytes data = FrameData(h.Send("rpnt", RpntRequest(0, 600)));
    ASSERT_EQ(data.size(), 254u);
    // Offsets of the minute record; values from the signal above (volts in 0.01 V, amperes by
    // Rasm_I_P * 1e-5, hertz in 0.01 Hz, degrees in 0.01).
    const std::pair<size_t, uint16_t> fields[] = {
        {0, 1},                                       // FileRecordNumber
        {2, 23050}, {4, 22025}, {6, 21000},           // U
        {8, 23050}, {10, 22025}, {12, 21000},         // U_1
        {14, 36928}, {16, 38996}, {18, 38162},        // U_lin: AB, BC, CA
        {20, 36928}, {22, 38996}, {24, 38162},        // U_lin_1
        {26, 21951},                                  // U_pposl
        {28, 1500}, {30, 2000}, {32, 7500},           // I
        {34, 1500}, {36, 2000}, {38, 7500},           // I_1
        {40, 26127},                                  // I_pposl (in phase A's units)
        {42, 5001}, {44, 5001}, {46, 5001},           // F_usr_1..3
        {48, 11000}, {50, 13000}, {52, 12000},        // Ph_UU_usr ab, bc, ca
        {54, 3000}, {56, 7000}, {58, 4500},           // Ph_UI_usr
        {98, 100}, {100, 100}, {102, 1000},           // Rasm_I_P
        {118, 25},                                    // Temperature
    };
    Bytes expected(254, 0);
    for (auto [offset, value] : fields) {
        expected[offset] = static_cast<uint8_t>(value >> 8);
        expected[offset + 1] = static_cast<uint8_t>(value & 0xFF);
    }
    const Bytes stamp = B({0x15, 0x12, 0x24, 0x10, 0x00, 0x00});  // the minute's start
    std::copy(stamp.begin(), stamp.end(), expected.begin() + 248);
    for (size_t i = 0; i < 254; ++i) EXPECT_EQ(data[i], expected[i]) << "offset " << i;
}

TEST(SimRecorderReplies, DipsAndOvervoltagesBecomeEvents) {
    Harness h;
    ASSERT_EQ(h.Send("lcnfg", kDefaultConfig), B({'Y'}));
    ASSERT_EQ(h.Send("work"), B({'Y'}));
    SimSignal dip = SimSignal::Balanced(220, 0);
    for (int p = SimSignal::Ua; p <= SimSignal::Uc; ++p) {
        dip.Outputs[p].AmplitudeProvalPerenapr = 110;  // 50 % deep
        dip.Outputs[p].TimeProvalPerenapr = 250;       // 25 periods at 50 Hz: 500 ms
    }
    h.sim.ApplySignal(dip);
    h.Advance(10000);
    h.sim.TriggerProvalPerenapr();
    SimSignal over = SimSignal::Balanced(220, 0);
    over.Outputs[SimSignal::Ua].AmplitudeProvalPerenapr = 264;  // factor 1.2
    over.Outputs[SimSignal::Ua].TimeProvalPerenapr = 50;        // 100 ms
    h.sim.ApplySignal(over);
    h.sim.TriggerProvalPerenapr();
    h.Advance(50000);  // 10:01:00
    Bytes data = FrameData(h.Send("rpnt", RpntRequest(0, 600)));
    ASSERT_EQ(data.size(), 254u);
    // In the order in which they ended: the overvoltage started with the dip but ended first.
    const uint16_t events[][2] = {
        {0x800A, 0x84B0},  // A: 10 x 10 ms, overvoltage 1200 x 0.001
        {0x8032, 0x41F4},  // A: 50 x 10 ms, dip 500 x 0.1 %
        {0x4032, 0x41F4},  // B
        {0x0032, 0x41F4},  // C
    };
    for (size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(U16(data, 120 + 4 * i), i < 4 ? events[i][0] : 0);
        EXPECT_EQ(U16(data, 122 + 4 * i), i < 4 ? events[i][1] : 0);
    }
    EXPECT_EQ(U16(data, 184 + 2 * 24), 1);  // Proval_counter_A
    EXPECT_EQ(U16(data, 184 + 2 * 25), 1);  // Perenapr_counter_A
    EXPECT_EQ(U16(data, 184 + 2 * 30), 4);  // Osob_sob_counter
    // The next minute has none of them.
    h.Advance(60000);
    Bytes next = FrameData(h.Send("rpnt", RpntRequest(0, 601)));
    ASSERT_EQ(next.size(), 254u);
    EXPECT_EQ(U16(next, 120), 0);
    EXPECT_EQ(U16(next, 122), 0);
}

TEST(SimRecorderReplies, EventsWhileStoppedAreNotRecorded) {
    Harness h;
    SimSignal dip = SimSignal::Balanced(220, 0);
    dip.Outputs[SimSignal::Ua].AmplitudeProvalPerenapr = 110;
    dip.Outputs[SimSignal::Ua].TimeProvalPerenapr = 250;
    h.sim.ApplySignal(dip);
    h.sim.TriggerProvalPerenapr();  // stopped
    ASSERT_EQ(h.Send("work"), B({'Y'}));
    h.Advance(60000);
    Bytes data = FrameData(h.Send("rpnt", RpntRequest(0, 600)));
    ASSERT_EQ(data.size(), 254u);
    EXPECT_EQ(U16(data, 120), 0);
}

// A recorder knows an event's duration only at its end, so it logs the event in the minute in
// which it ends. Each case: the clock aligned as the wizard aligns it (00:01:49, so that minute 2
// begins 11 s later), a 50 % dip or a factor 1.2 overvoltage on every phase started so many
// seconds after the alignment, and the minute whose record holds it (the other minutes hold none).
TEST(SimRecorderReplies, AnEventIsLoggedInTheMinuteInWhichItEnds) {
    struct Case {
        const char* what;
        bool dip;
        double periods;      // at 50 Hz
        uint64_t startMs;    // after the alignment
        int minute;          // minute of the day (00:mm) whose record holds it, -1: none
        bool stopBeforeEnd;  // "stop" and "work" while it runs
    } cases[] = {
        {"dip 500 ms", true, 25, 17000, 2, false},
        {"dip 30 s within its minute", true, 1500, 17000, 2, false},
        {"dip 60 s ending in the next minute", true, 3000, 17000, 3, false},
        {"overvoltage 60 s", false, 3000, 20000, 3, false},
        {"overvoltage 5 s over the minute's end", false, 250, 68000, 3, false},
        {"dip 60 s from the minute's first moment ends with it", true, 3000, 11000, 3, false},
        {"dip 60 s cut by a stop", true, 3000, 17000, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        ASSERT_NO_FATAL_FAILURE(AlignedWithAnEventReady(h, c.dip ? 110 : 264, c.periods));
        h.Advance(c.startMs);
        h.sim.TriggerProvalPerenapr();
        if (c.stopBeforeEnd) {
            h.Advance(1000);
            ASSERT_EQ(h.Send("stop"), B({'Y'}));
            ASSERT_EQ(h.Send("work"), B({'Y'}));
        }
        h.Advance(11000 + 3 * 60000 - c.startMs);  // 00:05:00
        const uint16_t time = static_cast<uint16_t>(c.periods * 2);  // 10 ms units at 50 Hz
        for (int minute = 2; minute <= 4; ++minute) {
            SCOPED_TRACE(minute);
            Bytes data = FrameData(h.Send("rpnt", RpntRequest(0, minute)));
            ASSERT_EQ(data.size(), 254u);
            if (minute != c.minute) {
                EXPECT_EQ(U16(data, 120), 0);
                EXPECT_EQ(U16(data, 184 + 2 * 30), 0);  // Osob_sob_counter
                continue;
            }
            const uint16_t typeDepth = c.dip ? 0x4000 | 500 : 0x8000 | 1200;
            EXPECT_EQ(U16(data, 120), 0x8000 | time);  // A
            EXPECT_EQ(U16(data, 122), typeDepth);
            EXPECT_EQ(U16(data, 124), 0x4000 | time);  // B
            EXPECT_EQ(U16(data, 128), 0x0000 | time);  // C
            EXPECT_EQ(U16(data, 184 + 2 * 30), 3);
        }
    }
}

// An event lasts as long as it lasts, whatever the recorder's clock is set to while it runs: a
// 60 s dip on every phase starts at 00:02:06 (17 s after the clock was aligned to 00:01:49), and
// 10 s later "ltime" sets the clock while the recorder keeps recording. The dip's other 50 s run on
// from the new time, so it ends 50 s after the time set, and its record is the one of that minute.
TEST(SimRecorderReplies, AClockSetWhileAnEventRunsKeepsWhatIsLeftOfIt) {
    struct Case {
        const char* what;
        Bytes setTo;      // the "ltime" payload
        int setSeconds;   // the time set, in seconds of the day
        int firstMinute;  // the first minute closed after the set
        int minute;       // the minute in which the dip ends
    } cases[] = {
        {"back to 00:01:49: it ends at 00:02:39", B({0x00, 0x01, 0x49}), 109, 2, 2},
        {"on to 00:03:30: it ends at 00:04:20", B({0x00, 0x03, 0x30}), 210, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        ASSERT_NO_FATAL_FAILURE(AlignedWithAnEventReady(h, 110, 3000));
        h.Advance(17000);
        h.sim.TriggerProvalPerenapr();
        h.Advance(10000);
        ASSERT_EQ(h.Send("ltime", c.setTo), B({'Y'}));
        h.Advance((6 * 60 - c.setSeconds) * 1000ULL);  // 00:06:00
        for (int minute = c.firstMinute; minute <= 5; ++minute) {
            SCOPED_TRACE(minute);
            Bytes data = FrameData(h.Send("rpnt", RpntRequest(0, minute)));
            ASSERT_EQ(data.size(), 254u);
            const bool holds = minute == c.minute;
            EXPECT_EQ(U16(data, 120), holds ? 0x8000 | 6000 : 0);  // A: 6000 x 10 ms
            EXPECT_EQ(U16(data, 122), holds ? 0x4000 | 500 : 0);   // a dip 500 x 0.1 % deep
            EXPECT_EQ(U16(data, 124), holds ? 0x4000 | 6000 : 0);  // B
            EXPECT_EQ(U16(data, 128), holds ? 0x0000 | 6000 : 0);  // C
            EXPECT_EQ(U16(data, 184 + 2 * 30), holds ? 3 : 0);     // Osob_sob_counter
        }
    }
}

// --- Clock and minute counter --------------------------------------------------------------

TEST(SimRecorderClock, TimeSetKeepsTheDateAndTheClockRuns) {
    Harness h;
    ASSERT_EQ(h.Send("ltime", B({0x00, 0x01, 0x49})), B({'Y'}));
    EXPECT_EQ(h.Send("rtime"), B({0x07, 0x15, 0x12, 0x24, 0x00, 0x01, 0x49}));
    h.Advance(11000);
    EXPECT_EQ(h.Send("rtime"), B({0x07, 0x15, 0x12, 0x24, 0x00, 0x02, 0x00}));
}

TEST(SimRecorderClock, RunsFasterWithTimeScale) {
    simrec::SimRecorderConfig c;
    c.TimeScale = 20;
    Harness h(c);
    h.Advance(3000);  // 60 s of the recorder's clock
    EXPECT_EQ(h.Send("rtime"), B({0x07, 0x15, 0x12, 0x24, 0x10, 0x01, 0x00}));
}

TEST(SimRecorderClock, MinuteIndexStepsByOneAtEachMinuteBoundary) {
    Harness h;
    ASSERT_EQ(h.Send("clear"), B({'Y'}));
    ASSERT_EQ(h.Send("work"), B({'Y'}));
    ASSERT_EQ(h.Send("ltime", B({0x00, 0x01, 0x49})), B({'Y'}));
    EXPECT_EQ(InfoIndex(h), 1u);
    h.Advance(10999);  // 00:01:59.999
    EXPECT_EQ(InfoIndex(h), 1u);
    h.Advance(1);      // 00:02:00.000
    EXPECT_EQ(InfoIndex(h), 2u);
    for (uint32_t expect = 2; expect < 6;) {  // polled every 500 ms: never skips, never stalls
        h.Advance(500);
        uint32_t now = InfoIndex(h);
        ASSERT_TRUE(now == expect || now == expect + 1) << now;
        expect = now;
    }
}

TEST(SimRecorderClock, ClosedMinuteIsStoredWithItsStart) {
    Harness h;
    ASSERT_EQ(h.Send("work"), B({'Y'}));
    ASSERT_EQ(h.Send("ltime", B({0x00, 0x01, 0x49})), B({'Y'}));
    EXPECT_EQ(h.Send("rpnt", RpntRequest(0, 1)), Bytes{});  // minute 1 is still running
    h.Advance(11000);
    Bytes data = FrameData(h.Send("rpnt", RpntRequest(0, 1)));
    ASSERT_EQ(data.size(), 254u);
    EXPECT_EQ(Bytes(data.begin() + 248, data.end()), B({0x15, 0x12, 0x24, 0x00, 0x01, 0x00}));
    EXPECT_EQ(h.Send("rpnt", RpntRequest(0, 2)), Bytes{});
    auto log = h.sim.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().Note, "minute not recorded");
}

TEST(SimRecorderClock, StoppedRecorderStoresNothing) {
    Harness h;
    h.Advance(120000);
    EXPECT_EQ(h.Send("rpnt", RpntRequest(0, 600)), Bytes{});
    EXPECT_FALSE(h.sim.StoredRecord(0, 600).has_value());
}

TEST(SimRecorderClock, MidnightStartsTheNextDayAndClearResetsIt) {
    Harness h({}, Dec15(23, 59, 50));
    ASSERT_EQ(h.Send("clear"), B({'Y'}));
    ASSERT_EQ(h.Send("work"), B({'Y'}));
    EXPECT_EQ(InfoIndex(h), 1439u);
    h.Advance(10000);
    EXPECT_EQ(InfoIndex(h), 1440u);  // day 1, minute 0
    EXPECT_EQ(h.Send("rtime"), B({0x01, 0x16, 0x12, 0x24, 0x00, 0x00, 0x00}));  // Monday
    Bytes data = FrameData(h.Send("rpnt", RpntRequest(0, 1439)));
    ASSERT_EQ(data.size(), 254u);
    EXPECT_EQ(Bytes(data.begin() + 248, data.end()), B({0x15, 0x12, 0x24, 0x23, 0x59, 0x00}));
    ASSERT_EQ(h.Send("clear"), B({'Y'}));
    EXPECT_EQ(InfoIndex(h), 0u);
    EXPECT_EQ(h.Send("rpnt", RpntRequest(0, 1439)), Bytes{});
}

TEST(SimRecorderClock, RecordTakesTheSignalAppliedAtTheBoundary) {
    Harness h;
    ASSERT_EQ(h.Send("work"), B({'Y'}));
    h.sim.ApplySignal(SimSignal::Balanced(200, 0));
    h.Advance(60000);  // minute 600 closes with 200 V
    h.sim.ApplySignal(SimSignal::Balanced(240, 0));
    h.Advance(60000);  // minute 601 closes with 240 V
    EXPECT_EQ(U16(FrameData(h.Send("rpnt", RpntRequest(0, 600))), 8), 20000);
    EXPECT_EQ(U16(FrameData(h.Send("rpnt", RpntRequest(0, 601))), 8), 24000);
}

// --- Request recognition ---------------------------------------------------------------------

TEST(SimRecorderRequests, ChunksAreJoinedAndJunkIsDropped) {
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        size_t replyBytes;  // of the last chunk
        size_t rejected;    // log entries of rejected bytes
    };
    auto S = [](const char* s) { return Bytes(s, s + std::strlen(s)); };
    Bytes lcnfg = S("lcnfg");
    Bytes lcnfgAll = lcnfg;
    lcnfgAll.insert(lcnfgAll.end(), kDefaultConfig.begin(), kDefaultConfig.end());
    const Case cases[] = {
        {"word split", {S("fi"), S("nd")}, 3, 0},
        {"payload in its own chunk", {lcnfg, kDefaultConfig}, 1, 0},
        {"word and payload together", {lcnfgAll}, 1, 0},
        {"leading junk", {S("xyfind")}, 3, 1},
        {"upper case", {S("STOP")}, 0, 1},
        {"trailing byte", {S("stopX")}, 0, 1},
        {"payload too long", {S("ltime"), B({0x00, 0x01, 0x49, 0x00})}, 0, 1},
        {"unknown word", {S("rdat"), S("rinfo")}, 48, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        Bytes reply;
        for (const Bytes& chunk : c.chunks) reply = h.Chunk(chunk);
        EXPECT_EQ(reply.size(), c.replyBytes);
        size_t rejected = 0;
        for (const auto& e : h.sim.Log()) rejected += e.What == simrec::LogEntry::Rejected;
        EXPECT_EQ(rejected, c.rejected);
    }
}

TEST(SimRecorderRequests, PartialRequestIsDroppedAfterAGap) {
    Harness h;
    EXPECT_EQ(h.Send("rpnt", B({0x00, 0x02})), Bytes{});  // one payload byte short
    h.Advance(simrec::SimRecorder::kRequestGapMs + 1);
    EXPECT_EQ(h.Send("rinfo").size(), 48u);
    auto log = h.sim.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].What, simrec::LogEntry::Rejected);
    EXPECT_EQ(log[0].Note, "incomplete request");
    EXPECT_EQ(log[1].Word, "rinfo");
}

TEST(SimRecorderRequests, MinuteAddressOutOfRangeGetsNoReply) {
    Harness h;
    ASSERT_EQ(h.Send("work"), B({'Y'}));
    h.Advance(60000);
    EXPECT_EQ(h.Send("rpnt", RpntRequest(8, 0)), Bytes{});
    EXPECT_EQ(h.Send("rpnt", RpntRequest(0, 1440)), Bytes{});
    EXPECT_EQ(h.Send("rpnt", RpntRequest(0, 600)).size(), 257u);
}

TEST(SimRecorderRequests, LogHasEveryRequestAndReply) {
    Harness h;
    h.Advance(250);
    h.Send("ltime", B({0x00, 0x01, 0x49}));
    auto log = h.sim.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Tick, 5000250u);
    EXPECT_EQ(log[0].Word, "ltime");
    EXPECT_EQ(log[0].Bytes, B({0x00, 0x01, 0x49}));
    EXPECT_EQ(log[0].Reply, B({'Y'}));
    EXPECT_EQ(log[0].Text(), "5000250 ltime [00 01 49] -> [59]");
}

// --- Fault switches ----------------------------------------------------------------------------

namespace {

// A recorder with the minute 10:00 stored, so "rpnt" of (0, 600) has a frame.
struct Recorded : Harness {
    Recorded() {
        sim.ApplySignal(SimSignal::Balanced(220, 1));
        Send("work");
        Advance(60000);
        Normal = Send("rpnt", RpntRequest(0, 600));
    }
    Bytes Normal;
};

}  // namespace

TEST(SimRecorderFaults, ReplyFaults) {
    struct Case {
        const char* word;
        ReplyFault fault;
        std::function<Bytes(const Bytes&)> expect;  // from the normal reply
    };
    const Case cases[] = {
        {"find", {ReplyFaultKind::NoReply}, [](const Bytes&) { return Bytes{}; }},
        {"rinfo", {ReplyFaultKind::Truncate, 47}, [](const Bytes& n) { return Bytes(n.begin(), n.begin() + 47); }},
        {"stop", {ReplyFaultKind::Extra, 2}, [](const Bytes&) { return B({'Y', 0x55, 0x55}); }},
        {"work", {ReplyFaultKind::AnswerN}, [](const Bytes&) { return B({'N'}); }},
        {"rpnt", {ReplyFaultKind::WrongStart}, [](const Bytes& n) { Bytes b = n; b[0] = 0x7F; return b; }},
        {"rpnt", {ReplyFaultKind::BadCrc}, [](const Bytes& n) { Bytes b = n; b[256] ^= 0xFF; return b; }},
        {"rpnt", {ReplyFaultKind::SwapCrc}, [](const Bytes& n) { Bytes b = n; std::swap(b[255], b[256]); return b; }},
        {"rpnt", {ReplyFaultKind::Truncate, 200}, [](const Bytes& n) { return Bytes(n.begin(), n.begin() + 200); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + std::to_string(static_cast<int>(c.fault.Kind)));
        Recorded h;
        Bytes payload = std::string(c.word) == "rpnt" ? RpntRequest(0, 600) : Bytes{};
        Bytes normal = std::string(c.word) == "rpnt" ? h.Normal : h.Send(c.word, payload);
        ASSERT_FALSE(normal.empty());
        SimFaults f;
        f.Replies[c.word] = c.fault;
        h.sim.SetFaults(f);
        EXPECT_EQ(h.Send(c.word, payload), c.expect(normal));
        EXPECT_EQ(h.Send(c.word, payload), c.expect(normal)) << "persistent";
        f.Replies[c.word].OneShot = true;
        h.sim.SetFaults(f);
        EXPECT_EQ(h.Send(c.word, payload), c.expect(normal));
        EXPECT_EQ(h.Send(c.word, payload), normal) << "one-shot";
    }
}

TEST(SimRecorderFaults, LateReplyWaitsOnThePlatformClock) {
    Harness h;
    SimFaults f;
    f.Replies["rtest"] = {ReplyFaultKind::Delay, 700};
    h.sim.SetFaults(f);
    uint64_t before = h.clock.NowMs();
    EXPECT_EQ(h.Send("rtest"), B({0, 0, 0, 0}));
    EXPECT_EQ(h.clock.NowMs() - before, 700u);
}

TEST(SimRecorderFaults, AnswerNStillTakesEffect) {
    Harness h;
    SimFaults f;
    f.Replies["lcnfg"] = {ReplyFaultKind::AnswerN};
    h.sim.SetFaults(f);
    Bytes three = kDefaultConfig;
    three[8] = 0x01;
    EXPECT_EQ(h.Send("lcnfg", three), B({'N'}));
    EXPECT_EQ(h.Send("rinfo")[14], 0x01);
}

TEST(SimRecorderFaults, DeviceState) {
    Harness h;
    SimFaults f;
    f.PasswordSet = true;
    f.SelfTest = {0x00, 0x10, 0x00, 0x41};
    f.IgnoreConfig = true;
    f.DayCount = 8;
    h.sim.SetFaults(f);
    EXPECT_EQ(h.Send("find")[2], 0xFF);
    EXPECT_EQ(h.Send("rtest"), B({0x00, 0x10, 0x00, 0x41}));
    Bytes three = kDefaultConfig;
    three[8] = 0x01;
    EXPECT_EQ(h.Send("lcnfg", three), B({'Y'}));
    Bytes info = h.Send("rinfo");
    EXPECT_EQ(Bytes(info.begin() + 6, info.begin() + 16), kDefaultConfig);
    EXPECT_EQ(info[44], 8);
}

TEST(SimRecorderFaults, ClockSwitches) {
    {
        Harness h;  // the time set is ignored: the clock goes on from 10:00
        SimFaults f;
        f.IgnoreTimeSet = true;
        h.sim.SetFaults(f);
        EXPECT_EQ(h.Send("ltime", B({0x00, 0x01, 0x49})), B({'Y'}));
        EXPECT_EQ(h.Send("rtime"), B({0x07, 0x15, 0x12, 0x24, 0x10, 0x00, 0x00}));
    }
    {
        Harness h;  // minute 2 first seen after second 15
        SimFaults f;
        f.TimeSetShiftSeconds = 31;
        h.sim.SetFaults(f);
        EXPECT_EQ(h.Send("ltime", B({0x00, 0x01, 0x49})), B({'Y'}));
        EXPECT_EQ(h.Send("rtime"), B({0x07, 0x15, 0x12, 0x24, 0x00, 0x02, 0x20}));
    }
    struct IndexCase {
        simrec::MinuteIndexFault fault;
        uint32_t after2Minutes;
    } cases[] = {{simrec::MinuteIndexFault::Stall, 600}, {simrec::MinuteIndexFault::Skip, 604}};
    for (const IndexCase& c : cases) {
        Harness h;
        SimFaults f;
        f.MinuteIndex = c.fault;
        h.sim.SetFaults(f);
        h.Send("work");  // 10:00
        h.Advance(120000);
        EXPECT_EQ(InfoIndex(h), c.after2Minutes);
    }
}

TEST(SimRecorderFaults, BadBcdPatches) {
    Recorded h;
    SimFaults f;
    f.Patches["rinfo"] = {{38, 0xAA}};   // LastFLASHErase day
    f.Patches["rtime"] = {{0, 0x00}};    // weekday 0
    f.Patches["rpnt"] = {{251, 0x24}, {248, 0xAA}};  // hour 24 and an invalid day in DateTime
    h.sim.SetFaults(f);
    EXPECT_EQ(h.Send("rinfo")[38], 0xAA);
    EXPECT_EQ(h.Send("rtime")[0], 0x00);
    Bytes data = FrameData(h.Send("rpnt", RpntRequest(0, 600)));  // the CRC covers the patch
    ASSERT_EQ(data.size(), 254u);
    EXPECT_EQ(data[248], 0xAA);
    EXPECT_EQ(data[251], 0x24);
}

TEST(SimRecorderFaults, RecordContent) {
    Harness h;
    SimFaults f;
    f.FlagsError = 0x2000;
    f.FlagsIncorrect = 0xC000;
    f.RasmIP = std::array<uint16_t, 3>{0, 25, 100};
    f.MissingEventPhases = 0x2;  // B
    f.EventPhaseCode3 = true;    // A
    h.sim.SetFaults(f);
    SimSignal dip = SimSignal::Balanced(220, 1);
    for (int p = SimSignal::Ua; p <= SimSignal::Uc; ++p) {
        dip.Outputs[p].AmplitudeProvalPerenapr = 176;  // 20 %
        dip.Outputs[p].TimeProvalPerenapr = 50;        // 100 ms
    }
    h.sim.ApplySignal(dip);
    h.Send("work");
    h.sim.TriggerProvalPerenapr();
    h.Advance(60000);
    Bytes data = FrameData(h.Send("rpnt", RpntRequest(0, 600)));
    ASSERT_EQ(data.size(), 254u);
    EXPECT_EQ(U16(data, 104), 0x2000);
    EXPECT_EQ(U16(data, 106), 0xC000);
    EXPECT_EQ(U16(data, 98), 0);
    EXPECT_EQ(U16(data, 100), 25);
    EXPECT_EQ(U16(data, 102), 100);
    EXPECT_EQ(U16(data, 38), 1000);  // phase C still in 1 mA units
    EXPECT_EQ(U16(data, 120), 0xC00A);  // A with the phase code 3
    EXPECT_EQ(U16(data, 122), 0x40C8);  // 200 x 0.1 %
    EXPECT_EQ(U16(data, 124), 0x000A);  // C; B's event is missing
    EXPECT_EQ(U16(data, 128), 0);
}

// The bench's coil through each clamp type is the one the shipped default test signals assume,
// so the demo's recorder measures a calibrator's current as the wizard expects it.
TEST(SimRecorderBench, CoilTurnsMatchTheDefaultTestSignals) {
    const char* src = std::getenv("TLV_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    std::ifstream table(std::string(src) + "/data/testsignals/testsignals.txt");
    ASSERT_TRUE(table.is_open());
    const std::map<std::string, uint8_t> types = {{"IPT300", 2}, {"IPT800", 3}, {"IPT3000", 4}, {"IPT5", 5}};
    int checked = 0;
    for (std::string line; std::getline(table, line);) {
        std::istringstream words(line);
        std::string keyword, stem;
        if (!(words >> keyword >> stem) || keyword != "stem") continue;
        const size_t cut = stem.find('_');
        const auto type = types.find(stem.substr(0, cut));
        if (type == types.end()) continue;
        for (std::string option; words >> option;) {
            if (option.rfind("turns=", 0) != 0) continue;
            SCOPED_TRACE(stem);
            EXPECT_EQ(simrec::BenchCoilTurns(type->second), std::stod(option.substr(6)));
            if (type->second == 2) {
                EXPECT_EQ(simrec::BenchCoilTurns(1), std::stod(option.substr(6)));
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, 8);  // the current and angle signals of the four types
    EXPECT_EQ(simrec::BenchCoilTurns(0), 1.0);
}
