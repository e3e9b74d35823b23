#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/dynlib.h"
#include "platform/exception.h"
#include "tests/calibrator/calibratorfixture.h"
#include "tests/wizard/testdir.h"
#include "wizard/calibrator/drivercall.h"
#include "wizard/calibrator/tsgxdrv.h"

using namespace caltest;
namespace fs = std::filesystem;

namespace {

const std::string kPrefix = "Автоматизированная поверка невозможна.\nПричина:\n ";
const std::string kNotLoaded = kPrefix + "Не могу загрузить SGXDRV.dll.";
const std::string kMissing = kPrefix + "SG_-функция не найдена в SGXDRV.dll.";
const std::string kRule = "GetProcAddress===================================";
const std::string kEnd = "===================================";

std::string StubPath(const std::string& variant) { return std::string(std::getenv("TLV_STUB_DIR")) + "/" + variant + "/libsgxdrv.so"; }
std::string RealDriverPath() { return std::string(std::getenv("TLV_OUT_DIR")) + "/libsgxdrv.so"; }

// The real loader, with a log of every look-up and a switch that makes releasing fail.
class RecordingLibrary : public platform::DynamicLibrary {
public:
    std::vector<std::string> loads, lookups;
    int frees = 0;
    bool failFree = false;
    void* Load(const std::string& path) override {
        loads.push_back(path);
        return DynamicLibrary::Load(path);
    }
    void* Symbol(void* h, const char* name) override {
        lookups.push_back(name);
        return DynamicLibrary::Symbol(h, name);
    }
    bool Free(void* h) override {
        ++frees;
        if (failFree) return false;
        return DynamicLibrary::Free(h);
    }
};

// Every pointer of the table by its number, 1..58.
std::vector<void*> Table() {
    std::vector<void*> t;
#define TABLE_POINTER(number, name, bound) t.push_back(reinterpret_cast<void*>(drv::name));
    SGXDRV_FUNCTIONS(TABLE_POINTER)
#undef TABLE_POINTER
    return t;
}

std::vector<std::string> Names() {
    std::vector<std::string> n;
#define TABLE_NAME(number, name, bound) n.push_back(#name);
    SGXDRV_FUNCTIONS(TABLE_NAME)
#undef TABLE_NAME
    return n;
}

class Binding : public testing::Test {
protected:
    Binding() : prev_(platform::SetDynamicLibrary(&lib)) { ClearDriverTable(); }
    ~Binding() override {
        if (hDriverModule) platform::DynamicLibrary().Free(hDriverModule);
        ClearDriverTable();
        SetDriverLibraryPath("");
        platform::SetDynamicLibrary(prev_);
    }
    // The lines between the probe's two rules; fails the test when the rules are not there.
    std::vector<std::string> Probe() {
        auto b = std::find(trace.lines.begin(), trace.lines.end(), kRule);
        auto e = std::find(b, trace.lines.end(), kEnd);
        EXPECT_NE(b, trace.lines.end());
        EXPECT_NE(e, trace.lines.end());
        if (b == trace.lines.end() || e == trace.lines.end()) return {};
        return std::vector<std::string>(b + 1, e);
    }
    TraceCapture trace;
    RecordingLibrary lib;
    platform::DynamicLibrary* prev_;
};

}  // namespace

TEST_F(Binding, ACompleteLibraryBinds56AndNever21Or26) {
    SetDriverLibraryPath(StubPath("complete"));
    std::string reason;
    ASSERT_TRUE(LoadDriver(reason)) << reason;
    EXPECT_TRUE(DriverBound);
    EXPECT_NE(hDriverModule, nullptr);
    EXPECT_TRUE(Probe().empty());
    const auto t = Table();
    for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i] != nullptr, i + 1 != 21 && i + 1 != 26) << Names()[i];
    // Probed 58, bound 56, in table order.
    std::vector<std::string> bound;
    for (const auto& n : Names())
        if (n != "SG_GetActiveBankMultiple" && n != "SG_GetRangeInfo") bound.push_back(n);
    std::vector<std::string> expected = Names();
    expected.insert(expected.end(), bound.begin(), bound.end());
    EXPECT_EQ(lib.lookups, expected);
    // Bound: the next call returns at once, with no trace and no look-up.
    trace.lines.clear();
    lib.lookups.clear();
    EXPECT_TRUE(LoadDriver(reason));
    EXPECT_TRUE(trace.lines.empty());
    EXPECT_TRUE(lib.lookups.empty());
    EXPECT_EQ(lib.loads.size(), 1u);
}

