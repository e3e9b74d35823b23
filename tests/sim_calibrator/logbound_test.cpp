// What the simulated calibrator keeps of a long run: the log of its newest events within its
// budget, every protocol violation since the log was cleared, and the last records of a unit's
// bank commands, however long it runs (the demo's and the bench's simulator runs for ever).
#include "tests/sim_calibrator/simfixture.h"

namespace {

using simtest::SimTest;

// Each event takes at least its own record's room in the budget, so this many pings (each
// logs several events) go past it whatever the events hold.
constexpr size_t kPingsPastTheBudget = sim::SimCalibrator::kLogBudget / sizeof(sim::SimEvent) + 1;

TEST_F(SimTest, ALongRunKeepsItsNewestEventsWithinTheBudgetAndEveryViolation) {
    const uint8_t badCrc[] = {0x51, 0x05, 0x00, 0x00, 0x00};
    uint32_t written = 0;
    sim->Write(handle, badCrc, sizeof badCrc, &written);  // the run's one violation, logged first
    for (size_t i = 0; i < kPingsPastTheBudget && sim->LogDropped() == 0; ++i) ASSERT_EQ(cu.Ping(), CMD::CMD_OK);
    ASSERT_GT(sim->LogDropped(), 0u) << "the log kept every event of the run";

    const std::vector<sim::SimEvent> log = sim->Log();
    EXPECT_LE((log.size() - 1) * sizeof(sim::SimEvent), sim::SimCalibrator::kLogBudget);
    EXPECT_EQ(log.front().Text(), "dev-1 note log cut: " + std::to_string(sim->LogDropped()) + " earlier events dropped");
    auto last = log.rbegin();
    while (last != log.rend() && last->kind != sim::SimEvent::Control) ++last;
    ASSERT_NE(last, log.rend());
    EXPECT_EQ(last->control, 0x51) << "the newest ping is kept";
    ASSERT_EQ(sim->Violations().size(), 1u) << "the violation outlives its place in the log";
    EXPECT_EQ(sim->Violations()[0].device, 0);

    sim->ClearLog();
    EXPECT_EQ(sim->LogDropped(), 0u);
    EXPECT_TRUE(sim->Log().empty());
    EXPECT_TRUE(sim->Violations().empty());
}

TEST_F(SimTest, AUnitKeepsTheLastOfItsBankCommands) {
    CMD::CmdUnit u = Unit(5);
    const size_t kept = sim::SimUnitView::kUnitRecordsKept;
    for (size_t i = 0; i < kept + 10; ++i) {
        ASSERT_EQ(u.SelectAreas(4, static_cast<uint8_t>(i % 3)), CMD::CMD_OK);
        ASSERT_EQ(u.SwitchBank(1, static_cast<uint16_t>(i + 1)), CMD::CMD_OK);
    }
    const sim::SimUnitView v = sim->Unit(0, 5);
    ASSERT_EQ(v.switchBank.size(), kept);
    EXPECT_EQ(v.switchBank.front(), std::make_pair(uint8_t(1), uint16_t(11)));
    EXPECT_EQ(v.switchBank.back(), std::make_pair(uint8_t(1), uint16_t(kept + 10)));
    ASSERT_EQ(v.selectAreas.size(), kept);
    EXPECT_EQ(v.selectAreas.back(), std::make_pair(uint8_t(4), uint8_t((kept + 9) % 3)));
}

}  // namespace
