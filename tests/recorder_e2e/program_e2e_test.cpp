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
#include <map>
#include <regex>
#include <sstream>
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
#include "tests/wizard/testdir.h"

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

// Runs the program with `args` (a shell word list); its standard output (or, with `errors`, its
// standard error), the other one dropped, and its exit code. One that starts serving is ended
// after 20 s (a watchdog: it exits with 0 then).
std::pair<std::string, int> RunProgram(const std::string& args, bool errors = false) {
    const char* out = std::getenv("TLV_OUT_DIR");
    if (!out) return {"", -1};
    const std::string command = "timeout 20 '" + std::string(out) + "/tlverify-recorder-sim' " + args +
                                (errors ? " 2>&1 >/dev/null" : " 2>/dev/null");
    FILE* p = popen(command.c_str(), "r");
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

namespace {

struct UsageOption {
    std::string name;  // "--fault"
    std::string value;  // its placeholder, "WORD=KIND[:N]"; empty for a switch
    std::string explanation;  // the rest of its lines
};

// The options the usage text names: every line that begins (after its indent) with "-".
std::vector<UsageOption> UsageOptions(const std::string& usage) {
    std::vector<UsageOption> options;
    std::istringstream lines(usage);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find_first_not_of(' ');
        if (at == std::string::npos) continue;
        if (line[at] != '-' || at == 0) {
            if (!options.empty()) options.back().explanation += " " + line.substr(at);
            continue;
        }
        std::istringstream words(line.substr(at));
        UsageOption o;
        words >> o.name;
        if (o.name == "-h,") words >> o.name;  // "-h, --help"
        std::string next;
        const auto rest = words.tellg();
        if (words >> next && (std::isupper(static_cast<unsigned char>(next[0])) || next.find('|') != std::string::npos))
            o.value = next;
        else
            words.seekg(rest);
        std::getline(words, o.explanation);
        options.push_back(o);
    }
    return options;
}

// The items of a list line of the usage, "      WORD: find, stop, ..." (commas and blanks apart).
std::vector<std::string> UsageList(const std::string& usage, const std::string& heading) {
    std::vector<std::string> items;
    const size_t at = usage.find(heading);
    if (at == std::string::npos) return items;
    std::istringstream words(usage.substr(at + heading.size(), usage.find('\n', at) - at - heading.size()));
    for (std::string w; words >> w;) items.push_back(w.back() == ',' ? w.substr(0, w.size() - 1) : w);
    return items;
}

// The reply fault kinds of the usage: the word after "KIND: " and each word below it in that column.
std::vector<std::string> UsageKinds(const std::string& usage) {
    std::vector<std::string> kinds;
    std::istringstream lines(usage);
    size_t column = std::string::npos;
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find_first_not_of(' ');
        if (column == std::string::npos) {
            if (at != std::string::npos && line.compare(at, 6, "KIND: ") == 0) column = at + 6;
            else continue;
        } else if (at == std::string::npos || at < column) {
            break;
        } else if (at > column) {
            continue;  // an explanation's second line
        }
        kinds.push_back(line.substr(column, line.find(' ', column) - column));
    }
    return kinds;
}

}  // namespace

