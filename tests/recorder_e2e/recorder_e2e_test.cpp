// The wizard's recorder commands over the real serial component and a pseudo-terminal, against
// the simulated recorder, both on one fast platform clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/qt/messagebox.h"
#include "sim/recorder/ptyrecorder.h"
#include "wizard/recorder/codecs.h"
#include "wizard/recorder/comm.h"
#include "wizard/recorder/commands.h"
#include "wizard/recorder/exchange.h"
#include "tests/recorder_e2e/sequences.h"

using simrec::ReplyFault;
using simrec::ReplyFaultKind;
using simrec::SimFaults;
using simrec::SimSignal;

namespace {

constexpr double kScale = 10;  // the recorder aligns well below 20 times real time

// 2024-12-15, a Sunday.
platform::WallTime Dec15(int h, int m, int s) { return platform::WallTime{2024, 12, 15, h, m, s, 0, 0}; }

simrec::SimRecorderConfig Config() {
    simrec::SimRecorderConfig c;
    c.SerialNumber = 4321;
    c.Transducers[0] = {1, 2, 100001, 1.0};
    c.Transducers[1] = {1, 2, 100002, 1.0};
    c.Transducers[2] = {1, 2, 100003, 1.0};
    return c;
}

// The recorder on its pseudo-terminal and the wizard's port on the slave, sharing a fast clock.
struct Bench : ::testing::Test {
    // Members are built in declaration order and destroyed in reverse, so the fast clock is
    // installed before the simulator, pty and port exist and is removed only after they are gone.
    platform::FastClock clock{kScale, Dec15(10, 0, 0)};
    platform::ScopedClock scoped{&clock};
    platform_qt::ScriptedMessageBoxes boxes;
    // Initialised after `boxes`, so the service swap points at an already constructed object;
    // TearDown puts the previous service back.
    platform_qt::MessageBoxService* prevBoxes = platform_qt::SetMessageBoxService(&boxes);
    simrec::SimRecorder sim{Config()};
    simrec::PtyRecorder pty{sim};
    TComm comm;
    uint32_t timeout = 5000;
    // Per-exchange time-out of 5000 ms; the Delay cases in ReplyFaultsReachTheCommands sit on
    // either side of it (1000 passes, 7000 fails).
    ScopedExchangeTarget target{&comm, &timeout};

    // The pty must be running before Open, since its slave path is the port's device; a failed
    // ASSERT here skips the test body.
    void SetUp() override {
        pty.Start();
        comm.SetDeviceName(pty.SlavePath());
        comm.Open();
        ASSERT_TRUE(comm.Enabled());
    }
    void TearDown() override {
        comm.Close();
        pty.Stop();
        // The message is streamed only when the expectation fails, so front() is reached only on a
        // non-empty list; any error box shown during a test fails it.
        EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Boxes().front().text;
        platform_qt::SetMessageBoxService(prevBoxes);
    }

    // Only request entries are kept, in log order, so replies and other entries never appear among
    // the words.
    std::vector<std::string> Words() {
        std::vector<std::string> w;
        for (const auto& e : sim.Log())
            if (e.What == simrec::LogEntry::Request) w.push_back(e.Word);
        return w;
    }
    // The payload of the last request with this word.
    std::vector<uint8_t> LastPayload(const std::string& word) {
        // Searching from the end makes the latest request with this word win; a word never sent
        // adds a failure and yields an empty payload.
        auto log = sim.Log();
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->What == simrec::LogEntry::Request && it->Word == word) return it->Bytes;
        ADD_FAILURE() << "no " << word;
        return {};
    }

    // The initialisation of the recorder as the COM page does it.
    void Initialise(const TConfigRecord& config, TDeviceRecord& device) { InitialiseRecorder(config, 4321, device); }

    // Waits, polling "rinfo" every 500 ms, until the minute index reaches `index`.
    bool WaitForIndex(uint32_t index, TDeviceRecord& device, uint64_t limitMs) {
        return WaitForMinuteIndex(index, device, limitMs);
    }
};

using RecorderE2E = Bench;

}  // namespace

