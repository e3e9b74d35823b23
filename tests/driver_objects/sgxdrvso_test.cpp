// The built libsgxdrv.so: its exports resolve by their plain names, nothing else of the driver
// is visible, it runs a calibrator through the simulator, and a host may end with the monitor
// thread still running.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <fstream>
#include <string>
#include <vector>

#include "driver/include/sgxdrv.h"
#include "platform/clock.h"
#include "tests/platform/otherprocess.h"
#include "tests/wizard/testdir.h"

extern char** environ;

extern "C" int SgxdrvRecordSizesInC(void);

TEST(InterfaceHeader, CompilesAsCWithTheSameRecords) {
    EXPECT_EQ(SgxdrvRecordSizesInC(), 28 + 120 + 40 + 16 + 640 + 340 + 8);
}

namespace {

// Every export of the set-up and calibrator families.
const char* const kExports[] = {
    "SG_Initialize",          "SG_Uninitialize",          "SG_GetDriverVersion",
    "SG_GetDriverStatus",     "SG_CloseHandle",           "SG_GetCalibratorsNumber",
    "SG_GetCalibratorHandle", "SG_GetCalibratorInfo",     "SG_SetCalibratorInfo",
    "SG_SetCalibratorComment", "SG_GetLocalAddressesNumber", "SG_GetCalibratorStatus",
    "SG_SendPacketDirect",    "SG_GetCrystalFrequency",   "SG_SetCrystalFrequency",
    "SG_TestCrystalFrequency", "SG_GetUnitType",          "SG_SetUnitType",
    "SG_EnableSignalModeMultiple", "SG_DisableSignalModeMultiple", "SG_Resume",
};

// The library runs a driver of its own, out of reach of the in-process test hooks: poll it,
// pausing through the platform clock, for as long as the test may run.
bool PollUntil(const std::function<bool()>& condition) {
    while (!condition()) platform::Sleep(1);
    return true;
}

// The library's files (a description, the comment store it keeps in the current folder) are in
// the test's own scratch folder, its current folder for the length of the test.
class SharedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        oldCwd_ = std::filesystem::current_path();
        std::filesystem::current_path(scratch_.path);
        lib_ = dlopen(SGXDRV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
    }
    void TearDown() override { std::filesystem::current_path(oldCwd_); }
    template <class F>
    F* Fn(const char* name) {
        return reinterpret_cast<F*>(dlsym(lib_, name));
    }
    void* lib_ = nullptr;
    TempDir scratch_;
    std::filesystem::path oldCwd_;
};

// The functions the driver's C interface declares, by their plain names. SG_GetRangeInfo is
// left out: it is exported under its C++ name only.
std::set<std::string> DeclaredExports() {
    std::ifstream header(SGXDRV_HEADER);
    std::stringstream text;
    text << header.rdbuf();
    const std::string all = text.str();
    const std::regex declaration(R"(SGXDRV_API\s+SG_ResultCode\s+(SG_\w+)\s*\()");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(all.begin(), all.end(), declaration); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1].str());
    names.erase("SG_GetRangeInfo");
    return names;
}

