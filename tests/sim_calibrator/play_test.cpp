// The simulator's model of what a unit plays, driven by raw unit commands: steady and alternate
// areas, writes beside what plays, switches, dips and the listener.
#include <mutex>

#include "simfixture.h"

using namespace CMD;
using simtest::SimTest;

namespace {

// A period of one constant code in one range for output `o` at RAM target `target`.
std::vector<DacBlock> Period(uint32_t target, uint32_t code, uint32_t range = 0xC0) {
    std::vector<DacBlock> blocks;
    for (uint32_t b = 0; b < 64; ++b) {
        DacBlock k;
        k.nTarget = target;
        k.nBlock = b;
        for (auto& e : k.aEntries) e = {range, code};
        blocks.push_back(k);
    }
    return blocks;
}

struct Recorder : sim::SimPlayListener {
    void OnPlay(const sim::SimUnitPlay& p) override {
        std::lock_guard<std::mutex> g(m);
        plays.push_back(p);
    }
    void OnDip(const sim::SimDip& d) override {
        std::lock_guard<std::mutex> g(m);
        dips.push_back(d);
    }
    std::mutex m;
    std::vector<sim::SimUnitPlay> plays;
    std::vector<sim::SimDip> dips;
};

class Playing : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        sim->SetPlayListener(rec);
        u = Unit(5);
        ASSERT_EQ(u.ProgramRun(), CMD_OK);
        ASSERT_EQ(u.SetMode(1), CMD_OK);
    }
    void Start() {
        DdsData d;
        d.aPhaseWords = {0, 11453246122LL, 22906492245LL};
        d.nTuningWord = 51200;
        ASSERT_EQ(u.SetDdsData(&d), CMD_OK);
    }
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    CmdUnit u;
};

// Code 49151 of -100..+100 V is 49.9992 V; 16384 is -49.9992 V.
constexpr double kHigh = -100.0 + 200.0 * 49151 / 65535;

TEST_F(Playing, StoppedWritesAreAbsoluteAndStartPlaysAreaZero) {
    ASSERT_EQ(u.SendBatch(Period(0, 49151)), CMD_OK);
    ASSERT_EQ(u.SendBatch(Period(4, 16384)), CMD_OK);
    Start();
    const sim::SimUnitPlay p = sim->Playing(0, 5);
    EXPECT_TRUE(p.running);
    EXPECT_DOUBLE_EQ(p.frequency, 50.0);
    EXPECT_NEAR(p.phase[2], 240.0, 1e-7);
    EXPECT_NEAR(p.steady[0].rms, kHigh, 1e-9);
    EXPECT_NEAR(p.steady[0].peak, kHigh, 1e-9);
    EXPECT_TRUE(p.steady[0].complete);
    EXPECT_NEAR(p.alternate[0].values[5], -kHigh, 1e-9);
    EXPECT_FALSE(p.steady[1].complete);  // never written: no range code of the output
    ASSERT_EQ(rec->plays.size(), 1u);
    EXPECT_EQ(rec->plays[0].address, 5);
}

TEST_F(Playing, RunningWritesGoBesideAndASwitchTakesOnlyFreshAreas) {
    ASSERT_EQ(u.SendBatch(Period(0, 49151)), CMD_OK);
    ASSERT_EQ(u.SendBatch(Period(1, 49151)), CMD_OK);
    Start();
    ASSERT_EQ(u.SendBatch(Period(0, 16384)), CMD_OK);  // running: beside output 0's steady area
    EXPECT_NEAR(sim->Playing(0, 5).steady[0].rms, kHigh, 1e-9);
    ASSERT_EQ(u.SwitchBank(0, 0), CMD_OK);
    sim::SimUnitPlay p = sim->Playing(0, 5);
    EXPECT_NEAR(p.steady[0].values[0], -kHigh, 1e-9);  // output 0 switched
    EXPECT_NEAR(p.steady[1].values[0], kHigh, 1e-9);   // output 1 had nothing new
    EXPECT_EQ(sim->Area(0, 5, 4)[0].code, 16384);
    // A write now lands in area 0, beside output 0's new steady area.
    ASSERT_EQ(u.SendBatch(Period(0, 32768)), CMD_OK);
    EXPECT_EQ(sim->Area(0, 5, 0)[0].code, 32768);
    // A mode change makes area 0 steady again.
    ASSERT_EQ(u.SetMode(1), CMD_OK);
    EXPECT_FALSE(sim->Playing(0, 5).running);
    EXPECT_EQ(sim->Playing(0, 5).steady[0].values[0], -100.0 + 200.0 * 32768 / 65535);
}

TEST_F(Playing, DipPlaysTheAlternateAreas) {
    ASSERT_EQ(u.SendBatch(Period(0, 49151)), CMD_OK);
    Start();
    ASSERT_EQ(u.SendBatch(Period(0, 40000)), CMD_OK);
    ASSERT_EQ(u.SwitchBank(1, 15), CMD_OK);
    ASSERT_EQ(rec->dips.size(), 1u);
    EXPECT_EQ(rec->dips[0].periods, 15);
    EXPECT_NEAR(rec->dips[0].play.alternate[0].rms, -100.0 + 200.0 * 40000 / 65535, 1e-9);
    EXPECT_NEAR(rec->dips[0].play.steady[0].rms, kHigh, 1e-9);
    // After the dip the steady area plays on, and a later switch does not take the dip's data.
    ASSERT_EQ(u.SwitchBank(0, 0), CMD_OK);
    EXPECT_NEAR(sim->Playing(0, 5).steady[0].rms, kHigh, 1e-9);
}

}  // namespace