// The usage text names every switch the program takes, and the program takes nothing else: each
// option the usage names starts the recorder with a value of the form the usage gives it, at both
// ends of a range the usage states; the command words and fault kinds it lists each make a reply
// fault; a switch or value off the usage (a misspelt option, a word or kind it does not list, a
// number outside the stated range, an offset beyond a reply) is refused with the reason and the
// usage, exit code 2.
TEST(RecorderProgramE2E, TheUsageNamesEverySwitchItTakesAndItRefusesEveryOther) {
    auto [usage, code] = RunProgram("--help");
    ASSERT_EQ(code, 0);
    const auto options = UsageOptions(usage);
    const auto words = UsageList(usage, "WORD: ");
    const auto kinds = UsageKinds(usage);
    // The recorder's ten command words.
    EXPECT_EQ(words, (std::vector<std::string>{"find", "stop", "lcnfg", "rtest", "clear", "work", "rinfo", "ltime",
                                               "rtime", "rpnt"}));
    ASSERT_FALSE(kinds.empty()) << usage;
    TempDir scratch;
    // A value of each placeholder's form.
    const std::map<std::string, std::vector<std::string>> examples = {
        {"K", {"2"}},           {"PATH", {scratch / "COM7"}}, {"N", {"1"}},    {"V", {"230"}},
        {"A", {"1.5"}},         {"T", {"3"}},                 {"W", {"20"}},   {"SPEC", {"Ib,Ia,Ic,Ua,Ub,Uc"}},
        {"M,D,P,L", {"1,2,3,4"}}, {"S", {"-5"}},              {"MASK", {"5"}}, {"stall|skip", {"stall", "skip"}},
        {"WORD:OFFSET=BYTE", {"rtime:0=0", "rinfo:38=0xAA"}}, {"WORD=KIND[:N]", {}},
    };
    std::vector<std::string> accepted, refused;
    bool help = false;
    for (const UsageOption& o : options) {
        SCOPED_TRACE(o.name);
        if (o.name == "--help") {
            help = true;
            continue;
        }
        if (o.value.empty()) {
            accepted.push_back(o.name);
        } else {
            auto e = examples.find(o.value);
            ASSERT_NE(e, examples.end()) << "no example of " << o.value << " (" << o.name << ")";
            for (const std::string& v : e->second) accepted.push_back(o.name + " " + v);
            // A range "lo..hi" it states: both ends taken, one past either end refused (every
            // field of a comma list alike).
            std::smatch m;
            static const std::regex range("(-?[0-9]+)\\.\\.(-?[0-9]+)");
            if (o.value != "WORD:OFFSET=BYTE" && std::regex_search(o.explanation, m, range)) {
                const long long lo = std::stoll(m[1]), hi = std::stoll(m[2]);
                const auto fields = [&](long long v) {
                    std::string s = std::to_string(v);
                    for (size_t k = 0; k < static_cast<size_t>(std::count(o.value.begin(), o.value.end(), ',')); ++k)
                        s += "," + std::to_string(v);
                    return o.name + " " + s;
                };
                accepted.push_back(fields(lo));
                accepted.push_back(fields(hi));
                refused.push_back(fields(lo - 1));
                refused.push_back(fields(hi + 1));
            }
        }
        // A misspelt option.
        refused.push_back(o.name + "x" + (o.value.empty() ? "" : " 1"));
        refused.push_back(o.name.substr(0, o.name.size() - 1) + (o.value.empty() ? "" : " 1"));
    }
    EXPECT_TRUE(help) << "the usage does not name --help";
    for (const std::string& w : words)
        for (const std::string& k : kinds)  // "late:N" with a number
            accepted.push_back("--fault " + w + "=" + (k.back() == 'N' ? k.substr(0, k.size() - 1) + "250" : k));
    for (const std::string& w : words) accepted.push_back("--patch " + w + ":0=255");
    refused.insert(refused.end(), {
        "--fault finds=noreply", "--fault rinfo=slow", "--fault rinfo", "--patch rinf:0=1",
        "--patch rinfo:48=0",   // the reply has 48 bytes
        "--patch rpnt:254=0",   // 254 data bytes
        "--patch find:0=256", "--minute-index halt", "--wiring Ia,Ib,Ic,Ua,Ub", "--no-such-option",
    });
    for (const std::string& k : kinds) {  // a kind with ":N" takes a number, the others take none
        const bool number = k.size() > 2 && k.compare(k.size() - 2, 2, ":N") == 0;
        refused.push_back("--fault rinfo=" + (number ? k.substr(0, k.size() - 2) : k + ":5"));
    }
    for (const std::string& a : accepted) {
        SCOPED_TRACE(a);
        std::istringstream split(a);
        std::vector<std::string> args;
        for (std::string w; split >> w;) args.push_back(w);
        SimProgram sim(args);
        EXPECT_EQ(sim.SlavePath().rfind("/dev/pts/", 0), 0u) << "not taken";
    }
    for (const std::string& r : refused) {
        SCOPED_TRACE(r);
        auto [text, code] = RunProgram(r, true);
        EXPECT_EQ(code, 2);
        EXPECT_EQ(text.rfind("tlverify-recorder-sim: ", 0), 0u) << text;
        EXPECT_NE(text.find("\nusage: tlverify-recorder-sim "), std::string::npos) << text;
    }
}
