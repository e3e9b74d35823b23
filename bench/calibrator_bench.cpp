// The automatic test signal's own cost at the calibrator: the verification calibrator's
// SignalStart (six outputs, the steady bank and a dip bank, synchronised start) and SignalStop
// over the driver's exports, linked in, and the simulated calibrator.
//
// The simulated calibrator answers at once; a bridge in front of it models the USB link: every
// write and read holds the caller for its bytes at 3 Mbaud with 10 bits a byte (the time is
// waited, so the driver's locks are held as long as on a real link). The driver and the wizard's
// retry run on real time, so a busy answer costs its real 1000 ms pause.
//
// One iteration: SignalStart, until the monitor has carried out the start (the calibrator plays),
// then SignalStop, until the monitor has carried out the stop. Counters per iteration:
//   wall_ms    start + stop, each until the monitor is done
//   calls_ms   the time inside SignalStart and SignalStop themselves (what the run waits for)
//   bridge_ms  the modelled transfer time of every write and read meanwhile
//   excess_ms  wall_ms - bridge_ms: the driver's and the wizard's own share
//   busy       busy answers of the driver (busy_<function> names the calls that met them)
//   pauses     retry pauses of the wizard's driver calls
// Goal on an idle calibrator: busy 0 and excess_ms within 700.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "driver/bridge/ftbridge.h"
#include "driver/monitor.h"
#include "platform/exception.h"
#include "sim/calibrator/simcalibrator.h"
#include "wizard/calibrator/calibratortree.h"
#include "wizard/calibrator/drivercall.h"
#include "wizard/calibrator/poverkacalibrator.h"
#include "wizard/calibrator/tsgxdrv.h"
#include "wizard/measurement/measurearray.h"

namespace {

using Steady = std::chrono::steady_clock;

constexpr double kBaud = 3000000;
constexpr double kBitsPerByte = 10;

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The simulated calibrator behind a link of the bridge's speed.
class TimedBridge : public bridge::IFtBridge {
public:
    explicit TimedBridge(std::shared_ptr<bridge::IFtBridge> inner) : inner_(std::move(inner)) {}
    std::atomic<uint64_t> nanoseconds{0};

    bridge::FtStatus ListDevices(uint32_t* count) override { return inner_->ListDevices(count); }
    bridge::FtStatus Open(uint32_t index, uint32_t* handle) override { return inner_->Open(index, handle); }
    bridge::FtStatus Close(uint32_t handle) override { return inner_->Close(handle); }
    bridge::FtStatus SetTimeouts(uint32_t handle, uint32_t r, uint32_t w) override {
        return inner_->SetTimeouts(handle, r, w);
    }
    bridge::FtStatus Purge(uint32_t handle, uint32_t mask) override { return inner_->Purge(handle, mask); }
    bridge::FtStatus Write(uint32_t handle, const void* data, uint32_t count, uint32_t* written) override {
        const bridge::FtStatus s = inner_->Write(handle, data, count, written);
        Carry(*written);
        return s;
    }
    bridge::FtStatus Read(uint32_t handle, void* data, uint32_t count, uint32_t* received) override {
        const bridge::FtStatus s = inner_->Read(handle, data, count, received);
        Carry(*received);
        return s;
    }
    bridge::FtStatus ResetDevice(uint32_t handle) override { return inner_->ResetDevice(handle); }
    bridge::FtStatus EeRead(uint32_t handle, bridge::ProgramData* data) override { return inner_->EeRead(handle, data); }
    bridge::FtStatus EeProgram(uint32_t handle, const bridge::ProgramData& data) override {
        return inner_->EeProgram(handle, data);
    }

private:
    // Holds the caller for the bytes' time on the link. The hold is far below a millisecond, below
    // what a sleep can resolve, so it is waited out on the steady clock.
    void Carry(uint32_t bytes) {
        const auto ns = static_cast<uint64_t>(static_cast<double>(bytes) * kBitsPerByte / kBaud * 1e9);
        nanoseconds += ns;
        const Steady::time_point end = Steady::now() + std::chrono::nanoseconds(ns);
        while (Steady::now() < end) std::this_thread::yield();
    }
    std::shared_ptr<bridge::IFtBridge> inner_;
};

// The wizard's retry on real time, counting its pauses.
class CountingTiming : public DriverTiming {
public:
    std::atomic<int> pauses{0};
    uint64_t NowMs() override {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now().time_since_epoch()).count());
    }
    void SleepMs(uint64_t ms) override {
        ++pauses;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    void Pump() override {}
};