TEST_F(SharedLibrary, ExportsResolveByNameAndNothingElseIsVisible) {
    const std::set<std::string> declared = DeclaredExports();
    ASSERT_FALSE(declared.empty());
    for (const char* name : kExports) {
        EXPECT_NE(dlsym(lib_, name), nullptr) << name;
        EXPECT_TRUE(declared.count(name)) << name << " is not declared by the interface";
    }
    EXPECT_EQ(dlsym(lib_, "SG_GetRangeInfo"), nullptr);  // never under its plain name
    // The dynamic symbol table holds exactly the declared exports and nothing else of the
    // driver, its bridge, its simulator or the platform layer.
    FILE* nm = ::popen(("nm -D --defined-only --format=posix " + std::string(SGXDRV_LIBRARY)).c_str(), "r");
    ASSERT_NE(nm, nullptr);
    char line[4096];
    std::vector<std::string> others;
    std::set<std::string> exported;
    while (std::fgets(line, sizeof line, nm)) {
        const std::string name = std::string(line).substr(0, std::string(line).find(' '));
        if (name.rfind("SG_", 0) == 0) {
            exported.insert(name);
        } else if (name.rfind("_Z15SG_GetRangeInfo", 0) != 0) {
            others.push_back(name);
        }
    }
    EXPECT_EQ(::pclose(nm), 0);
    EXPECT_EQ(exported, declared);
    EXPECT_EQ(declared.size(), 72u);  // with SG_GetRangeInfo, the driver's 73 exports
    EXPECT_NE(dlsym(lib_, "_Z15SG_GetRangeInfojjP13_SG_RangeInfo"), nullptr);
    EXPECT_TRUE(others.empty()) << others.size() << " others, first " << others.front();
}

TEST_F(SharedLibrary, RunsTheSimulatedCalibrator) {
    // A description whose clock runs fast, so the power-on pauses pass at once.
    const std::string desc = scratch_ / "run.sim";
    {
        std::ofstream f(desc);
        f << "device SO0001\ndescription Shared library run\nspeed 10000\n";
    }
    ASSERT_EQ(::setenv("SGXDRV_SIMULATOR", desc.c_str(), 1), 0);

    uint32_t version = 0, state = 7, count = 0;
    EXPECT_EQ(Fn<decltype(SG_GetDriverVersion)>("SG_GetDriverVersion")(&version), 0u);
    EXPECT_EQ(version, 0x00010002u);
    EXPECT_EQ(Fn<decltype(SG_GetCalibratorsNumber)>("SG_GetCalibratorsNumber")(&count), 0x00020002u);
    ASSERT_EQ(Fn<decltype(SG_Initialize)>("SG_Initialize")(), 0u);
    auto status = Fn<decltype(SG_GetDriverStatus)>("SG_GetDriverStatus");
    ASSERT_TRUE(PollUntil([&] { return status(&state) == 0 && state == 2; }));
    EXPECT_EQ(Fn<decltype(SG_GetCalibratorsNumber)>("SG_GetCalibratorsNumber")(&count), 0u);
    EXPECT_EQ(count, 1u);
    SG_Handle h = 0;
    auto handle = Fn<decltype(SG_GetCalibratorHandle)>("SG_GetCalibratorHandle");
    ASSERT_TRUE(PollUntil([&] { return handle(0, &h) == 0; }));
    auto calStatus = Fn<decltype(SG_GetCalibratorStatus)>("SG_GetCalibratorStatus");
    _SG_CalibratorStatus st{};
    ASSERT_TRUE(PollUntil([&] { return calStatus(h, &st) == 0 && st.nStatus == 0x6; })) << st.nStatus;
    // The monitor may still hold the tree for a posted change: a busy word is asked again.
    _SG_CalibratorInfo info{};
    auto getInfo = Fn<decltype(SG_GetCalibratorInfo)>("SG_GetCalibratorInfo");
    uint32_t word = 0;
    ASSERT_TRUE(PollUntil([&] { return (word = getInfo(h, &info)) != 0x000F0001u; }));
    ASSERT_EQ(word, 0u);
    EXPECT_STREQ(info.sSerialNumber, "SO0001");
    EXPECT_STREQ(info.sDescription, "Shared library run");
    EXPECT_EQ(Fn<decltype(SG_Uninitialize)>("SG_Uninitialize")(), 0u);
    EXPECT_EQ(status(&state), 0u);
    EXPECT_EQ(state, 0u);
    ::unsetenv("SGXDRV_SIMULATOR");
}

