// How long the four report kinds take from a full set of measured points (every default test
// signal of the shipped settings file done): writing the report data apart from the merge; and
// the engine over large templates.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "tests/report/reporthost.h"
#include "wizard/report/reportengine.h"

namespace {

struct Setup {
    rtest::Sets sets{2, true};
    rtest::FakeHost host;
    TReportInputs in;
    Setup() {
        sets.MeasureAll();
        host.Header.SetSerials(2, "1001", "1002", "1003");
        host.Header.SetSerials(4, "4001", "4002", "4003");
        in.IsPrimaryPoverka = true;
        in.Stages = {true, true, true, true};
        in.Recorder = {4, 1001, 1002, 1003};
        in.ProgramFolder = rtest::OutDir() + "/";
        in.DataFileName = "DAT.txt";
    }
    std::string Records(int kind) {
        DatMemory mem;
        ScopedDatStream stream(&mem);
        host.WriteProtocolNumber();
        host.WriteProtocolDate();
        WriteStageRecords(kind, host, in);
        return mem.Bytes;
    }
};

Setup& Shared() {
    static Setup* s = [] {
        setenv("TLV_OUT_DIR", TLV_OUT_DIR_PATH, 0);
        return new Setup;
    }();
    return *s;
}

void BM_WriteReportData(benchmark::State& state) {
    Setup& s = Shared();
    const int kind = static_cast<int>(state.range(0));
    size_t bytes = 0;
    for (auto _ : state) {
        std::string r = s.Records(kind);
        bytes = r.size();
        benchmark::DoNotOptimize(r.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteReportData)->Arg(ReportKindU)->Arg(ReportKindProvalPerenapr)->Arg(ReportKindI)->Arg(ReportKindHeader);

void BM_MergeReport(benchmark::State& state) {
    Setup& s = Shared();
    const int kind = static_cast<int>(state.range(0));
    const std::string dat = s.Records(kind);
    const std::string tpl = rtest::ReadBytes(s.in.ProgramFolder + ReportTemplateName(kind, true));
    RepoRTF_interface::TReportEnvironment env = s.host.EngineEnvironment();
    int lines = 0;
    size_t out = 0;
    for (auto _ : state) {
        std::string r = RepoRTF_interface::MakeReportFromBytes(tpl, dat, &lines, [](int) { return 0; }, env);
        out = r.size();
        benchmark::DoNotOptimize(r.data());
    }
    state.counters["lines"] = lines;
    state.counters["report_bytes"] = static_cast<double>(out);
}
BENCHMARK(BM_MergeReport)->Arg(ReportKindU)->Arg(ReportKindProvalPerenapr)->Arg(ReportKindI)->Arg(ReportKindHeader);

// The template engine over large templates, one run each at two sizes: the time per MB of the
// template ("s_per_MB") stays the same from the smaller to the larger size when the engine's time
// grows with the template's size alone. Templates: a piece repeated (an escaped delimiter, a block
// mark, a field without data), and the shipped voltage template with a picture of that size
// embedded after its first paragraph, merged with a full set of measured points.
void BM_LargeTemplate(benchmark::State& state) {
    Setup& s = Shared();
    const int kind = static_cast<int>(state.range(0));
    const size_t bytes = static_cast<size_t>(state.range(1)) * 1024 * 1024;
    std::string tpl, dat;
    if (kind < 3) {
        const std::string piece = kind == 0 ? "## " : kind == 1 ? "#D1#" : "#Field# ";
        tpl = "{\\rtf1 ";
        while (tpl.size() < bytes) tpl += piece;
        tpl += "}";
    } else {
        tpl = rtest::ReadBytes(s.in.ProgramFolder + ReportTemplateName(ReportKindU, true));
        dat = s.Records(ReportKindU);
        std::string picture = "{\\pict\\pngblip ";
        for (size_t i = 0; picture.size() < bytes; ++i) picture += "0123456789abcdef"[i % 16];
        picture += "}";
        tpl.insert(tpl.find("\\par") + 4, picture);
    }
    RepoRTF_interface::TReportEnvironment env = s.host.EngineEnvironment();
    for (auto _ : state) {
        int lines = 0;
        std::string r = RepoRTF_interface::MakeReportFromBytes(tpl, dat, &lines, [](int) { return 0; }, env);
        benchmark::DoNotOptimize(r.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tpl.size()));
    state.counters["s_per_MB"] = benchmark::Counter(static_cast<double>(tpl.size()) / (1024 * 1024),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LargeTemplate)
    ->ArgsProduct({{0, 1, 2, 3}, {2, 20}})
    ->ArgNames({"template", "MB"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The whole report run of the four kinds, files included.
void BM_ReportRun(benchmark::State& state) {
    Setup& s = Shared();
    rtest::TempFolder work;
    s.host.WorkingFolder = work.path;
    s.in.WorkingFolder = work.path;
    for (auto _ : state) {
        std::filesystem::remove_all(work.path + "Result");
        s.host.Opened.clear();
        ReportRun(s.host, s.in);
        benchmark::DoNotOptimize(s.host.Opened.size());
    }
}
BENCHMARK(BM_ReportRun)->Unit(benchmark::kMillisecond);

}  // namespace
