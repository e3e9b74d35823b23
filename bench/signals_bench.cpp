// Waveform and DAC-code synthesis of a whole signal start, against the time the same sample
// blocks take on the USB bridge.
//
// Six outputs (three current, three voltage) with two banks each, N = 1024: every bank's sine is
// generated and coded into its 64 blocks. The counter "usb_over_synthesis" is the bridge's
// transfer time of those blocks (bytes / 3 Mbaud x 10 bits) divided by the synthesis time: how
// many times faster the driver computes a start than the bridge can carry it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "driver/signalmath.h"

namespace {

using namespace sgx;

constexpr uint32_t kSamples = 1024;
constexpr int kOutputs = 6;
constexpr int kBanks = 2;
// One block travels as a forwarded control frame: code, length (2), wait (2), the 71-byte unit
// frame, CRC (2).
constexpr double kBytesPerBlock = 1 + 2 + 2 + 71 + 2;
constexpr double kBitsPerByte = 10;  // start, eight data bits, stop
constexpr double kBaud = 3000000;

std::vector<_SG_CalibrationPoint> Points(double v0, double v1, double v2) {
    std::vector<_SG_CalibrationPoint> p(kCalibrationPoints);
    const double v[] = {v0, v1, v2};
    for (uint32_t r = 0; r < kRangesNumber; ++r) {
        p[r * 5] = {kRangeCodes[r], 0, -v[r]};
        p[r * 5 + 4] = {kRangeCodes[r], 65535, v[r]};
    }
    return p;
}

void BM_SignalStartSynthesis(benchmark::State& state) {
    const std::vector<OutputRange> current = BuildRanges(Points(1, 10, 50).data());
    const std::vector<OutputRange> voltage = BuildRanges(Points(100, 300, 600).data());
    std::vector<SignalBank> banks(kOutputs * kBanks);
    for (int i = 0; i < kOutputs * kBanks; ++i) {
        banks[i].amplitude = i < kBanks * 3 ? 4.5 : (i % 2 ? 40.0 : 57.735);
        banks[i].phaseAngle = 120.0 * (i / kBanks % 3);
    }
    std::vector<CMD::DacBlock> blocks;
    blocks.reserve(kOutputs * kBanks * kSamples / 16);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        blocks.clear();
        for (int i = 0; i < kOutputs * kBanks; ++i) {
            Generate(banks[i], kSamples, 0);
            AppendDacBlocks(blocks, banks[i].samples, kSamples, i < kBanks * 3 ? current : voltage,
                            static_cast<uint32_t>(i / kBanks % 3 + 4 * (i % kBanks)));
        }
        benchmark::DoNotOptimize(blocks.data());
    }
    const double synthesisSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(state.iterations());
    const double transferSeconds = static_cast<double>(blocks.size()) * kBytesPerBlock * kBitsPerByte / kBaud;
    state.counters["blocks"] = static_cast<double>(blocks.size());
    state.counters["usb_ms"] = transferSeconds * 1000;
    state.counters["usb_over_synthesis"] = transferSeconds / synthesisSeconds;  // a plain ratio
}
BENCHMARK(BM_SignalStartSynthesis)->Unit(benchmark::kMillisecond);

}  // namespace
