// The wizard's recorder commands over the real serial component against the program
// tlverify-recorder-sim, started as its own process on a pseudo-terminal with a clock ten times
// faster than real time; the wizard side runs on a clock of the same speed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/qt/messagebox.h"
#include "wizard/recorder/comm.h"
#include "wizard/recorder/commands.h"
#include "wizard/recorder/exchange.h"
#include "wizard/recorder/texts.h"
#include "tests/recorder_e2e/sequences.h"
#include "tests/recorder_support/simprogram.h"

namespace {

using recorder_test::SimProgram;

uint32_t Index(const TInfoRecord& r) { return r.DayCount * 1440u + r.MinuteCount; }

// The wizard's port on the program's slave, both on clocks ten times faster than real time.
struct ProgramBench {
    explicit ProgramBench(const std::vector<std::string>& options) : sim(options) {
        if (sim.SlavePath().rfind("/dev/pts/", 0) != 0) return;
        comm.SetDeviceName(sim.SlavePath());
        comm.Open();
    }
    ~ProgramBench() {
        comm.Close();
        EXPECT_TRUE(boxes.Boxes().empty());
        platform_qt::SetMessageBoxService(prevBoxes);
    }
    platform::FastClock clock{10};
    platform::ScopedClock scoped{&clock};
    platform_qt::ScriptedMessageBoxes boxes;
    platform_qt::MessageBoxService* prevBoxes = platform_qt::SetMessageBoxService(&boxes);
    SimProgram sim;
    TComm comm;
    uint32_t timeout = 5000;
    ScopedExchangeTarget target{&comm, &timeout};
};

}  // namespace

TEST(RecorderProgramE2E, InitialiseAlignAndReadTheLastCompleteMinute) {
    ProgramBench bench({"--volts", "230", "--amperes", "5", "--transducer", "3"});
    ASSERT_TRUE(bench.comm.Enabled()) << bench.sim.SlavePath();

    // The initialisation of the COM page, for the three-wire scheme.
    TConfigRecord config;
    config.Flag_ConnectionType = 1;
    TDeviceRecord device;
    ASSERT_NO_FATAL_FAILURE(InitialiseRecorder(config, 4321, device));
    EXPECT_EQ(device.Flag_State, 255);
    EXPECT_EQ(DeviceInfoText(device, ','),
              "Регистратор\n"
              "   Заводской номер: 4321\n"
              "   Номинальное напряжение: 220 В\n"
              "   Напряжение провала: 198 В\n"
              "   Напряжение перенапряжения: 242 В\n"
              "   Частота: 50 Гц\n"
              "\n"
              "Измерительные преобразователи тока\n"
              "   Фаза A\n"
              "      Заводской номер: 100001\n"
              "      Тип клещей: ИПТ800\n"
              "   Фаза B\n"
              "      Заводской номер: 100002\n"
              "      Тип клещей: ИПТ800\n"
              "   Фаза C\n"
              "      Заводской номер: 100003\n"
              "      Тип клещей: ИПТ800\n");

    // The clock alignment and the minute that follows it.
    uint32_t second = 99;
    ASSERT_TRUE(time_optimization(10, 15, second));
    EXPECT_LE(second, 15u);
    TInfoRecord info;
    ASSERT_TRUE(Command_rinfo(info));
    const uint32_t first = Index(info);
    EXPECT_EQ(first % 1440, 2u);  // 00:02
    ASSERT_TRUE(WaitForMinuteIndex(first + 1, info, 75000));

    TPointRecord record;
    ASSERT_TRUE(Command_rpnt(info.DayCount, info.MinuteCount, record));
    const std::string text = PointRecordText(record);
    EXPECT_NE(text.find("U_1=A=23000 B=23000 C=23000 \n"), std::string::npos) << text;
    EXPECT_NE(text.find("U_lin_1=A=39837 B=39837 C=39837 \n"), std::string::npos) << text;  // 230 V x sqrt 3
    EXPECT_NE(text.find("I_1=A=5000 B=5000 C=5000 \n"), std::string::npos) << text;
    EXPECT_NE(text.find("F_usr_1=5000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Flags_error=0\nFlags_incorrect=0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DateTime="), std::string::npos);
    EXPECT_EQ(record.DateTime.hour, 0);
    EXPECT_EQ(record.DateTime.minute, 2);
    EXPECT_EQ(record.DateTime.second, 0);
}

