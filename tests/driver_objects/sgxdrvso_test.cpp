// The built libsgxdrv.so: its exports resolve by their plain names, nothing else of the driver
// is visible, it runs a calibrator through the simulator, and a host may end with the monitor
// thread still running.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

extern char** environ;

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

class SharedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        lib_ = dlopen(SGXDRV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
    }
    template <class F>
    F* Fn(const char* name) {
        return reinterpret_cast<F*>(dlsym(lib_, name));
    }
    void* lib_ = nullptr;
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
    EXPECT_TRUE(others.empty()) << others.size() << " others, first " << others.front();
}

TEST_F(SharedLibrary, RunsTheSimulatedCalibrator) {
    // A description whose clock runs fast, so the power-on pauses pass at once.
    const std::string desc = "/tmp/sgx-so-" + std::to_string(::getpid()) + ".sim";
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
    _SG_CalibratorInfo info{};
    ASSERT_EQ(Fn<decltype(SG_GetCalibratorInfo)>("SG_GetCalibratorInfo")(h, &info), 0u);
    EXPECT_STREQ(info.sSerialNumber, "SO0001");
    EXPECT_STREQ(info.sDescription, "Shared library run");
    EXPECT_EQ(Fn<decltype(SG_Uninitialize)>("SG_Uninitialize")(), 0u);
    EXPECT_EQ(status(&state), 0u);
    EXPECT_EQ(state, 0u);
    ::unsetenv("SGXDRV_SIMULATOR");
    std::filesystem::remove(desc);
}

TEST(SharedLibraryHost, ReturnsFromMainWithTheMonitorRunning) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.emplace_back("SGXDRV_SIMULATOR=1");  // real time: the power-on is under way at the exit
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = "/tmp/sgx-exit-" + std::to_string(::getpid()) + ".out";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string child = SGXDRV_EXIT_CHILD, lib = SGXDRV_LIBRARY;
    char* argv[] = {child.data(), lib.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, child.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    std::ifstream f(out);
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(line.rfind("opened ", 0), 0u) << line;
    EXPECT_NE(line.find("word 0"), std::string::npos) << line;
    std::filesystem::remove(out);
}

}  // namespace