TEST_F(Binding, AMissingNameStopsTheBindingAndLeavesNothingBound) {
    struct Case {
        const char* variant;
        std::vector<std::string> missing;  // the probe's list
        const char* firstMissing;          // where the binding stops
    } cases[] = {
        {"noassign", {"SG_Assign"}, "SG_Assign"},
        {"several", {"SG_Resume", "SG_GetActiveBankMultiple", "SG_Assign", "SG_ReadSignalFromFlash"}, "SG_Resume"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        trace.lines.clear();
        lib.lookups.clear();
        lib.frees = 0;
        SetDriverLibraryPath(StubPath(c.variant));
        std::string reason;
        EXPECT_FALSE(LoadDriver(reason));
        EXPECT_EQ(reason, kMissing);
        EXPECT_EQ(Probe(), c.missing);
        // After the 58 probe look-ups, the binding's look-ups up to the missing name and none after.
        ASSERT_GT(lib.lookups.size(), 58u);
        EXPECT_EQ(lib.lookups.back(), c.firstMissing);
        EXPECT_EQ(std::count(lib.lookups.begin() + 58, lib.lookups.end(), c.firstMissing), 1);
        EXPECT_EQ(lib.frees, 1);
        EXPECT_EQ(hDriverModule, nullptr);
        EXPECT_FALSE(DriverBound);
        for (void* p : Table()) EXPECT_EQ(p, nullptr);
    }
}

TEST_F(Binding, MissingOnlyTheTwoUnboundNamesStillBinds) {
    for (const char* variant : {"no21and26", "rangemangled"}) {
        SCOPED_TRACE(variant);
        ClearDriverTable();
        trace.lines.clear();
        SetDriverLibraryPath(StubPath(variant));
        std::string reason;
        EXPECT_TRUE(LoadDriver(reason)) << reason;
        if (std::string(variant) == "no21and26")
            EXPECT_EQ(Probe(), (std::vector<std::string>{"SG_GetActiveBankMultiple", "SG_GetRangeInfo"}));
        else
            EXPECT_EQ(Probe(), (std::vector<std::string>{"SG_GetRangeInfo"}));
        lib.DynamicLibrary::Free(hDriverModule);
    }
}

TEST_F(Binding, AFailedReleaseStillLeavesNoHalfBoundTable) {
    lib.failFree = true;
    SetDriverLibraryPath(StubPath("noassign"));
    std::string reason;
    EXPECT_FALSE(LoadDriver(reason));
    EXPECT_EQ(hDriverModule, nullptr);
    for (void* p : Table()) EXPECT_EQ(p, nullptr);
    // The next attempt starts from scratch: loads, probes and binds again.
    trace.lines.clear();
    EXPECT_FALSE(LoadDriver(reason));
    EXPECT_EQ(reason, kMissing);
    EXPECT_EQ(lib.loads.size(), 2u);
    EXPECT_EQ(Probe(), (std::vector<std::string>{"SG_Assign"}));
    lib.failFree = false;
    SetDriverLibraryPath(StubPath("complete"));
    EXPECT_TRUE(LoadDriver(reason));
    EXPECT_TRUE(DriverBound);
}

TEST_F(Binding, TheLibraryIsTakenOnlyFromTheProgramFolder) {
    // By default: libsgxdrv.so next to the running program, by its absolute path.
    const std::string program = fs::read_symlink("/proc/self/exe").parent_path().string();
    EXPECT_EQ(DriverLibraryPath(), program + "/libsgxdrv.so");
    ASSERT_FALSE(fs::exists(program + "/libsgxdrv.so"));  // the tests' folder holds none
    // A library in the working directory is not loaded.
    TempDir scratch;
    const fs::path dir = scratch.path;
    fs::copy_file(StubPath("complete"), dir / "libsgxdrv.so", fs::copy_options::overwrite_existing);
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    std::string reason;
    const bool loaded = LoadDriver(reason);
    fs::current_path(cwd);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(reason, kNotLoaded);
    ASSERT_EQ(lib.loads.size(), 1u);
    EXPECT_EQ(lib.loads[0], program + "/libsgxdrv.so");
    // A relative path is refused by the loader itself.
    EXPECT_EQ(platform::DynamicLibrary().Load("libsgxdrv.so"), nullptr);
}

TEST_F(Binding, AMissingFileThatAppearsLaterBindsWithoutARestart) {
    TempDir scratch;
    const fs::path dir = scratch.path;
    SetDriverLibraryPath((dir / "libsgxdrv.so").string());
    std::string reason;
    EXPECT_FALSE(LoadDriver(reason));
    EXPECT_EQ(reason, kNotLoaded);
    EXPECT_EQ(hDriverModule, nullptr);
    fs::copy_file(StubPath("complete"), dir / "libsgxdrv.so");
    EXPECT_TRUE(LoadDriver(reason)) << reason;
}

// ---- the real driver ----

TEST_F(Binding, TheRealDriverBindsAndAnswersThroughTheTable) {
    SetDriverLibraryPath(RealDriverPath());
    std::string reason;
    ASSERT_TRUE(LoadDriver(reason)) << reason;
    // It exports the range read only under its C++ name.
    EXPECT_EQ(Probe(), (std::vector<std::string>{"SG_GetRangeInfo"}));
    uint32_t version = 0, status = 99;
    EXPECT_EQ(drv::SG_GetDriverVersion(&version), 0u);
    EXPECT_EQ(version, 0x00010002u);
    EXPECT_EQ(drv::SG_GetDriverStatus(&status), 0u);
    EXPECT_EQ(status, 0u);
    // Before SG_Initialize the tree answers that the driver does not run; on fake time the retry
    // gives up at once with the text the technician would see a minute later.
    UseFakeTiming t;
    uint32_t n = 0;
    try {
        RetryDriverCall("SG_GetCalibratorsNumber(&nCalibratorsNumber)", [&] { return drv::SG_GetCalibratorsNumber(&n); });
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, kPrefix + "Исчерпаны попытки вызова функции драйвера:\n"
                             "SG_GetCalibratorsNumber(&nCalibratorsNumber)=SG_E_DLL_STATE SG_EE_HANDLE");
    }
    _SG_UnitInfo info{};
    EXPECT_EQ(drv::SG_GetUnitInfo(5, &info), 0x00020002u);
    EXPECT_EQ(drv::SG_SetAmplitude(5, 1.0), 0x00020002u);
}
