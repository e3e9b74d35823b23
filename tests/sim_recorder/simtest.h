#pragma once
// Test harness: the simulated recorder on a fake clock, with its replies captured.
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/recorder/simrecorder.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

inline Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}

// 2024-12-15 was a Sunday.
inline platform::WallTime Dec15(int h, int m, int s) { return platform::WallTime{2024, 12, 15, h, m, s, 0, 0}; }

struct Harness {
    explicit Harness(simrec::SimRecorderConfig config = {}, platform::WallTime start = Dec15(10, 0, 0))
        : clock(5000000, start), scoped(&clock), sim(config) {
        sim.SetWriter([this](const uint8_t* d, size_t n) { replies.emplace_back(d, d + n); });
    }

    // Sends one request as one chunk; the reply, or nothing when none came.
    Bytes Send(const std::string& word, const Bytes& payload = {}) {
        Bytes chunk(word.begin(), word.end());
        chunk.insert(chunk.end(), payload.begin(), payload.end());
        return Chunk(chunk);
    }
    Bytes Chunk(const Bytes& chunk) {
        replies.clear();
        sim.Receive(chunk.data(), chunk.size());
        Bytes all;
        for (auto& r : replies) all.insert(all.end(), r.begin(), r.end());
        return all;
    }
    // Advances the fake clock by whole seconds and milliseconds.
    void Advance(uint64_t ms) { clock.Advance(ms); }

    platform::FakeClock clock;
    platform::ScopedClock scoped;
    simrec::SimRecorder sim;
    std::vector<Bytes> replies;
};

}  // namespace simtest
