// The memory of the shipped driver library in simulator mode (as the demo and the bench program
// run it) over many sessions: each iteration opens the calibrator, starts every output playing,
// stops and closes it, through the library's exports. Counters: rss_mb_before and rss_mb_after
// (the process's resident memory around the iterations) and kb_per_session, their difference
// per iteration, and rss_mb_half, after the first half of them. Goal: rss_mb_after equal to
// rss_mb_half (the memory stays flat however many sessions run).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "driver/include/sgxdrv.h"

namespace {

double ResidentMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The exports a session calls.
#define SGX_SESSION_EXPORTS(X)                                                                   \
    X(SG_Initialize) X(SG_Uninitialize) X(SG_CloseHandle) X(SG_GetCalibratorHandle)                \
    X(SG_GetCalibratorStatus) X(SG_GetUnitsNumber) X(SG_GetUnitHandle) X(SG_GetUnitInfo)            \
    X(SG_GetSignalOutputsNumber) X(SG_GetSignalOutputHandle) X(SG_SetAmplitude)                     \
    X(SG_EnableSignalModeMultiple) X(SG_DisableSignalModeMultiple)

// The library's exports, by their plain names.
struct Library {
    void* handle = nullptr;
#define SGX_EXPORT(name) decltype(&::name) name = nullptr;
    SGX_SESSION_EXPORTS(SGX_EXPORT)
#undef SGX_EXPORT
    bool Load() {
        handle = dlopen(SGXDRV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return false;
#define SGX_BIND(name) name = reinterpret_cast<decltype(name)>(dlsym(handle, #name));
        SGX_SESSION_EXPORTS(SGX_BIND)
#undef SGX_BIND
        return true;
    }
};

// A call made again while the driver is not ready for it yet (starting, its monitor at work, a
// unit or output still coming up), as a client does.
template <class Call>
SG_ResultCode Retried(Call&& call) {
    for (;;) {
        const SG_ResultCode word = call();
        if (word != SG_RESULT(SG_ERROR, SG_EE_DEVICE_IS_BUSY) && word != SG_RESULT(SG_E_DLL_STATE, SG_EE_HANDLE) &&
            word != SG_RESULT(SG_E_CALIBRATOR_STATE, SG_EE_HANDLE) && word != SG_RESULT(SG_E_INVALID_ARG, SG_EE_HANDLE) &&
            word != SG_RESULT(SG_E_UNIT_STATE, SG_EE_HANDLE))
            return word;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

bool WaitStatus(const Library& l, SG_Handle h, uint32_t bits) {
    for (int i = 0; i < 100000; ++i) {
        _SG_CalibratorStatus st{};
        if (l.SG_GetCalibratorStatus(h, &st) == 0 && (st.nStatus & bits) == bits) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// One session: open, every output given an amplitude its ranges play, start, stop, close.
bool Session(const Library& l) {
    SG_Handle h = 0;
    if (Retried([&] { return l.SG_GetCalibratorHandle(0, &h); }) != 0) return false;
    if (!WaitStatus(l, h, SG_SB_POWER | SG_SB_INITIALIZATION)) return false;
    uint32_t units = 0;
    if (Retried([&] { return l.SG_GetUnitsNumber(h, &units); }) != 0) return false;
    for (uint32_t i = 0; i < units; ++i) {
        SG_Handle u = 0;
        _SG_UnitInfo info{};
        uint32_t outputs = 0;
        if (Retried([&] { return l.SG_GetUnitHandle(h, i, &u); }) != 0 ||
            Retried([&] { return l.SG_GetUnitInfo(u, &info); }) != 0 ||
            Retried([&] { return l.SG_GetSignalOutputsNumber(u, &outputs); }) != 0)
            return false;
        for (uint32_t k = 0; k < outputs; ++k) {
            SG_Handle o = 0;
            if (Retried([&] { return l.SG_GetSignalOutputHandle(u, k, &o); }) != 0 ||
                Retried([&] { return l.SG_SetAmplitude(o, info.nType == 1 ? 57.7 : 0.5); }) != 0)
                return false;
        }
    }
    if (Retried([&] { return l.SG_EnableSignalModeMultiple(h); }) != 0) return false;
    if (!WaitStatus(l, h, SG_SB_DATA | SG_SB_SYNCHRONIZATION)) return false;
    if (Retried([&] { return l.SG_DisableSignalModeMultiple(h); }) != 0) return false;
    return l.SG_CloseHandle(h) == 0;
}

void BM_SimulatedSessions(benchmark::State& state) {
    char t[] = "/tmp/sim-sessions-bench-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(t);
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);  // the driver's comment store
    std::ofstream(dir / "calibrator.sim") << "device SIM0001\nspeed 1000\n";
    ::setenv("SGXDRV_SIMULATOR", (dir / "calibrator.sim").c_str(), 1);
    Library l;
    if (!l.Load() || l.SG_Initialize() != 0) {
        state.SkipWithError("the driver library does not start");
    } else {
        if (!Session(l)) state.SkipWithError("the first session failed");  // what every session needs, built
        const double before = ResidentMb();
        double half = before;
        int64_t done = 0;
        for (auto _ : state) {
            if (!Session(l)) {
                state.SkipWithError("a session failed");
                break;
            }
            if (++done == state.max_iterations / 2) half = ResidentMb();
        }
        const double after = ResidentMb();
        state.counters["rss_mb_half"] = half;
        state.counters["rss_mb_before"] = before;
        state.counters["rss_mb_after"] = after;
        state.counters["kb_per_session"] = (after - before) * 1024.0 / static_cast<double>(state.iterations());
        l.SG_Uninitialize();
    }
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SimulatedSessions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
