// What the wizard itself costs per test signal, beyond the recorder's measurement minutes, and how
// long the GUI thread stalls while a run goes on.
//
// BM_WizardCostPerTestSignal measures one point of the four-wire voltage set against the simulated
// recorder in process, on a fake clock, so the minutes and polling pauses take no real time. What
// remains is the wizard's processing (requests, replies, decoding, flag checks, scaling,
// evaluation, list updates) plus the recorder's answers. The line time of the exchanges at
// 115200 bit/s (10 bits a byte) is computed from the bytes that went over the line and added.
// Counters: cost_ms (processing + line time per signal), line_ms, exchanges, and ratio, the cost
// against the 71 s a test signal needs at least (11 s alignment and one minute).
//
// BM_GuiStallDuringRun runs a manual measurement of three points through the real progress
// dialog, with the list of the page, on a clock 500 times faster than real time, while a 1 ms
// timer on the GUI thread's event loop notes the longest gap between its ticks: max_stall_ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "platform/qt/messagebox.h"
#include "tests/verify/verifyfixture.h"
#include "wizard/measurement/listwidget.h"
#include "wizard/progress/progress.h"
#include "wizard/verify/run.h"

namespace {

constexpr double kLineBitsPerSecond = 115200;
constexpr double kMinimumSignalSeconds = 71;

// Bytes on the line of every request and reply the recorder logged.
size_t LineBytes(simrec::SimRecorder& sim, size_t& exchanges) {
    size_t bytes = 0;
    exchanges = 0;
    for (const simrec::LogEntry& e : sim.Log()) {
        if (e.What != simrec::LogEntry::Request) continue;
        ++exchanges;
        bytes += e.Word.size() + e.Bytes.size() + e.Reply.size();
    }
    return bytes;
}

class SilentProgress : public MeasureProgress {
public:
    void Begin(const std::string&, double, double) override {}
    void Current(double) override {}
    void Continue() override {}
    void End() override {}
    int MessageBox(const std::string&, unsigned) override { return platform_qt::IDOK; }
};

void BM_WizardCostPerTestSignal(benchmark::State& state) {
    vtest::RecorderBench bench;
    MeasureListWidget list;
    mtest::TempIni ini(vtest::SetsIni());
    ParamsU4 = std::make_unique<Params_U>("U4", &list, ini, false);
    SilentProgress progress;
    MeasureContext ctx;
    ctx.Progress = &progress;
    MeasureItem item{0, "1", true};
    double lineSeconds = 0;
    size_t exchanges = 0;
    QElapsedTimer wall;
    int64_t realNs = 0;
    for (auto _ : state) {
        bench.sim.ClearLog();
        wall.start();
        const int result = Execute_MeasurePointArray(ctx, &item, 0);
        QCoreApplication::processEvents();
        realNs += wall.nsecsElapsed();
        if (result != MeasureDone) state.SkipWithError("the point was not measured");
        size_t n = 0;
        lineSeconds += static_cast<double>(LineBytes(bench.sim, n)) * 10 / kLineBitsPerSecond;
        exchanges += n;
    }
    const double iterations = static_cast<double>(state.iterations());
    const double costSeconds = (static_cast<double>(realNs) * 1e-9 + lineSeconds) / iterations;
    state.counters["cost_ms"] = costSeconds * 1e3;
    state.counters["line_ms"] = lineSeconds / iterations * 1e3;
    state.counters["exchanges"] = static_cast<double>(exchanges) / iterations;
    state.counters["ratio"] = costSeconds / kMinimumSignalSeconds;
    ParamsU4.reset();
}
BENCHMARK(BM_WizardCostPerTestSignal)->Unit(benchmark::kMillisecond);

void BM_GuiStallDuringRun(benchmark::State& state) {
    platform::FastClock clock(500, vtest::Dec15(10, 0, 0));
    platform::ScopedClock scoped(&clock);
    simrec::SimRecorder sim(vtest::RecorderConfig());
    sim.ApplySignal(simrec::SimSignal::Balanced(220, 5));
    SimPort port(sim);
    uint32_t timeout = 5000;
    ScopedExchangeTarget target(&port, &timeout);
    platform_qt::ScriptedMessageBoxes boxes;
    platform_qt::MessageBoxService* prevBoxes = platform_qt::SetMessageBoxService(&boxes);

    MeasureListWidget list;
    list.show();
    mtest::TempIni ini(vtest::SetsIni());
    ParamsU4 = std::make_unique<Params_U>("U4", &list, ini, false);
    TProgressDialog dialog;
    DialogProgress progress(dialog);
    MeasureContext ctx;
    ctx.Progress = &progress;
    std::vector<MeasureItem> items;
    for (int i = 0; i < 3; ++i) items.push_back({i, std::to_string(i + 1), true});

    qint64 maxGapNs = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        maxGapNs = std::max(maxGapNs, sinceTick.nsecsElapsed());
        sinceTick.start();
    });
    for (auto _ : state) {
        sinceTick.start();
        ticker.start();
        dialog.Execute([&](QObject*, uint32_t handle) { MeasureExecute(ctx, handle, items); }, 0);
        ticker.stop();
        QCoreApplication::processEvents();
    }
    state.counters["max_stall_ms"] = static_cast<double>(maxGapNs) * 1e-6;
    state.counters["boxes"] = static_cast<double>(boxes.Boxes().size()) / static_cast<double>(state.iterations());
    ParamsU4.reset();
    platform_qt::SetMessageBoxService(prevBoxes);
}
BENCHMARK(BM_GuiStallDuringRun)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    platform_qt::SetApplicationTitle("Мастер поверки ТЛ3.14К");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