TEST(RecorderProgramE2E, FaultSwitchesReachTheCommands) {
    ProgramBench bench({"--password", "--selftest", "0,16,0,0", "--ignore-config", "--fault", "clear=noreply",
                        "--fault", "work=n", "--patch", "rtime:0=0"});
    ASSERT_TRUE(bench.comm.Enabled()) << bench.sim.SlavePath();
    ASSERT_NO_FATAL_FAILURE(ExpectRefusingRecorder());
    EXPECT_FALSE(Command_clear());
    EXPECT_TRUE(Command_work());  // an 'N' is an answer
    uint32_t second = 0;
    EXPECT_THROW(time_optimization(10, 15, second), TReceiveDataException);  // weekday 0
}

namespace {

// Runs the program with `args` (a shell word list), standard error dropped; its standard output
// and exit code.
std::pair<std::string, int> RunProgram(const std::string& args) {
    const char* out = std::getenv("TLV_OUT_DIR");
    if (!out) return {"", -1};
    FILE* p = popen(("'" + std::string(out) + "/tlverify-recorder-sim' " + args + " 2>/dev/null").c_str(), "r");
    if (!p) return {"", -1};
    std::string text;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int status = pclose(p);
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

TEST(RecorderProgramE2E, HelpPrintsTheUsageAndSucceeds) {
    for (const char* option : {"--help", "-h", "--fast 3 --help"}) {
        SCOPED_TRACE(option);
        auto [text, code] = RunProgram(option);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(text.rfind("usage: tlverify-recorder-sim ", 0), 0u) << text;
        EXPECT_NE(text.find("--fault WORD=KIND[:N]"), std::string::npos);
    }
    auto [text, code] = RunProgram("--no-such-option");
    EXPECT_EQ(code, 2);
    EXPECT_EQ(text, "");  // the usage of a mistake goes to standard error
}

// Someone who reads --help to pick a fault learns every command word and what each fault switch
// and each reply fault kind does: each item begins a line and is followed by words that explain it.
TEST(RecorderProgramE2E, TheUsageExplainsEveryFaultSwitchAndValue) {
    auto [text, code] = RunProgram("--help");
    ASSERT_EQ(code, 0);
    const size_t words = text.find("\n      WORD:");
    ASSERT_NE(words, std::string::npos) << text;
    const std::string wordLine = text.substr(words, text.find('\n', words + 1) - words);
    for (const char* w : {"find", "stop", "lcnfg", "rtest", "clear", "work", "rinfo", "ltime", "rtime", "rpnt"})
        EXPECT_NE(wordLine.find(std::string(" ") + w), std::string::npos) << w << " missing in" << wordLine;
    const char* items[] = {"--fault WORD=KIND[:N]", "noreply", "late:N", "short:N", "long:N", "start", "crc",
                           "swapcrc", "n", "--password", "--selftest M,D,P,L", "--ignore-config", "--ignore-time",
                           "--time-shift S", "--minute-index stall|skip", "--daycount N", "--patch WORD:OFFSET=BYTE",
                           "--flags-error N", "--flags-incorrect N", "--rasm N", "--missing-events MASK",
                           "--phase-code-3"};
    // Where each item begins a line (after the indent and, for the first kind, "KIND:").
    std::vector<std::pair<size_t, std::string>> starts;
    for (const std::string item : items) {
        size_t at = std::string::npos;
        for (size_t p = text.find(item); p != std::string::npos; p = text.find(item, p + 1)) {
            const char after = p + item.size() < text.size() ? text[p + item.size()] : '\n';
            size_t b = text.find_last_not_of(' ', p - 1);
            if ((after == ' ' || after == '\n') &&
                (b == std::string::npos || text[b] == '\n' || text.compare(b - 4, 5, "KIND:") == 0)) {
                at = p;
                break;
            }
        }
        EXPECT_NE(at, std::string::npos) << "no line begins with " << item << " in\n" << text;
        if (at != std::string::npos) starts.push_back({at, item});
    }
    std::sort(starts.begin(), starts.end());
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t from = starts[i].first + starts[i].second.size();
        const size_t to = i + 1 < starts.size() ? starts[i + 1].first : text.size();
        std::string explanation = text.substr(from, to - from);
        int n = 0;  // words of three letters or more
        for (size_t k = 0, run = 0; k <= explanation.size(); ++k) {
            const bool letter = k < explanation.size() && std::isalpha(static_cast<unsigned char>(explanation[k]));
            if (letter) ++run;
            else {
                n += run >= 3;
                run = 0;
            }
        }
        EXPECT_GE(n, 3) << starts[i].second << " is not explained:" << explanation;
    }
}