TEST_F(RecorderE2E, InitialiseAlignAndReadTheLastCompleteMinute) {
    // Expected values are in hundredths: 230 V gives U_1.A 23000, 120 degrees between voltages
    // gives Ph_UU_usr 12000, and the 30 degree lag of Ia gives Ph_UI_usr.A 3000.
    SimSignal s = SimSignal::Balanced(220, 2);
    s.Outputs[SimSignal::Ua].Amplitude = 230;
    s.Outputs[SimSignal::Uc].Amplitude = 210;
    s.Outputs[SimSignal::Ia].Amplitude = 1.5;
    s.Outputs[SimSignal::Ic].Amplitude = 2.5;
    s.Outputs[SimSignal::Ia].PhaseAngle = 330;  // current 30 degrees behind its voltage
    sim.ApplySignal(s);

    TDeviceRecord device;
    TConfigRecord config;
    ASSERT_NO_FATAL_FAILURE(Initialise(config, device));
    EXPECT_EQ(device.Flag_State, 0xFF);
    EXPECT_EQ(device.TransducerSerialNumber_C, 100003u);

    uint32_t second = 99;
    // Starting `second` at 99 shows that a successful alignment writes it, and the check requires
    // a value of at most 15.
    ASSERT_TRUE(time_optimization(10, 15, second));
    EXPECT_LE(second, 15u);
    ASSERT_TRUE(Command_rinfo(device));
    const uint32_t first = device.DayCount * 1440u + device.MinuteCount;
    EXPECT_EQ(first, 2u);  // 00:02 of day 0
    ASSERT_TRUE(WaitForIndex(first + 1, device, 75000));

    TPointRecord record;
    ASSERT_TRUE(Command_rpnt(device.DayCount, device.MinuteCount, record));
    EXPECT_EQ(record.U_1.A, 23000);
    EXPECT_EQ(record.U_1.B, 22000);
    EXPECT_EQ(record.U_1.C, 21000);
    EXPECT_EQ(record.F_usr_1, 5000);
    EXPECT_EQ(record.I_1.A, 1500);  // Rasm_I_P 100: 1 mA per unit
    EXPECT_EQ(record.I_1.B, 2000);
    EXPECT_EQ(record.I_1.C, 2500);
    EXPECT_EQ(record.Rasm_I_P.A, 100);
    EXPECT_EQ(record.Ph_UU_usr.A, 12000);
    EXPECT_EQ(record.Ph_UU_usr.B, 12000);
    EXPECT_EQ(record.Ph_UU_usr.C, 12000);
    EXPECT_EQ(record.Ph_UI_usr.A, 3000);
    EXPECT_EQ(record.Ph_UI_usr.B, 0);
    EXPECT_EQ(record.Flags_error, 0);
    EXPECT_EQ(record.Flags_incorrect, 0);
    EXPECT_EQ(record.DateTime.day, 15);
    EXPECT_EQ(record.DateTime.month, 12);
    EXPECT_EQ(record.DateTime.year, 24);
    EXPECT_EQ(record.DateTime.hour, 0);
    EXPECT_EQ(record.DateTime.minute, 2);
    EXPECT_EQ(record.DateTime.second, 0);

    // What went over the line, in order.
    std::vector<std::string> words = Words();
    // The sequence the initialisation and clock alignment send, in order; at least two more words
    // must follow it, the rinfo reads and the final rpnt.
    const std::vector<std::string> init = {"find", "stop", "lcnfg", "clear", "work", "rinfo", "rtest", "stop", "ltime", "work", "rtime"};
    ASSERT_GE(words.size(), init.size() + 2);
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + static_cast<long>(init.size())), init);
    EXPECT_EQ(words.back(), "rpnt");
    EXPECT_EQ(LastPayload("lcnfg"), (std::vector<uint8_t>{0x55, 0xF0, 0x4D, 0x58, 0x5E, 0x88, 0x13, 0x88, 0x00, 0x00}));
    EXPECT_EQ(LastPayload("ltime"), (std::vector<uint8_t>{0x00, 0x01, 0x49}));
    EXPECT_EQ(LastPayload("rpnt"), (std::vector<uint8_t>{0x00, 0x00, 0x02}));
    // Any log entry that is not a request fails the test and prints its text.
    for (const auto& e : sim.Log()) EXPECT_EQ(e.What, simrec::LogEntry::Request) << e.Text();
}

