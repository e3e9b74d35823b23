// How long the four report kinds take from a full set of measured points (every default test
// signal of the shipped settings file done): writing the report data apart from the merge.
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
