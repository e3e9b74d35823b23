// Bank switches and dips through the exports over the simulated calibrator: the unit commands in
// the simulator's log, which blocks go, the data bits of the outputs and the banks after a
// failure.
#include <gtest/gtest.h>

#include "driverfixture.h"

namespace {

using StepList = std::vector<std::string>;

class Banks : public DriverTest {
protected:
    // Signal mode on, the voltage unit's three outputs with a sine on bank 0 and a smaller one on
    // bank 1, the open banks back on 0.
    void StartSignal() {
        cal_ = OpenReady();
        PlayableDefaults(cal_);
        ASSERT_NO_FATAL_FAILURE(OpenVoltageOutputs(cal_, unit_, outs_));
        for (SG_Handle o : outs_) {
            ASSERT_EQ(Retry([&] { return SG_SetAmplitude(o, 57.735); }), 0u);
            ASSERT_EQ(Retry([&] { return SG_SetOpenSignalBank(o, 1); }), 0u);
            ASSERT_EQ(Retry([&] { return SG_SetAmplitude(o, 20.0); }), 0u);
            ASSERT_EQ(Retry([&] { return SG_SetOpenSignalBank(o, 0); }), 0u);
        }
        ASSERT_EQ(Retry([&] { return SG_EnableSignalModeMultiple(cal_); }), 0u);
        WaitStatusIs(cal_, SG_SB_POWER | SG_SB_INITIALIZATION | SG_SB_DATA | SG_SB_SYNCHRONIZATION);
        Settle();
        sim_->ClearLog();
    }
    // The voltage unit's frames, with the sample frames of a batch shortened to "07 tt bb".
    StepList Unit5() {
        StepList out;
        for (const std::string& s : Steps()) {
            if (s.rfind("u5 ", 0) != 0) continue;
            out.push_back(s.rfind("u5 07", 0) == 0 ? s.substr(3, 8) : s.substr(3));
        }
        return out;
    }
    // Shortens runs of sample frames to "blocks <target>" lines.
    static StepList Squeeze(const StepList& steps) {
        StepList out;
        for (const std::string& s : steps) {
            if (s.rfind("07 ", 0) == 0) {
                const std::string line = "blocks " + s.substr(3, 2);
                if (out.empty() || out.back() != line) out.push_back(line);
            } else {
                out.push_back(s);
            }
        }
        return out;
    }
    uint32_t Bank(SG_Handle o) {
        uint32_t b = 99;
        EXPECT_EQ(Retry([&] { return SG_GetActiveSignalBank(o, &b); }), 0u);
        return b;
    }
    uint32_t Status(SG_Handle o) {
        Settle();
        uint32_t s = 0;
        EXPECT_EQ(Retry([&] { return SG_GetSignalOutputStatus(o, &s); }), 0u);
        return s;
    }
    SG_Handle cal_ = 0, unit_ = 0;
    std::vector<SG_Handle> outs_;
};

TEST_F(Banks, DipOnARunningUnit) {
    StartSignal();
    ASSERT_EQ(sim_->Unit(0, 5).statusBits, 0x1C);
    ASSERT_EQ(Retry([&] { return SG_SetBrownoutMultiple(unit_, 15); }), 0u);
    // The switch area, the preamble, each output's status read in its data, one batch of the
    // other bank, the dip.
    EXPECT_EQ(Squeeze(Unit5()), (StepList{"1D", "18 04 00", "18 05 01", "18 06 02", "21 00 00 00", "1D", "1D", "1D",
                                          "blocks 00", "blocks 01", "blocks 02", "25", "21 01 0F 00"}));
    for (SG_Handle o : outs_) {
        EXPECT_EQ(Bank(o), 0u);  // back on the bank it had
        EXPECT_TRUE(Status(o) & SG_SB_DATA_RAM);
    }
    // The dip bank went beside what plays: the simulator decodes bank 1's 20 V there.
    const sim::SimUnitPlay play = sim_->Playing(0, 5);
    EXPECT_NEAR(play.steady[0].rms, 57.735, 0.002);
    EXPECT_NEAR(play.alternate[2].rms, 20.0, 0.002);

    // Again without a setter between: no blocks.
    sim_->ClearLog();
    ASSERT_EQ(Retry([&] { return SG_SetBrownoutMultiple(unit_, 15); }), 0u);
    EXPECT_EQ(Unit5(), (StepList{"1D", "18 04 00", "18 05 01", "18 06 02", "21 00 00 00", "21 01 0F 00"}));
    // A setter in between: that output's blocks go again at once.
    ASSERT_EQ(Retry([&] { return SG_SetOpenSignalBank(outs_[1], 1); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_SetAmplitude(outs_[1], 10.0); }), 0u);
    sim_->ClearLog();
    ASSERT_EQ(Retry([&] { return SG_SetBrownoutMultiple(unit_, 2); }), 0u);
    EXPECT_EQ(Squeeze(Unit5()),
              (StepList{"1D", "18 04 00", "18 05 01", "18 06 02", "21 00 00 00", "1D", "blocks 01", "25", "21 01 02 00"}));
    EXPECT_NEAR(sim_->Playing(0, 5).alternate[1].rms, 10.0, 0.002);
    EXPECT_TRUE(sim_->Violations().empty());
}

TEST_F(Banks, DipOnAStoppedUnitHasNoPreamble) {
    StartSignal();
    sim_->ScriptStatusBits(0, 5, {0x0C, 0x0C, 0x0C, 0x0C});
    ASSERT_EQ(Retry([&] { return SG_SetBrownoutMultiple(unit_, 4); }), 0u);
    EXPECT_EQ(Squeeze(Unit5()), (StepList{"1D", "1D", "1D", "1D", "blocks 04", "blocks 05", "blocks 06", "25", "21 01 04 00"}));
}

TEST_F(Banks, FailedDipKeepsTheBanks) {
    StartSignal();
    ASSERT_EQ(Retry([&] { return SG_SetOpenSignalBank(outs_[2], 1); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_SetAmplitude(outs_[2], 1000.0); }), 0u);  // beyond every range
    ASSERT_EQ(Retry([&] { return SG_SetOpenSignalBank(outs_[2], 0); }), 0u);
    sim_->ClearLog();
    EXPECT_EQ(Retry([&] { return SG_SetBrownoutMultiple(unit_, 15); }), 0x00000009u);
    for (SG_Handle o : outs_) {
        EXPECT_EQ(Bank(o), 0u);
        EXPECT_FALSE(Status(o) & SG_SB_DATA_RAM);  // nothing reached the unit
    }
    for (const std::string& s : Unit5()) EXPECT_NE(s.substr(0, 2), "07");
    EXPECT_TRUE(sim_->Unit(0, 5).switchBank.back() == std::make_pair(uint8_t(0), uint16_t(0)));  // the preamble only
    // One output's dip, refused the same way.
    EXPECT_EQ(Retry([&] { return SG_SetBrownout(outs_[2], 15); }), 0x00000009u);
    EXPECT_EQ(Bank(outs_[2]), 0u);
}

TEST_F(Banks, SwitchOfAllOutputsSendsOnlyThoseThatChange) {
    StartSignal();
    // Nothing changes: nothing is sent.
    ASSERT_EQ(Retry([&] { return SG_SetActiveBankMultiple(unit_, 0); }), 0u);
    EXPECT_TRUE(Unit5().empty());
    ASSERT_EQ(Retry([&] { return SG_SetActiveSignalBank(outs_[1], 1); }), 0u);
    sim_->ClearLog();
    ASSERT_EQ(Retry([&] { return SG_SetActiveBankMultiple(unit_, 1); }), 0u);
    EXPECT_EQ(Squeeze(Unit5()), (StepList{"1D", "1D", "blocks 00", "blocks 02", "25", "1D", "21 00 00 00"}));
    uint32_t bank = 9;
    ASSERT_EQ(Retry([&] { return SG_GetActiveBankMultiple(unit_, &bank); }), 0u);
    EXPECT_EQ(bank, 1u);
    EXPECT_EQ(Retry([&] { return SG_SetActiveBankMultiple(unit_, 2); }), 0x0003000Au);
}

TEST_F(Banks, FailedSwitchOfAllOutputsLeavesEveryOutputOnItsBank) {
    StartSignal();
    ASSERT_EQ(Retry([&] { return SG_SetOpenSignalBank(outs_[2], 1); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_SetAmplitude(outs_[2], 1000.0); }), 0u);
    EXPECT_EQ(Retry([&] { return SG_SetActiveBankMultiple(unit_, 1); }), 0x00000009u);
    for (SG_Handle o : outs_) EXPECT_EQ(Bank(o), 0u);
    for (const std::string& s : Unit5()) EXPECT_NE(s.substr(0, 2), "07");
    // A refused switch command after the blocks went: the banks stay as well.
    ASSERT_EQ(Retry([&] { return SG_SetAmplitude(outs_[2], 30.0); }), 0u);
    sim_->SetUnitStatus(0, 5, 0x21, 0x22);
    EXPECT_EQ(Retry([&] { return SG_SetActiveBankMultiple(unit_, 1); }), 0x00220008u);
    for (SG_Handle o : outs_) EXPECT_EQ(Bank(o), 0u);
}

TEST_F(Banks, SwitchOfOneOutput) {
    StartSignal();
    // Switch area 0 (running): the other outputs' areas (f + 4, f).
    ASSERT_EQ(Retry([&] { return SG_SetActiveSignalBank(outs_[1], 1); }), 0u);
    EXPECT_EQ(Squeeze(Unit5()), (StepList{"1D", "18 04 00", "18 06 02", "1D", "blocks 01", "25", "21 00 00 00"}));
    EXPECT_EQ(Bank(outs_[1]), 1u);
    EXPECT_EQ(Bank(outs_[0]), 0u);
    uint32_t bank = 0;
    ASSERT_EQ(Retry([&] { return SG_GetActiveBankMultiple(unit_, &bank); }), 0u);
    EXPECT_EQ(bank, 0xFFFFFFFFu);
    EXPECT_NEAR(sim_->Playing(0, 5).steady[1].rms, 20.0, 0.002);
    // Switch area 1 (stopped): (f, f + 4), then (1, 0).
    sim_->ClearLog();
    sim_->ScriptStatusBits(0, 5, {0x0C, 0x0C});
    ASSERT_EQ(Retry([&] { return SG_SetActiveSignalBank(outs_[1], 0); }), 0u);
    EXPECT_EQ(Squeeze(Unit5()), (StepList{"1D", "18 00 04", "18 02 06", "1D", "blocks 05", "25", "21 01 00 00"}));
    // The bank it has: nothing sent, but every output's data bit cleared.
    sim_->ClearLog();
    ASSERT_EQ(Retry([&] { return SG_SetActiveSignalBank(outs_[1], 0); }), 0u);
    EXPECT_TRUE(Unit5().empty());
    EXPECT_EQ(Retry([&] { return SG_SetActiveSignalBank(outs_[1], 2); }), 0x0003000Au);
    EXPECT_EQ(Bank(outs_[1]), 0u);
}

TEST_F(Banks, DipOnOneOutputSendsItsBlocksOncePerOtherOutput) {
    StartSignal();
    ASSERT_EQ(Retry([&] { return SG_SetBrownout(outs_[0], 7); }), 0u);
    EXPECT_EQ(Squeeze(Unit5()), (StepList{"1D", "18 04 00", "18 05 01", "18 06 02", "21 00 00 00", "1D", "18 01 05",
                                          "blocks 00", "25", "18 02 06", "blocks 00", "25", "21 01 07 00"}));
    EXPECT_TRUE(Status(outs_[0]) & SG_SB_DATA_RAM);
    EXPECT_FALSE(Status(outs_[1]) & SG_SB_DATA_RAM);
    EXPECT_EQ(Bank(outs_[0]), 0u);
}

TEST_F(Banks, NothingOutsideTheSynchronisedMode) {
    StartSignal();
    ASSERT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(cal_); }), 0u);
    WaitStatusIs(cal_, SG_SB_POWER | SG_SB_INITIALIZATION);
    sim_->ClearLog();
    EXPECT_EQ(Retry([&] { return SG_SetActiveBankMultiple(unit_, 1); }), 0u);
    EXPECT_EQ(Retry([&] { return SG_SetActiveSignalBank(outs_[0], 1); }), 0u);
    EXPECT_EQ(Retry([&] { return SG_SetBrownout(outs_[0], 3); }), 0u);
    EXPECT_EQ(Retry([&] { return SG_SetBrownoutMultiple(unit_, 3); }), 0u);
    EXPECT_TRUE(Unit5().empty());
    for (SG_Handle o : outs_) EXPECT_EQ(Bank(o), 0u);
}

}  // namespace