TEST_F(RecorderE2E, DipsOfTheMeasuredMinuteArriveAsEvents) {
    SimSignal s = SimSignal::Balanced(220, 0);
    for (int p = SimSignal::Ua; p <= SimSignal::Uc; ++p) {
        // 110 of 220 is the 50 % depth that Depth 500 (x 0.1 %) reports, and Time 50 (x 10 ms) is
        // the 500 ms duration.
        s.Outputs[p].AmplitudeProvalPerenapr = 110;  // 50 % deep
        s.Outputs[p].TimeProvalPerenapr = 250;       // 500 ms at 50 Hz
    }
    sim.ApplySignal(s);
    TDeviceRecord device;
    ASSERT_NO_FATAL_FAILURE(Initialise(TConfigRecord{}, device));
    uint32_t second = 99;
    ASSERT_TRUE(time_optimization(10, 15, second));
    ASSERT_TRUE(Command_rinfo(device));
    const uint32_t first = device.DayCount * 1440u + device.MinuteCount;
    // On the fast clock this is about 2 s of real time; the trigger then falls inside the minute
    // that is read once the index reaches first + 1.
    platform::Sleep(20000);  // into the measured minute, as the start wait does
    sim.TriggerProvalPerenapr();
    ASSERT_TRUE(WaitForIndex(first + 1, device, 75000));
    TPointRecord record;
    ASSERT_TRUE(Command_rpnt(device.DayCount, device.MinuteCount, record));
    // Events come in the order A, B, C, with phase codes 2, 1, 0; a Type of 0 in the fourth entry
    // shows that only three were stored.
    const uint8_t phases[3] = {2, 1, 0};  // A, B, C
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TEventEntry& e = record.Buf_osob_sob.Entries[i];
        EXPECT_EQ(e.Phase, phases[i]);
        EXPECT_EQ(e.Time, 50);    // x 10 ms
        EXPECT_EQ(e.Type, 1);     // dip
        EXPECT_EQ(e.Depth, 500);  // x 0.1 %
    }
    EXPECT_EQ(record.Buf_osob_sob.Entries[3].Type, 0);
}

TEST_F(RecorderE2E, ReplyFaultsReachTheCommands) {
    // A stored minute to read: 10:00:59, recording, then past the boundary.
    sim.SetClockTime(Dec15(10, 0, 59));
    ASSERT_TRUE(Command_work());
    platform::Sleep(2000);
    TDeviceRecord device;
    ASSERT_TRUE(Command_rinfo(device));
    ASSERT_EQ(device.MinuteCount, 601);

    struct Case {
        const char* word;
        ReplyFault fault;
        bool result;
    } cases[] = {
        {"find", {ReplyFaultKind::NoReply}, false},
        {"rinfo", {ReplyFaultKind::Truncate, 47}, false},
        {"rpnt", {ReplyFaultKind::WrongStart}, false},
        {"rpnt", {ReplyFaultKind::SwapCrc}, false},
        {"rpnt", {ReplyFaultKind::BadCrc}, false},
        {"rtest", {ReplyFaultKind::Delay, 7000}, false},  // later than the 5000 ms time-out
        {"rtest", {ReplyFaultKind::Delay, 1000}, true},
        {"stop", {ReplyFaultKind::Extra, 3}, true},       // the extra bytes are purged later
        {"clear", {ReplyFaultKind::AnswerN}, true},
    };
    // Each case faults one reply to one word, checks the command's result, then checks that a
    // following rinfo succeeds, so a fault never leaks into the next exchange.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + std::to_string(static_cast<int>(c.fault.Kind)));
        SimFaults f;
        f.Replies[c.word] = c.fault;
        // Marked one-shot, so the fault applies to a single reply and the rinfo that follows sees
        // a clean one.
        f.Replies[c.word].OneShot = true;
        sim.SetFaults(f);
        std::string w = c.word;
        bool ok = false;
        TFindRecord find;
        TDeviceRecord info;
        TPointRecord record;
        bool passed = false;
        if (w == "find") ok = Command_find(find);
        if (w == "rinfo") ok = Command_rinfo(info);
        if (w == "rpnt") ok = Command_rpnt(device.DayCount, device.MinuteCount, record);
        if (w == "rtest") ok = Command_rtest(passed);
        if (w == "stop") ok = Command_stop();
        if (w == "clear") ok = Command_clear();
        EXPECT_EQ(ok, c.result);
        if (c.fault.Kind == ReplyFaultKind::Delay) platform::Sleep(c.fault.Value);  // let a late reply land
        if (w == "clear") {  // clear erased the minute; record one again
            ASSERT_TRUE(Command_work());
            // Setting the clock back to 10:00:59 records minute 601 again, so the final rpnt after
            // the loop can still read the day and minute taken before it.
            sim.SetClockTime(Dec15(10, 0, 59));
            platform::Sleep(2000);
        }
        // The next exchange is clean again.
        TDeviceRecord after;
        EXPECT_TRUE(Command_rinfo(after));
    }
    TPointRecord record;
    // After every case the stored minute must still be readable with the indices read before the
    // loop.
    EXPECT_TRUE(Command_rpnt(device.DayCount, device.MinuteCount, record));
}

