// The exports called from several threads at once, as a client library is: outputs of one unit
// and of two units side by side, objects closed and the driver ended under a thread that keeps
// calling, and SG_Assign crosswise. Each thread checks the words it gets and the values it reads.
#include <atomic>
#include <functional>
#include <latch>
#include <set>
#include <thread>

#include "driverfixture.h"

namespace {

constexpr uint32_t kBusy = 0x000F0001u;
constexpr uint32_t kHandle = 0x0002000Au;
constexpr uint32_t kNotRunning = 0x00020002u;

// A call made again while it meets a lock that another thread holds.
uint32_t UntilNotBusy(const std::function<uint32_t()>& call) {
    for (;;) {
        const uint32_t word = call();
        if (word != kBusy) return word;
        std::this_thread::yield();
    }
}

class Threads : public DriverTest {
protected:
    void Ready() {
        cal_ = OpenReady();
        ASSERT_NO_FATAL_FAILURE(OpenVoltageOutputs(cal_, voltage_, outs_));
        ASSERT_EQ(Retry([&] { return SG_GetUnitHandle(cal_, 0, &current_); }), 0u);
        SG_Handle o = 0;
        ASSERT_EQ(Retry([&] { return SG_GetSignalOutputHandle(current_, 0, &o); }), 0u);
        outs_.push_back(o);  // outs_[3]: the output of the first current unit
        Settle();
    }
    SG_Handle cal_ = 0, voltage_ = 0, current_ = 0;
    std::vector<SG_Handle> outs_;
};

// Every thread owns one output (three of the voltage unit, one of a current unit) and sets, reads
// back and stores its own values while the others do the same; the flash records travel through
// the one USB link at the same time.
TEST_F(Threads, OutputsOfOneUnitAndOfTwoUnitsAtOnce) {
    Ready();
    constexpr int kRounds = 60;
    std::vector<std::string> faults(outs_.size());
    std::vector<std::thread> threads;
    std::latch start(static_cast<std::ptrdiff_t>(outs_.size()));
    for (size_t t = 0; t < outs_.size(); ++t) {
        threads.emplace_back([&, t] {
            const SG_Handle o = outs_[t];
            const SG_Handle unit = t < 3 ? voltage_ : current_;
            auto expect = [&](uint32_t word, const char* what) {
                if (word != 0 && faults[t].empty()) faults[t] = std::string(what) + " " + std::to_string(word);
            };
            start.arrive_and_wait();
            for (int k = 0; k < kRounds; ++k) {
                const double amplitude = 0.25 + 0.125 * static_cast<double>(t) + static_cast<double>(k) / 1024.0;
                const double phase = static_cast<double>(10 * t + k % 7);
                expect(UntilNotBusy([&] { return SG_SetAmplitude(o, amplitude); }), "SetAmplitude");
                expect(UntilNotBusy([&] { return SG_SetPhaseAngle(o, phase); }), "SetPhaseAngle");
                expect(UntilNotBusy([&] { return SG_SetFrequency(o, 50.0); }), "SetFrequency");
                double a = 0, p = 0, f = 0, period = 0;
                expect(UntilNotBusy([&] { return SG_GetAmplitude(o, &a); }), "GetAmplitude");
                expect(UntilNotBusy([&] { return SG_GetPhaseAngle(o, &p); }), "GetPhaseAngle");
                expect(UntilNotBusy([&] { return SG_GetFrequencyMultiple(unit, &f); }), "GetFrequencyMultiple");
                expect(UntilNotBusy([&] { return SG_GetPeriod(o, &period); }), "GetPeriod");
                if ((a != amplitude || p != phase || f != 50.0 || period != 0.02) && faults[t].empty())
                    faults[t] = "values of round " + std::to_string(k);
                // A sine of this amplitude peaks at amplitude * sqrt(2) for the device.
                std::vector<double> data(1024);
                uint32_t written = 0;
                expect(UntilNotBusy([&] { return SG_GetOutputData(o, data.data(), 1024, &written); }), "GetOutputData");
                std::vector<uint32_t> codes(1024);
                expect(UntilNotBusy([&] { return SG_GetOutputDataDac(o, codes.data(), 1024, &written); }),
                       "GetOutputDataDac");
                if (k % 15 == 0) {
                    const uint32_t slot = static_cast<uint32_t>(100 + t);
                    expect(UntilNotBusy([&] { return SG_WriteSignalToFlash(o, slot); }), "WriteSignalToFlash");
                    expect(UntilNotBusy([&] { return SG_SetAmplitude(o, 0.0); }), "SetAmplitude");
                    expect(UntilNotBusy([&] { return SG_ReadSignalFromFlash(o, 1, slot); }), "ReadSignalFromFlash");
                    expect(UntilNotBusy([&] { return SG_GetAmplitude(o, &a); }), "GetAmplitude");
                    if (a != static_cast<double>(static_cast<float>(amplitude)) && faults[t].empty())
                        faults[t] = "flash record of round " + std::to_string(k);
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    for (size_t t = 0; t < faults.size(); ++t) EXPECT_EQ(faults[t], "") << "thread " << t;
    EXPECT_TRUE(sim_->Violations().empty());
}

// An object closed on one thread while another loops over exports that reach it: until the close
// the calls succeed (or meet the busy word); afterwards every call, asked again while busy,
// answers 0x0002000A, and so does a second close.
TEST_F(Threads, ObjectClosedWhileAnotherThreadCallsItsExports) {
    struct Case {
        const char* what;
        int closed;  // 0 the output, 1 its unit, 2 the calibrator
    } cases[] = {{"output", 0}, {"unit", 1}, {"calibrator", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ready();
        const SG_Handle o = outs_[1];
        const SG_Handle target = c.closed == 0 ? o : c.closed == 1 ? voltage_ : cal_;
        std::atomic<bool> closed{false};
        std::latch calling(1);
        std::set<uint32_t> before, after;
        std::thread caller([&] {
            bool first = true;
            for (int round = 0;; ++round) {
                const bool wasClosed = closed.load();
                double a = 0;
                uint32_t bank = 0;
                // After the close the monitor may still hold the tree while it removes the
                // object: a lookup then meets the busy word, and a client asks again.
                auto call = [&](const std::function<uint32_t()>& f) {
                    return wasClosed ? UntilNotBusy(f) : f();
                };
                const uint32_t words[] = {
                    call([&] { return SG_SetAmplitude(o, 1.0 + round % 5); }),
                    call([&] { return SG_GetAmplitude(o, &a); }),
                    call([&] { return SG_SetFrequency(o, 50.0); }),  // the output's unit as well
                    call([&] { return SG_SetActiveSignalBank(o, 0); }),  // carried out by the unit
                    call([&] { return SG_GetActiveSignalBank(o, &bank); }),
                };
                for (uint32_t w : words) (wasClosed ? after : before).insert(w);
                if (first) calling.count_down();
                first = false;
                if (wasClosed) break;
            }
        });
        calling.wait();
        EXPECT_EQ(UntilNotBusy([&] { return SG_CloseHandle(target); }), 0u);
        closed = true;
        caller.join();
        EXPECT_EQ(after, (std::set<uint32_t>{kHandle}));
        for (uint32_t w : before) EXPECT_TRUE(w == 0 || w == kBusy || w == kHandle) << std::hex << w;
        EXPECT_EQ(UntilNotBusy([&] { return SG_CloseHandle(target); }), kHandle);
        EXPECT_EQ(UntilNotBusy([&] { return SG_CloseHandle(o); }), kHandle);
        SG_Uninitialize();
        outs_.clear();
    }
}

// The driver ended while threads call the exports of outputs and units: no crash, only valid
// words, and 0x00020002 once it has ended.
TEST_F(Threads, UninitialiseWhileOutputsAreInUse) {
    Ready();
    std::atomic<bool> ended{false};
    std::latch everyThreadCalled(3);
    std::vector<std::set<uint32_t>> before(3), after(3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            bool first = true;
            for (;;) {
                const bool wasEnded = ended.load();
                double v = 0;
                uint32_t status = 0;
                uint32_t w = 0;
                if (t == 0) w = SG_SetAmplitude(outs_[0], 2.0);
                if (t == 1) w = SG_GetPeriod(outs_[1], &v);
                if (t == 2) w = SG_GetUnitStatus(current_, &status);
                (wasEnded ? after : before)[t].insert(w);
                if (first) everyThreadCalled.count_down();
                first = false;
                if (wasEnded) break;
            }
        });
    }
    everyThreadCalled.wait();
    EXPECT_EQ(SG_Uninitialize(), 0u);
    ended = true;
    for (auto& t : threads) t.join();
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(after[t], (std::set<uint32_t>{kNotRunning})) << t;
        for (uint32_t w : before[t])
            EXPECT_TRUE(w == 0 || w == kBusy || w == kHandle || w == kNotRunning) << t << " " << std::hex << w;
    }
}

// Three threads assign crosswise (a from b, b from c, c from a) without deadlock; an assignment
// copies the source's harmonics whole, so every output ends with one of the three sets, never a
// mixture.
TEST_F(Threads, AssignCrosswiseOnThreeThreads) {
    Ready();
    const SG_Handle a = outs_[0], b = outs_[1], c = outs_[2];
    std::vector<_SG_HarmonicParameters> sets(3);
    for (int s = 0; s < 3; ++s) {
        for (int h = 0; h < 40; ++h) {
            sets[s].dValues[2 * h] = 100.0 * (s + 1) + h;     // amplitude of harmonic h + 1
            sets[s].dValues[2 * h + 1] = 10.0 * (s + 1) + h;  // its phase
        }
        ASSERT_EQ(Retry([&] { return SG_SetHarmonicParameters(outs_[s], &sets[s]); }), 0u);
    }
    const std::pair<SG_Handle, SG_Handle> pairs[] = {{a, b}, {b, c}, {c, a}};
    std::vector<std::set<uint32_t>> words(3);
    std::latch start(3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int k = 0; k < 200; ++k) words[t].insert(SG_Assign(pairs[t].first, pairs[t].second));
        });
    }
    for (auto& t : threads) t.join();
    for (int t = 0; t < 3; ++t)
        for (uint32_t w : words[t]) EXPECT_TRUE(w == 0 || w == kBusy) << t << " " << std::hex << w;
    for (SG_Handle o : {a, b, c}) {
        _SG_HarmonicParameters got{};
        ASSERT_EQ(Retry([&] { return SG_GetHarmonicParameters(o, &got); }), 0u);
        bool whole = false;
        for (const _SG_HarmonicParameters& s : sets)
            whole = whole || std::equal(std::begin(s.dValues), std::end(s.dValues), std::begin(got.dValues));
        EXPECT_TRUE(whole) << "output " << o << " holds a mixture of harmonic sets";
    }
}

}  // namespace