// Every driver function bound through a wrapper that counts its busy answers, by function.
constexpr int kFunctions = 59;
std::atomic<int> g_busyAnswers[kFunctions];
const char* g_names[kFunctions];

template <int Number, auto Function>
struct Counted;
template <int Number, class... Args, SG_ResultCode (*Function)(Args...)>
struct Counted<Number, Function> {
    static SG_ResultCode Call(Args... args) {
        const SG_ResultCode word = Function(args...);
        if (word == 0x000F0001u) ++g_busyAnswers[Number];
        return word;
    }
};

void BindCounted() {
#define BIND_COUNTED(number, name, bound) \
    g_names[number] = #name;             \
    if (bound) drv::name = &Counted<number, &::name>::Call;
    SGXDRV_FUNCTIONS(BIND_COUNTED)
#undef BIND_COUNTED
    DriverBound = true;
}

int BusyAnswers() {
    int n = 0;
    for (const auto& b : g_busyAnswers) n += b.load();
    return n;
}

// The busy answers by function from its making on; Report names the calls that met them, if any.
class BusyByFunction {
public:
    BusyByFunction() {
        for (int k = 0; k < kFunctions; ++k) before_[k] = g_busyAnswers[k].load();
    }
    void Report(benchmark::State& state, double iterations) const {
        for (int k = 0; k < kFunctions; ++k)
            if (g_busyAnswers[k].load() != before_[k])
                state.counters[std::string("busy_") + g_names[k]] =
                    static_cast<double>(g_busyAnswers[k].load() - before_[k]) / iterations;
    }

private:
    int before_[kFunctions];
};

class NoProgress : public CalibratorProgress {
public:
    void Begin(const std::string&, double, double) override {}
    void Current(double) override {}
    void Continue() override {}
    void End() override {}
    int MessageBox(const std::string&, unsigned) override { return 0; }
};

// The driver over the modelled link, the wizard bound to it with counted calls, the chosen
// calibrator and its verification calibrator, and one test signal; torn down at its end.
class BenchCalibrator {
public:
    explicit BenchCalibrator(benchmark::State& state) {
        char t[] = "/tmp/calibrator-bench-XXXXXX";
        dir_ = ::mkdtemp(t);
        cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);  // the driver's comment store
        BindCounted();
        set.Signals.resize(1);
        for (int k = 0; k < 6; ++k) {
            SignalChannel& c = set.Signals[0].Channels[k];
            c.dFrequency = 50;
            c.dPhaseAngle = 120.0 * (k % 3);
            c.dAmplitude = k < 3 ? 0.5 : 57.7;
            c.dAmplitudeProvalPerenapr = k < 3 ? 0.5 : 30;
            c.dTimeProvalPerenapr = 150;
        }
        try {
            CreateCalibratorPool(progress_, 600000);
            SelectCalibrator((*CalibratorPool)[0], progress_, 600000);
            CreatePoverkaCalibrator(SelectedCalibrator);
            sgx::WaitMonitorIdle();
            ready = true;
        } catch (const Exception& e) {
            state.SkipWithError(e.what());
        }
    }
    ~BenchCalibrator() {
        DropPoverkaCalibrator();
        SelectedCalibrator = nullptr;
        delete CalibratorPool;  // closes every handle, then ends the driver
        CalibratorPool = nullptr;
        ClearDriverTable();
        std::filesystem::current_path(cwd_);
        std::filesystem::remove_all(dir_);
    }
    std::shared_ptr<TimedBridge> link = std::make_shared<TimedBridge>(std::make_shared<sim::SimCalibrator>());
    CountingTiming timing;
    MeasurePointArray set{"Bench", nullptr};
    bool ready = false;

