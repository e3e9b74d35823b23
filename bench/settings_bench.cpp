// How long the shipped settings file takes to open and to answer the lookups of the test-signal
// sections, how long a save takes that adds keys (to the shipped file, and to a large file with
// few or many keys) or deletes many keys of one large section, and how fast the number rules of
// the file are.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <memory>

#include "platform/inifile.h"
#include "platform/numbers.h"
#include "tests/wizard/testdir.h"

namespace {

// A scratch folder of the program's own, removed as it ends.
TempDir& Scratch() {
    static TempDir dir;
    return dir;
}

// The highest resident memory of the process since the case began, not since the process began:
// the case hands the memory that earlier cases freed back to the system and resets the kernel's
// high-water mark (VmHWM) as it starts. Where the kernel refuses the reset, the case says so in its
// label and gives no figure.
class PeakMemory {
public:
    PeakMemory() {
        ::malloc_trim(0);
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        reset.close();
        reset_ = !reset.fail();
    }
    void Report(benchmark::State& state, double fileMB = 0) const {
        if (!reset_) {
            state.SetLabel("no peak memory: /proc/self/clear_refs refused the reset");
            return;
        }
        const double mb = HighWaterMB();
        state.counters["peak_memory_MB"] = mb;
        if (fileMB > 0) state.counters["peak_per_file"] = mb / fileMB;
    }

private:
    static double HighWaterMB() {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
        return 0;
    }
    bool reset_ = false;
};

// Writes `count` keys that the file does not have, one per section in turn.
void AddKeys(platform::IniFile& ini, const std::vector<std::string>& sections, int count) {
    for (int i = 0; i < count; ++i)
        ini.WriteString(sections[static_cast<size_t>(i) % sections.size()], "Added" + std::to_string(i), "57.735");
}

void Save(platform::IniFile& ini) {
    if (!ini.UpdateFile()) std::abort();
}

// Times `change` and the save on a file of `content` (written and opened, then closed, out of the
// measured time).
template <typename Change>
void TimeChangeAndSave(benchmark::State& state, const std::string& f, const std::string& content, Change change) {
    for (auto _ : state) {
        state.PauseTiming();
        WriteFile(f, content);
        auto ini = std::make_unique<platform::IniFile>(f);
        state.ResumeTiming();
        change(*ini);
        Save(*ini);
        state.PauseTiming();
        ini.reset();
        state.ResumeTiming();
    }
}

// The shipped file, opened, 20 keys added and saved, as the pages put back what an older file lacks.
void BM_SaveShippedFileWith20NewKeys(benchmark::State& state) {
    const std::string shipped = ReadFile(TLV_SETTINGS_FILE);
    const std::string f = Scratch().path + "/TLVerify.INI";
    std::vector<std::string> sections;
    for (auto _ : state) {
        state.PauseTiming();
        WriteFile(f, shipped);
        state.ResumeTiming();
        platform::IniFile ini(f);
        if (sections.empty()) sections = ini.ReadSections();
        AddKeys(ini, sections, 20);
        Save(ini);
    }
}
BENCHMARK(BM_SaveShippedFileWith20NewKeys)->Unit(benchmark::kMillisecond);

// A 20 MB file of test-signal sections; the save that adds the given number of keys (the file is
// opened before the clock runs). Its cost should not grow with the number of keys.
void BM_SaveLargeFileWithNewKeys(benchmark::State& state) {
    const PeakMemory peak;
    const std::string f = Scratch().path + "/Large.INI";
    std::string large;
    std::vector<std::string> sections;
    for (int n = 0; large.size() < 20u * 1024 * 1024; ++n) {
        sections.push_back("U4_" + std::to_string(n));
        large += "[" + sections.back() + "]\r\n";
        for (const char* key : {"U_A", "U_B", "U_C", "F", "Phi_AB", "Phi_BC", "Phi_CA", "Pogreshnost"})
            large += std::string(key) + "=" + std::to_string(n % 1000) + ".735\r\n";
        large += "\r\n";
    }
    const int keys = static_cast<int>(state.range(0));
    TimeChangeAndSave(state, f, large, [&](platform::IniFile& ini) { AddKeys(ini, sections, keys); });
    state.counters["file_MB"] = static_cast<double>(large.size()) / (1024.0 * 1024.0);
    peak.Report(state);
}
BENCHMARK(BM_SaveLargeFileWithNewKeys)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

// A 10 MB file of test-signal sections as the shipped file has them (51 keys each); the save that
// changes the given number of their keys, spread over every section. The case's peak memory is
// also given in times the file's size.
void BM_SaveLargeFileWithChangedKeys(benchmark::State& state) {
    const PeakMemory peak;
    const std::string shipped = ReadFile(TLV_SETTINGS_FILE);
    const size_t from = shipped.find("[U4_1]\r\n") + 8, to = shipped.find("\r\n[", from) + 2;
    const std::string body = shipped.substr(from, to - from);
    std::vector<std::string> keys;
    for (size_t at = 0; at < body.size(); at = body.find("\r\n", at) + 2)
        keys.push_back(body.substr(at, body.find('=', at) - at));
    const std::string f = Scratch().path + "/Changed.INI";
    std::string large;
    std::vector<std::string> sections;
    for (int n = 0; large.size() < 10u * 1024 * 1024; ++n) {
        sections.push_back("U4_" + std::to_string(n));
        large += "[" + sections.back() + "]\r\n" + body;
    }
    const int changed = static_cast<int>(state.range(0));
    TimeChangeAndSave(state, f, large, [&](platform::IniFile& ini) {
        for (size_t i = 0; i < static_cast<size_t>(changed); ++i)
            ini.WriteString(sections[i % sections.size()], keys[i % keys.size()], "1.5");
    });
    const double fileMB = static_cast<double>(large.size()) / (1024.0 * 1024.0);
    state.counters["file_MB"] = fileMB;
    peak.Report(state, fileMB);
}
BENCHMARK(BM_SaveLargeFileWithChangedKeys)->Arg(1)->Arg(10000)->Unit(benchmark::kMillisecond);

// A section whose one line is 10 MB of Windows-1251 text; one key of that section written and the
// file saved. A key's look-up decodes names, not whole lines.
void BM_WriteBesideALongCyrillicLine(benchmark::State& state) {
    const std::string f = Scratch().path + "/LongLine.INI";
    std::string file = "[ReportHeader]\r\nPrinadlejit=" + std::string(10u * 1024 * 1024, '\xCF') + "\r\n";
    for (int i = 0; i < 20; ++i) file += "K" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    TimeChangeAndSave(state, f, file, [](platform::IniFile& ini) {
        ini.WriteString("ReportHeader", "Temperatura", "21");
        benchmark::DoNotOptimize(ini.ReadString("ReportHeader", "K7", ""));
    });
}
BENCHMARK(BM_WriteBesideALongCyrillicLine)->Unit(benchmark::kMillisecond);

// One section of 100 000 keys, with one name in it twice (argument 1) or none (0); 3 000 of its
// keys deleted, each looked up after its delete, and the file saved. A name twice in a section
// should cost nothing beside the other names' deletes.
void BM_DeleteKeysOfALargeSection(benchmark::State& state) {
    const PeakMemory peak;
    const std::string f = Scratch().path + "/Deletes.INI";
    const int keys = 100000, deletes = 3000;
    std::string file = "[Big]\r\n";
    for (int i = 0; i < keys; ++i) file += "K" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    if (state.range(0) != 0) file += "k99999=twice\r\n";
    TimeChangeAndSave(state, f, file, [&](platform::IniFile& ini) {
        for (int i = 0; i < deletes; ++i) {
            const std::string key = "K" + std::to_string(i);
            ini.DeleteKey("Big", key);
            if (ini.ValueExists("Big", key)) std::abort();
        }
    });
    peak.Report(state);
}
BENCHMARK(BM_DeleteKeysOfALargeSection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OpenSettings(benchmark::State& state) {
    for (auto _ : state) {
        platform::IniFile ini(TLV_SETTINGS_FILE);
        benchmark::DoNotOptimize(ini.ReadSections().size());
    }
}
BENCHMARK(BM_OpenSettings);

void BM_ReadEverySettingOnce(benchmark::State& state) {
    platform::IniFile ini(TLV_SETTINGS_FILE);
    std::vector<std::pair<std::string, std::string>> keys;
    for (auto& s : ini.ReadSections())
        for (auto& k : ini.ReadSection(s)) keys.emplace_back(s, k);
    for (auto _ : state)
        for (auto& [s, k] : keys) benchmark::DoNotOptimize(ini.ReadString(s, k, "#"));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_ReadEverySettingOnce);

void BM_ParseAndFormatNumbers(benchmark::State& state) {
    const char* texts[] = {"57.735", "0.2", "220", "1e-3", " -120.5 ", "0,5"};
    for (auto _ : state)
        for (const char* t : texts) {
            auto v = platform::ParseLf(t);
            benchmark::DoNotOptimize(platform::FormatLg(v.value_or(0)));
            benchmark::DoNotOptimize(platform::FormatGeneral(v.value_or(0), ','));
        }
}
BENCHMARK(BM_ParseAndFormatNumbers);

}  // namespace
