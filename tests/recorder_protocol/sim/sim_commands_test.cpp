// The command procedures against the simulated recorder, in process and on a fake clock: the
// recorder's encoders are written apart from the wizard's decoders, so an offset slip on either
// side shows here.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "sim/recorder/simrecorder.h"
#include "wizard/recorder/commands.h"
#include "wizard/recorder/exchange.h"
#include "tests/recorder_e2e/sequences.h"
#include "tests/recorder_e2e/simport.h"

namespace {

// Fixture with a fake clock installed as the platform clock and a simulated recorder with serial
// 4242 and transducers on phases A and C. It also holds a port into that recorder and an exchange
// target using the port with a 5000 timeout. Members are built in declaration order, so the scoped
// clock is installed before the recorder, the port and the target are created.
class SimCommands : public ::testing::Test {
protected:
    platform::FakeClock clock{5000000, platform::WallTime{2024, 12, 15, 10, 0, 0, 0, 0}};
    platform::ScopedClock scoped{&clock};
    // Config() is static so that it can be called in this member initialiser, before the object is
    // fully built.
    simrec::SimRecorder sim{Config()};
    SimPort port{sim};
    uint32_t timeout = 5000;
    ScopedExchangeTarget target{&port, &timeout};

    static simrec::SimRecorderConfig Config() {
        simrec::SimRecorderConfig c;
        c.SerialNumber = 4242;
        c.Transducers[0] = simrec::SimTransducer{3, 2, 100000, 1.0};
        c.Transducers[2] = simrec::SimTransducer{1, 1, 0xFEDCBA, 1.0};
        return c;
    }

    // The absolute minute index: DayCount 1 with MinuteCount 5 gives 1445.
    static uint32_t Index(const TInfoRecord& r) { return r.DayCount * 1440u + r.MinuteCount; }
};

// Runs initialisation with serial 4242 and a three-wire configuration. It checks the device record
// against the simulator's transducers; phase B has none and reports type 0.
TEST_F(SimCommands, InitialiseAlignTheClockAndReadTheLastMinute) {
    TConfigRecord config;
    config.Flag_ConnectionType = 1;
    TDeviceRecord device;
    ASSERT_NO_FATAL_FAILURE(InitialiseRecorder(config, 4242, device));
    EXPECT_EQ(device.SerialNumber, 4242u);
    EXPECT_TRUE(ConfigMatches(device, config));
    EXPECT_EQ(device.Flag_State, 255);
    EXPECT_EQ(device.TransducerType_A, 3);
    EXPECT_EQ(device.TransducerSerialNumber_A, 100000u);
    EXPECT_EQ(device.TransducerType_B, 0);
    EXPECT_EQ(device.TransducerSerialNumber_C, 0xFEDCBAu);

    sim.ApplySignal(simrec::SimSignal::Balanced(220.0, 5.0));
    uint32_t second = 99;
    ASSERT_TRUE(time_optimization(10, 15, second));
    EXPECT_LE(second, 15u);

    TInfoRecord info;
    ASSERT_TRUE(Command_rinfo(info));
    const uint32_t first = Index(info);
    EXPECT_EQ(info.MinuteCount % 1440, 2);  // 00:02
    // The next index must be reached exactly, so one minute passes between the two rinfo readings.
    ASSERT_TRUE(WaitForMinuteIndex(first + 1, info, 100000));
    ASSERT_EQ(Index(info), first + 1);

    TPointRecord record;
    // The minute just reached is read by its day and minute count. The balanced 220 signal shows
    // as 22000 in each phase of U_1, the scale at which the device page prints 22000 as 220 В.
    ASSERT_TRUE(Command_rpnt(info.DayCount, info.MinuteCount, record));
    EXPECT_EQ(record.DateTime.hour, 0);
    EXPECT_EQ(record.DateTime.minute, 2);
    EXPECT_EQ(record.Flags_error, 0);
    EXPECT_EQ(record.Flags_incorrect, 0);
    EXPECT_EQ(record.U_1.A, 22000);
    EXPECT_EQ(record.U_1.B, 22000);
    EXPECT_EQ(record.U_1.C, 22000);
    EXPECT_EQ(record.F_usr_1, 5000);
}

// Injected faults: the configuration is ignored, rpnt gets a bad CRC, find gets a reply cut to 2
// bytes, clear answers 'N', and the self-test reports 0x10 in its second byte. Find fails, clear
// still succeeds, the configuration read back differs and the self-test fails.
TEST_F(SimCommands, FaultsOfTheRecorderReachTheProcedures) {
    simrec::SimFaults faults;
    faults.IgnoreConfig = true;
    faults.Replies["rpnt"] = simrec::ReplyFault{simrec::ReplyFaultKind::BadCrc, 0, false};
    faults.Replies["find"] = simrec::ReplyFault{simrec::ReplyFaultKind::Truncate, 2, false};
    faults.Replies["clear"] = simrec::ReplyFault{simrec::ReplyFaultKind::AnswerN, 0, false};
    faults.SelfTest = {0, 0x10, 0, 0};
    sim.SetFaults(faults);

    TFindRecord find;
    EXPECT_FALSE(Command_find(find));
    EXPECT_TRUE(Command_stop());
    TConfigRecord config;
    config.Fnom = 6000;
    EXPECT_TRUE(Command_lcnfg(config));
    EXPECT_TRUE(Command_clear());  // 'N' is still an answer
    EXPECT_TRUE(Command_work());
    TDeviceRecord device;
    ASSERT_TRUE(Command_rinfo(device));
    EXPECT_FALSE(ConfigMatches(device, config));  // read back, the ignored configuration shows
    bool passed = true;
    ASSERT_TRUE(Command_rtest(passed));
    EXPECT_FALSE(passed);

    // Sleeping 61 seconds on the fake clock lets more than a minute pass before the index is read.
    platform::Sleep(61000);
    TInfoRecord info;
    ASSERT_TRUE(Command_rinfo(info));
    TPointRecord record;
    const uint64_t before = platform::TickCount();
    EXPECT_FALSE(Command_rpnt(info.DayCount, info.MinuteCount, record));
    // The block came, whole, and was refused for its CRC at once, not at the deadline.
    const std::vector<simrec::LogEntry> log = sim.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().Word, "rpnt");
    EXPECT_TRUE(log.back().Replied);
    // 257 bytes are the start byte, the 254 data bytes and the two CRC bytes. With the clock
    // unchanged, this shows rpnt returned without waiting for its timeout.
    EXPECT_EQ(log.back().Reply.size(), 257u);
    EXPECT_EQ(platform::TickCount(), before);
}

}  // namespace
