// How long the shipped settings file takes to open and to answer the lookups of the test-signal
// sections, and how fast the number rules of the file are.
#include <benchmark/benchmark.h>

#include "platform/inifile.h"
#include "platform/numbers.h"

namespace {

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