// A client of the library alone: it binds every export by its name and calls each once, over
// the simulated calibrator, through a whole signal start with a dip, flash and calibration.
TEST_F(SharedLibrary, EveryExportOnceByName) {
    const std::string desc = scratch_ / "all.sim";
    {
        std::ofstream f(desc);
        f << "device SO0002\nspeed 10000\n";
    }
    ASSERT_EQ(::setenv("SGXDRV_SIMULATOR", desc.c_str(), 1), 0);
    std::set<std::string> called;
    // Binds the export by name, calls it (again while the library's monitor is busy) and
    // returns its result word.
#define SO_CALL(name, ...)                                                                  \
    [&] {                                                                                   \
        auto fn = Fn<decltype(name)>(#name);                                                \
        EXPECT_NE(fn, nullptr) << #name;                                                    \
        called.insert(#name);                                                               \
        uint32_t w = 0;                                                                     \
        PollUntil([&] { return (w = fn(__VA_ARGS__)) != 0x000F0001u; });                    \
        return w;                                                                           \
    }()
    uint32_t u = 0, state = 0, n = 0;
    ASSERT_EQ(SO_CALL(SG_Initialize), 0u);
    EXPECT_EQ(SO_CALL(SG_GetDriverVersion, &u), 0u);
    PollUntil([&] { return SO_CALL(SG_GetDriverStatus, &state) == 0 && state == 2; });
    EXPECT_EQ(SO_CALL(SG_GetCalibratorsNumber, &n), 0u);
    EXPECT_EQ(n, 1u);
    SG_Handle h = 0;
    PollUntil([&] { return SO_CALL(SG_GetCalibratorHandle, 0, &h) == 0; });
    _SG_CalibratorStatus st{};
    PollUntil([&] { return SO_CALL(SG_GetCalibratorStatus, h, &st) == 0 && st.nStatus == 0x6; });
    _SG_CalibratorInfo info{};
    EXPECT_EQ(SO_CALL(SG_GetCalibratorInfo, h, &info), 0u);
    EXPECT_EQ(SO_CALL(SG_SetCalibratorComment, h, "bench 2"), 0u);
    EXPECT_EQ(SO_CALL(SG_SetCalibratorInfo, h, &info), 0u);
    EXPECT_EQ(SO_CALL(SG_GetLocalAddressesNumber, h, &u), 0u);
    EXPECT_EQ(SO_CALL(SG_GetCrystalFrequency, h, &u), 0u);
    EXPECT_EQ(SO_CALL(SG_SetCrystalFrequency, h, u), 0u);
    EXPECT_EQ(SO_CALL(SG_TestCrystalFrequency, h, 0), 0u);
    EXPECT_EQ(SO_CALL(SG_GetUnitType, h, 0, &u), 0u);
    EXPECT_EQ(SO_CALL(SG_SetUnitType, h, 0, u), 0u);
    uint8_t state0[] = {0x00, 0x05, 0x00, 0x08, 0x00};  // GET_STATE to local address 0
    uint8_t reply[32] = {};
    uint32_t replyLength = 19;
    EXPECT_EQ(SO_CALL(SG_SendPacketDirect, h, state0, 5, reply, &replyLength, 100), 0u);
    EXPECT_EQ(SO_CALL(SG_GetUnitsNumber, h, &n), 0u);
    EXPECT_EQ(n, 4u);
    SG_Handle units[4] = {}, outs[6] = {};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(SO_CALL(SG_GetUnitHandle, h, i, &units[i]), 0u);
    EXPECT_EQ(SO_CALL(SG_GetUnitLocalAddress, units[3], &u), 0u);
    EXPECT_EQ(u, 5u);
    _SG_UnitInfo ui{};
    EXPECT_EQ(SO_CALL(SG_GetUnitInfo, units[3], &ui), 0u);
    PollUntil([&] { return SO_CALL(SG_GetUnitStatus, units[3], &u) == 0 && (u & SG_SB_INITIALIZATION); });
    EXPECT_EQ(SO_CALL(SG_SetFrequencyMultiple, units[3], 50.0), 0u);
    double d = 0;
    EXPECT_EQ(SO_CALL(SG_GetFrequencyMultiple, units[3], &d), 0u);
    EXPECT_EQ(SO_CALL(SG_GetSignalOutputsNumber, units[3], &n), 0u);
    EXPECT_EQ(n, 3u);
    for (int i = 0; i < 6; ++i) {
        const SG_Handle unit = units[i < 3 ? i : 3];
        PollUntil([&] { return SO_CALL(SG_GetUnitStatus, unit, &u) == 0 && (u & SG_SB_INITIALIZATION); });
        EXPECT_EQ(SO_CALL(SG_GetSignalOutputHandle, unit, i < 3 ? 0 : i - 3, &outs[i]), 0u);
        EXPECT_EQ(SO_CALL(SG_SetAmplitude, outs[i], i < 3 ? 1.0 : 57.735), 0u);
    }
    const SG_Handle o = outs[3];
    EXPECT_EQ(SO_CALL(SG_GetSignalOutputStatus, o, &u), 0u);
    _SG_SignalOutputInfo oi{};
    EXPECT_EQ(SO_CALL(SG_GetSignalOutputInfo, o, &oi), 0u);
    auto rangeInfo = Fn<SG_ResultCode(SG_Handle, uint32_t, _SG_RangeInfo*)>("_Z15SG_GetRangeInfojjP13_SG_RangeInfo");
    ASSERT_NE(rangeInfo, nullptr);
    _SG_RangeInfo ri{};
    uint32_t word = 0;
    PollUntil([&] { return (word = rangeInfo(o, 2, &ri)) != 0x000F0001u; });
    EXPECT_EQ(word, 0u);
    called.insert("SG_GetRangeInfo");
    EXPECT_EQ(ri.nRangeCode, 0xB0u);
    EXPECT_EQ(SO_CALL(SG_SetFrequency, o, 50.0), 0u);
    EXPECT_EQ(SO_CALL(SG_GetFrequency, o, &d), 0u);
    EXPECT_EQ(SO_CALL(SG_SetPeriod, o, 0.02), 0u);
    EXPECT_EQ(SO_CALL(SG_GetPeriod, o, &d), 0u);
    EXPECT_EQ(SO_CALL(SG_SetPhaseAngle, o, 0.0), 0u);
    EXPECT_EQ(SO_CALL(SG_GetPhaseAngle, o, &d), 0u);
    EXPECT_EQ(SO_CALL(SG_SetDutyFactor, o, 0.5), 0u);
    EXPECT_EQ(SO_CALL(SG_GetDutyFactor, o, &d), 0u);
    EXPECT_EQ(SO_CALL(SG_SetOffset, o, 0.0), 0u);
    EXPECT_EQ(SO_CALL(SG_GetOffset, o, &d), 0u);
    EXPECT_EQ(SO_CALL(SG_GetAmplitude, o, &d), 0u);
    EXPECT_EQ(d, 57.735);
    EXPECT_EQ(SO_CALL(SG_SetActiveRange, o, 1), 0u);
    EXPECT_EQ(SO_CALL(SG_GetActiveRange, o, &u), 0u);
    EXPECT_EQ(SO_CALL(SG_SetSignalType, o, 1), 0u);
    EXPECT_EQ(SO_CALL(SG_GetSignalType, o, &u), 0u);
    EXPECT_EQ(SO_CALL(SG_SetReverseMode, o, 0), 0u);
    EXPECT_EQ(SO_CALL(SG_GetReverseMode, o, &u), 0u);
    EXPECT_EQ(SO_CALL(SG_SetEffectiveVoltage, o, 1), 0u);
    EXPECT_EQ(SO_CALL(SG_GetEffectiveVoltage, o, &u), 0u);
    _SG_HarmonicParameters hp{};
    EXPECT_EQ(SO_CALL(SG_GetHarmonicParameters, o, &hp), 0u);
    EXPECT_EQ(SO_CALL(SG_SetHarmonicParameters, o, &hp), 0u);
    EXPECT_EQ(SO_CALL(SG_Assign, outs[4], o), 0u);
    EXPECT_EQ(SO_CALL(SG_SetOpenSignalBank, o, 1), 0u);
    EXPECT_EQ(SO_CALL(SG_GetOpenSignalBank, o, &u), 0u);
    EXPECT_EQ(u, 1u);
    EXPECT_EQ(SO_CALL(SG_GetActiveSignalBank, o, &u), 0u);
    // Bank 1 of the voltage output: a user table of points, written to flash and read back.
    const uint32_t points[] = {0, 512};
    const double values[] = {-20.0, 20.0}, times[] = {0.0, 0.01};
    EXPECT_EQ(SO_CALL(SG_SetSignalType, o, 12), 0u);
    EXPECT_EQ(SO_CALL(SG_SetOutputDataApproximate, o, points, values, 2), 0u);
    EXPECT_EQ(SO_CALL(SG_SetOutputDataApproximate2, o, times, values, 2), 0u);
    EXPECT_EQ(SO_CALL(SG_SetOutputDataApproximateEx, o, 1, points, values, 2), 0u);
    std::vector<double> data(1024);
    std::vector<uint32_t> codes(1024);
    EXPECT_EQ(SO_CALL(SG_GetOutputData, o, data.data(), 1024, &n), 0u);
    EXPECT_EQ(n, 1024u);
    EXPECT_EQ(SO_CALL(SG_GetOutputDataDac, o, codes.data(), 1024, &n), 0u);
    EXPECT_EQ(SO_CALL(SG_WriteSignalToFlash, o, 7), 0u);
    EXPECT_EQ(SO_CALL(SG_ReadSignalFromFlash, o, 2, 7), 0u);
    _SG_CalibrationPoint cp{};
    EXPECT_EQ(SO_CALL(SG_ReadCalibrationPoint, o, 0, 4, &cp), 0u);
    EXPECT_EQ(SO_CALL(SG_WriteCalibrationPoint, o, 0, 4, &cp), 0u);
    EXPECT_EQ(SO_CALL(SG_SetOpenSignalBank, o, 0), 0u);
    // The signal, a switch to bank 1 and back, dips.
    EXPECT_EQ(SO_CALL(SG_EnableSignalModeMultiple, h), 0u);
    PollUntil([&] { return SO_CALL(SG_GetCalibratorStatus, h, &st) == 0 && (st.nStatus & SG_SB_SYNCHRONIZATION); });
    EXPECT_EQ(st.nStatus, 0x6u | SG_SB_DATA | SG_SB_SYNCHRONIZATION);
    EXPECT_EQ(SO_CALL(SG_SetActiveSignalBank, o, 1), 0u);
    EXPECT_EQ(SO_CALL(SG_GetActiveBankMultiple, units[3], &u), 0u);
    EXPECT_EQ(u, 0xFFFFFFFFu);
    EXPECT_EQ(SO_CALL(SG_SetActiveBankMultiple, units[3], 0), 0u);
    EXPECT_EQ(SO_CALL(SG_SetBrownoutMultiple, units[3], 15), 0u);
    EXPECT_EQ(SO_CALL(SG_SetBrownout, o, 3), 0u);
    EXPECT_EQ(SO_CALL(SG_DisableSignalModeMultiple, h), 0u);
    EXPECT_EQ(SO_CALL(SG_Resume, h), 0u);
    EXPECT_EQ(SO_CALL(SG_CloseHandle, outs[5]), 0u);
    EXPECT_EQ(SO_CALL(SG_Uninitialize), 0u);
#undef SO_CALL
    std::set<std::string> all = DeclaredExports();
    all.insert("SG_GetRangeInfo");
    EXPECT_EQ(called, all);
    EXPECT_EQ(called.size(), 73u);
    ::unsetenv("SGXDRV_SIMULATOR");
}

// Runs a host program to its end, with the environment of the test and the variables `extra`
// ("NAME=value", in place of the test's own), in the folder `cwd` (or the test's own); what it
// wrote on stdout is the end's `told`.
testsupport::ChildEnd RunHost(const std::vector<std::string>& args, const std::vector<std::string>& extra,
                 const std::string& cwd = "") {
    testsupport::ChildEnd end;
    const TempDir scratch;  // for its stdout
    std::vector<std::string> env = extra;
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        const std::string name = var.substr(0, var.find('=') + 1);
        bool replaced = false;
        for (const std::string& x : extra) replaced = replaced || x.rfind(name, 0) == 0;
        if (!replaced) env.push_back(var);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore = args;
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = scratch / "out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) return end;
    EXPECT_EQ(::waitpid(pid, &end.status, 0), pid);
    end.told = ReadFile(out);
    return end;
}

// The exit races with the monitor's power-on, so one run proves little: a few do.
TEST(SharedLibraryHost, ReturnsFromMainWithTheMonitorRunning) {
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // Real time: the power-on is under way at the exit.
        const testsupport::ChildEnd end = RunHost({SGXDRV_EXIT_CHILD, SGXDRV_LIBRARY}, {"SGXDRV_SIMULATOR=1"});
        ASSERT_TRUE(end.Finished()) << end.How();
        EXPECT_EQ(end.told.rfind("opened ", 0), 0u) << end.told;
        EXPECT_NE(end.told.find("word 0"), std::string::npos) << end.told;
    }
}

// The host returns from main while the monitor is held at a point of its work, which it finishes
// only after the exit has destroyed the process's static objects: the host still ends with its own
// status, and the monitor did all its work meanwhile.
TEST(DriverHost, EndsWithItsOwnStatusWhateverTheMonitorDoesDuringTheExit) {
    for (const char* moment : {"poweron-pause", "restart-pause", "exchange"}) {
        SCOPED_TRACE(moment);
        const testsupport::ChildEnd end = RunHost({SGXDRV_EXIT_MOMENT_CHILD, moment}, {});
        EXPECT_EQ(end.How(), "ended 23");
        EXPECT_EQ(end.told, "held\nidle\n");
    }
}

// Gives a file the time of a change `seconds` ago, by the real clock.
void ChangedSecondsAgo(const std::string& f, int seconds) {
    const time_t t = ::time(nullptr) - seconds;
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0) << f;
}

