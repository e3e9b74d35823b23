// The recorder's initialisation and the pre-measurement check against the simulated recorder, in
// process on a fake clock: every message of the series, and nothing sent after a failed command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/recorder/simrecorder.h"
#include "tests/recorder_e2e/simport.h"
#include "wizard/mainform.h"
#include "wizard/recorder/exchange.h"
#include "wizard/recorderinit.h"

namespace {

using simrec::ReplyFault;
using simrec::ReplyFaultKind;

// Serial 4321 and the transducers in slots 0 and 2 are exactly what the success test reads back as
// SerialNumber, TransducerType_A 3 and TransducerSerialNumber_C 100003; slot 1 keeps the config's
// default.
simrec::SimRecorderConfig Config() {
    simrec::SimRecorderConfig c;
    c.SerialNumber = 4321;
    c.Transducers[0] = {3, 0, 100001, 1.0};
    c.Transducers[2] = {3, 0, 100003, 1.0};
    return c;
}

// Members are built in declaration order, so the fake clock is installed before the simulator
// exists, and ScopedExchangeTarget, built last, points the exchange code at this SimPort with a
// 5000 timeout. InitRecorder and CheckRecorder therefore talk to this simulator. Destruction runs
// in reverse, so the target goes before the port and the simulator.
struct RecorderInit : ::testing::Test {
    platform::FakeClock clock{5000000, platform::WallTime{2024, 12, 15, 10, 0, 0, 0, 0}};
    platform::ScopedClock scoped{&clock};
    simrec::SimRecorder sim{Config()};
    SimPort port{sim};
    uint32_t timeout = 5000;
    ScopedExchangeTarget target{&port, &timeout};