private:
    std::filesystem::path dir_, cwd_;
    bridge::ScopedBridge scopedBridge_{link};
    ScopedDriverTiming scopedTiming_{&timing};
    NoProgress progress_;
};

// The start of the next test signal soon after the stop of the last one, as the automatic
// verification goes from point to point: SignalStop, a pause of range(0) ms, SignalStart, until
// the monitor has carried out the start. With range(1) set, every signal is a dip point's: it is
// started with its dip bank and played through its dip (ProvalPerenaprExecute) before its stop.
// Counters per iteration: busy (goal 0), pauses, and start_ms, the time inside SignalStart.
void BM_SignalStartSoonAfterStop(benchmark::State& state) {
    BenchCalibrator bench(state);
    if (!bench.ready) return;
    const bool dip = state.range(1) != 0;
    PoverkaCalibrator->SignalStart(&bench.set, 0, dip);
    sgx::WaitMonitorIdle();
    const int pausesBefore = bench.timing.pauses.load(), busyBefore = BusyAnswers();
    const BusyByFunction busyBy;
    double start = 0;
    for (auto _ : state) {
        if (dip) PoverkaCalibrator->ProvalPerenaprExecute(&bench.set, 0);
        PoverkaCalibrator->SignalStop();
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        const Steady::time_point t0 = Steady::now();
        PoverkaCalibrator->SignalStart(&bench.set, 0, dip);
        start += Ms(Steady::now() - t0);
        sgx::WaitMonitorIdle();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["busy"] = static_cast<double>(BusyAnswers() - busyBefore) / n;
    state.counters["pauses"] = static_cast<double>(bench.timing.pauses.load() - pausesBefore) / n;
    state.counters["start_ms"] = start / n;
    busyBy.Report(state, n);
    PoverkaCalibrator->SignalStop();
    sgx::WaitMonitorIdle();
}
BENCHMARK(BM_SignalStartSoonAfterStop)
    ->ArgsProduct({{0, 5, 10, 20, 30, 50}, {0, 1}})
    ->ArgNames({"pause_ms", "dip"})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_AutomaticSignalStartStop(benchmark::State& state) {
    BenchCalibrator bench(state);
    if (!bench.ready) return;
    const std::shared_ptr<TimedBridge>& link = bench.link;
    CountingTiming& timing = bench.timing;
    MeasurePointArray& set = bench.set;
    double wall = 0, calls = 0, bridgeMs = 0;
    const int pausesBefore = timing.pauses.load(), busyBefore = BusyAnswers();
    const BusyByFunction busyBy;
    for (auto _ : state) {
        const uint64_t bridgeBefore = link->nanoseconds.load();
        const Steady::time_point t0 = Steady::now();
        PoverkaCalibrator->SignalStart(&set, 0, true);
        const Steady::time_point t1 = Steady::now();
        sgx::WaitMonitorIdle();
        const Steady::time_point t2 = Steady::now();
        PoverkaCalibrator->SignalStop();
        const Steady::time_point t3 = Steady::now();
        sgx::WaitMonitorIdle();
        const Steady::time_point t4 = Steady::now();
        wall += Ms(t4 - t0);
        calls += Ms(t1 - t0) + Ms(t3 - t2);
        bridgeMs += static_cast<double>(link->nanoseconds.load() - bridgeBefore) / 1e6;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["wall_ms"] = wall / n;
    state.counters["calls_ms"] = calls / n;
    state.counters["bridge_ms"] = bridgeMs / n;
    state.counters["excess_ms"] = (wall - bridgeMs) / n;
    state.counters["busy"] = static_cast<double>(BusyAnswers() - busyBefore) / n;
    state.counters["pauses"] = static_cast<double>(timing.pauses.load() - pausesBefore) / n;
    busyBy.Report(state, n);
}
BENCHMARK(BM_AutomaticSignalStartStop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