// A description's speed runs the host's clock a million times faster; the comment store still
// tells the age of its leftovers by the real instant: the temporary file of another process's save,
// five seconds old, stays, while that of a save killed two minutes ago goes.
TEST(SharedLibraryHost, AFastSimulatorClockAgesNoFileOfTheCommentStore) {
    TempDir dir;
    WriteFile(dir / "fast.sim", "device SO0003\nspeed 1000000\n");
    WriteFile(dir / "sgxdrv.ini", "[calibrators]\r\nSO0003=bench 3\r\n");
    const std::string fresh = dir / "sgxdrv.ini.tmp-Ab12Cd";
    const std::string killed = dir / "sgxdrv.ini.tmp-Zy98Xw";
    WriteFile(fresh, "[calibrators]\r\nSO0003=be");
    WriteFile(killed, "[calibr");
    ChangedSecondsAgo(fresh, 5);
    ChangedSecondsAgo(killed, 120);
    const testsupport::ChildEnd end =
        RunHost({SGXDRV_EXIT_CHILD, SGXDRV_LIBRARY, "info"}, {"SGXDRV_SIMULATOR=" + (dir / "fast.sim")}, dir.path);
    ASSERT_TRUE(end.Finished()) << end.How();
    EXPECT_EQ(end.told, "word 0 comment bench 3\n");
    EXPECT_TRUE(std::filesystem::exists(fresh));
    EXPECT_FALSE(std::filesystem::exists(killed));
}

}  // namespace