    // Keeps only the request words from the simulator's log, in order, so each retry of a command
    // shows as one more copy of its word.
    std::vector<std::string> Words() {
        std::vector<std::string> w;
        for (const auto& e : sim.Log())
            if (e.What == simrec::LogEntry::Request) w.push_back(e.Word);
        return w;
    }
    // Adds a NoReply fault for one word on top of the faults already set. A caller that wants a
    // single fault resets first with SetFaults({}).
    void Fault(const std::string& word) {
        simrec::SimFaults f = sim.Faults();
        f.Replies[word] = ReplyFault{ReplyFaultKind::NoReply, 0, false};
        sim.SetFaults(f);
    }
};

// The full series in the order a successful InitRecorder sends it. The success test compares the
// log with it exactly.
const std::vector<std::string> kSeries = {"find", "stop", "lcnfg", "clear", "work", "rinfo", "rtest"};

// Every word up to the failing one, then only the failing one (its retries).
void ExpectStoppedAt(const std::vector<std::string>& words, const std::string& failing) {
    // Each word before the failing one must appear once, at its own position. After that, every
    // logged word must be the failing one. For failing "lcnfg", the log find, stop, lcnfg, lcnfg
    // passes, and find, stop, lcnfg, clear fails at the fourth word.
    size_t i = 0;
    for (; i < kSeries.size() && kSeries[i] != failing; ++i) {
        ASSERT_LT(i, words.size());
        EXPECT_EQ(words[i], kSeries[i]);
    }
    // At least one attempt at the failing word is required, so a series that stopped earlier does
    // not pass.
    ASSERT_LT(i, words.size()) << failing << " never sent";
    for (; i < words.size(); ++i) EXPECT_EQ(words[i], failing) << "sent after the failed " << failing;
}

TEST_F(RecorderInit, ASilentCommandGivesItsMessageAndNothingFollowsIt) {
    struct Case {
        std::string word;
        const char* message;
    };
    // Only a silent find gives RecorderSilentText; silence on any later command gives
    // InitSeriesFailedText.
    const Case cases[] = {{"find", RecorderSilentText},   {"stop", InitSeriesFailedText},  {"lcnfg", InitSeriesFailedText},
                          {"clear", InitSeriesFailedText}, {"work", InitSeriesFailedText},  {"rinfo", InitSeriesFailedText},
                          {"rtest", InitSeriesFailedText}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // Faults and log are reset on each pass, so one case's fault and requests cannot leak into
        // the next case.
        sim.SetFaults({});
        Fault(c.word);
        sim.ClearLog();
        TDeviceRecord device;
        // The preset text shows that a failing InitRecorder overwrites the message.
        std::string message = "unchanged";
        EXPECT_FALSE(InitRecorder(device, 0, message));
        EXPECT_EQ(message, c.message);
        ExpectStoppedAt(Words(), c.word);
    }
}

TEST_F(RecorderInit, ExactTextsOfTheRecorderStates) {
    EXPECT_STREQ(RecorderSilentText,
                 "Регистратор не отвечает.\nПроверьте:\n настройки COM-порта,\n соединение регистратора с компьютером,\n "
                 "готовность регистратора.");
    EXPECT_STREQ(InitSeriesFailedText, "Серия команд инициализации не выполнена.\nПроверьте готовность регистратора.");

    TDeviceRecord device;
    std::string message;
    simrec::SimFaults f;
    // With a password reported, only find is sent; the log still holds just this run, since the
    // fixture is fresh.
    f.PasswordSet = true;
    sim.SetFaults(f);
    EXPECT_FALSE(InitRecorder(device, 0, message));
    EXPECT_EQ(message, "В регистраторе установлен пароль.\nПродолжение работы невозможно.");
    EXPECT_EQ(Words(), std::vector<std::string>{"find"});

    f = {};
    f.SelfTest = {0, 0x10, 0, 0};
    sim.SetFaults(f);
    EXPECT_FALSE(InitRecorder(device, 0, message));
    // The trailing digit tells the mismatch cases apart: 2 for this self-test fault, 1 for the
    // ignored configuration below.
    EXPECT_EQ(message, "Состояние регистратора после инициализации отлично от требуемого.\nПродолжение работы невозможно.2");

    // The recorder keeps its four-wire configuration although three-wire was asked for.
    f = {};
    f.IgnoreConfig = true;
    sim.SetFaults(f);
    EXPECT_FALSE(InitRecorder(device, 1, message));
    EXPECT_EQ(message, "Состояние регистратора после инициализации отлично от требуемого.\nПродолжение работы невозможно.1");
}

// On success the message is left as it was, and the record is filled from the simulator's
// Config().
TEST_F(RecorderInit, SuccessStoresTheSerialNumberAndLeavesTheMessage) {
    TDeviceRecord device;
    std::string message = "before";
    ASSERT_TRUE(InitRecorder(device, 0, message));
    EXPECT_EQ(message, "before");
    EXPECT_EQ(device.SerialNumber, 4321u);
    EXPECT_EQ(device.TransducerType_A, 3);
    EXPECT_EQ(device.TransducerSerialNumber_C, 100003u);
    EXPECT_EQ(Words(), kSeries);
}

TEST_F(RecorderInit, CheckSendsOnlyRinfoBeforeTheEighthDayAndInitialisesFromIt) {
    TDeviceRecord device;
    std::string message;
    ASSERT_TRUE(InitRecorder(device, 0, message));
    // The global record is reset and marked with 77, so any write to it by CheckRecorder would
    // show in the check at the end.
    DeviceRecord = TDeviceRecord{};
    DeviceRecord.SerialNumber = 77;
    struct Case {
        uint8_t dayCount;
        std::vector<std::string> words;
    };
    // With DayCount 7, rinfo alone satisfies the check. With 8, the rinfo is followed by the whole
    // seven-word series, eight requests in all.
    const Case cases[] = {{7, {"rinfo"}}, {8, {"rinfo", "find", "stop", "lcnfg", "clear", "work", "rinfo", "rtest"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.dayCount));
        simrec::SimFaults f;
        f.DayCount = c.dayCount;
        sim.SetFaults(f);
        sim.ClearLog();
        EXPECT_TRUE(CheckRecorder(0, message));
        EXPECT_EQ(Words(), c.words);
    }
    // A differing configuration re-initialises too.
    sim.SetFaults({});
    sim.ClearLog();
    // Configuration 1 differs from the 0 used by the initialisation above, so the check runs the
    // same eight requests as on day 8.
    EXPECT_TRUE(CheckRecorder(1, message));
    EXPECT_EQ(Words().size(), 8u);
    EXPECT_EQ(DeviceRecord.SerialNumber, 77u);  // the check works on a record of its own

    // A silent rinfo fails the check with a not-responding text that lists one item fewer than
    // RecorderSilentText.
    Fault("rinfo");
    message.clear();
    EXPECT_FALSE(CheckRecorder(0, message));
    EXPECT_EQ(message, "Регистратор не отвечает.\nПроверьте:\n соединение регистратора с компьютером,\n готовность регистратора.");
}

// Phase flags mark the slots holding a recognised type, so 0 and 6 leave a phase off. TypesEqual
// compares only the recognised codes, and Usable is Any && TypesEqual. When no phase is on or the
// codes differ, both names are the error names.
TEST(TransducerDecision, TypesPhasesAndNames) {
    struct Case {
        uint8_t a, b, c;
        bool any, equal;
        const char* latin;
        const char* cyrillic;
        bool pa, pb, pc;
    };
    const Case cases[] = {
        {3, 0, 3, true, true, "IPT800", "ИПТ800", true, false, true},
        {1, 2, 0, true, false, "IPTERROR", "ИПТ-ERROR", true, true, false},  // both read ИПТ300, yet differ
        {0, 0, 0, false, false, "IPTERROR", "ИПТ-ERROR", false, false, false},
        {0, 5, 5, true, true, "IPT5", "ИПТ5", false, true, true},
        {4, 4, 4, true, true, "IPT3000", "ИПТ3000", true, true, true},
        {6, 0, 2, true, true, "IPT300", "ИПТ300", false, false, true},  // 6 is no transducer
    };
    for (const Case& c : cases) {
        TInfoRecord r;
        r.TransducerType_A = c.a;
        r.TransducerType_B = c.b;
        r.TransducerType_C = c.c;
        const TransducerDecision d = DecideTransducers(r);
        SCOPED_TRACE(std::to_string(c.a) + std::to_string(c.b) + std::to_string(c.c));
        EXPECT_EQ(d.Any, c.any);
        EXPECT_EQ(d.TypesEqual, c.equal);
        EXPECT_EQ(d.Usable(), c.any && c.equal);
        EXPECT_EQ(d.LatinType, c.latin);
        EXPECT_EQ(d.CyrillicType, c.cyrillic);
        EXPECT_EQ(d.PhaseA, c.pa);
        EXPECT_EQ(d.PhaseB, c.pb);
        EXPECT_EQ(d.PhaseC, c.pc);
    }
}

}  // namespace