TEST_F(RecorderE2E, ClockAlignmentFailures) {
    {
        SCOPED_TRACE("minute 2 first seen at second 20");
        SimFaults f;
        // With this shift, alignment fails, and the second it reports must lie from 20 up to but
        // not including 30.
        f.TimeSetShiftSeconds = 31;
        sim.SetFaults(f);
        uint32_t second = 0;
        EXPECT_FALSE(time_optimization(10, 15, second));
        EXPECT_GE(second, 20u);
        EXPECT_LT(second, 30u);
    }
    {
        SCOPED_TRACE("time set ignored: the deadline ends the wait");
        // Resetting the clock and clearing the log means only this attempt's rtime polls are
        // counted.
        sim.SetClockTime(Dec15(10, 0, 0));
        sim.ClearLog();
        SimFaults f;
        f.IgnoreTimeSet = true;
        sim.SetFaults(f);
        uint32_t second = 77;
        EXPECT_FALSE(time_optimization(10, 15, second));
        // A failed wait leaves `second` untouched at 77.
        EXPECT_EQ(second, 77u);
        size_t polls = 0;
        for (const auto& w : Words()) polls += w == "rtime";
        EXPECT_GT(polls, 1u);  // it kept polling until its deadline
    }
    {
        SCOPED_TRACE("weekday 0");
        SimFaults f;
        // Byte 0 of every rtime reply is patched to 0, which makes decoding throw instead of
        // returning false.
        f.Patches["rtime"] = {{0, 0x00}};
        sim.SetFaults(f);
        uint32_t second = 0;
        EXPECT_THROW(time_optimization(10, 15, second), TReceiveDataException);
    }
}

TEST_F(RecorderE2E, DeviceStateSeenByTheInitialisation) {
    SimFaults f;
    f.PasswordSet = true;
    f.SelfTest = {0x00, 0x10, 0x00, 0x00};
    f.IgnoreConfig = true;
    sim.SetFaults(f);
    ASSERT_NO_FATAL_FAILURE(ExpectRefusingRecorder());

    // `f` keeps the earlier faults and adds a patch at offset 38 of the rinfo reply; fields
    // decoded before that offset stay filled in `partial` when the exception is thrown.
    f.Patches["rinfo"] = {{38, 0xAA}};  // LastFLASHErase
    sim.SetFaults(f);
    TDeviceRecord partial;
    EXPECT_THROW(Command_rinfo(partial), TReceiveDataException);
    EXPECT_EQ(partial.LastWorkStart.year, 24);  // decoded before the bad byte
}
