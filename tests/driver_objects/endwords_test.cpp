// The words of an end through the exports: the close of a calibrator and the driver's end return
// the word of a unit they could not stop, once, from the call that did the work; every later
// call on the gone handle or the ended driver answers its own word.
#include "tests/driver_objects/driverfixture.h"

namespace {

constexpr uint32_t kHandleWord = 0x0002000Au;
constexpr uint32_t kNotRunning = 0x00020002u;
constexpr uint32_t kRefusal = 0x00210008u;  // the unit's status 0x21 to its mode command

class EndWords : public DriverTest {
protected:
    // A playing calibrator whose voltage unit refuses its mode commands from now on.
    SG_Handle PlayingWithARefusingUnit() {
        const SG_Handle h = OpenReady();
        PlayableDefaults(h);
        EXPECT_EQ(Retry([&] { return SG_EnableSignalModeMultiple(h); }), 0u);
        WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION | SG_SB_DATA | SG_SB_SYNCHRONIZATION);
        sim_->SetUnitStatus(0, 5, 0x20, 0x21);
        return h;
    }
};

TEST_F(EndWords, TheCloseReturnsTheRefusalOnceThenTheHandleIsUnknown) {
    const SG_Handle h = PlayingWithARefusingUnit();
    EXPECT_EQ(SG_CloseHandle(h), kRefusal);
    EXPECT_EQ(SG_CloseHandle(h), kHandleWord);
    EXPECT_EQ(SG_DisableSignalModeMultiple(h), kHandleWord);
    EXPECT_EQ(SG_Uninitialize(), 0u) << "nothing of the closed calibrator is reported again";
    EXPECT_EQ(SG_Uninitialize(), 0u);
    EXPECT_EQ(SG_CloseHandle(h), kNotRunning);
    EXPECT_TRUE(sim_->Violations().empty());
}

TEST_F(EndWords, TheDriversEndReturnsTheRefusalOnceThenEveryCallAnswersNotRunning) {
    const SG_Handle h = PlayingWithARefusingUnit();
    EXPECT_EQ(SG_Uninitialize(), kRefusal);
    EXPECT_EQ(SG_Uninitialize(), 0u);
    EXPECT_EQ(SG_CloseHandle(h), kNotRunning);
    EXPECT_EQ(SG_DisableSignalModeMultiple(h), kNotRunning);
    EXPECT_TRUE(sim_->Violations().empty());
}

TEST_F(EndWords, AUnitsCloseSendsNothingAndAnswersZero) {
    const SG_Handle h = OpenReady();
    SG_Handle unit = 0;
    std::vector<SG_Handle> outs;
    OpenVoltageOutputs(h, unit, outs);
    sim_->ClearLog();
    EXPECT_EQ(SG_CloseHandle(outs[0]), 0u);
    EXPECT_EQ(SG_CloseHandle(unit), 0u);
    EXPECT_EQ(SG_CloseHandle(unit), kHandleWord);
    EXPECT_EQ(SG_CloseHandle(outs[1]), kHandleWord) << "its outputs went with it";
    EXPECT_TRUE(Steps().empty());
}

}  // namespace
