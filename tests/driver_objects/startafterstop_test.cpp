// The next signal's start after a stop, as the automatic verification makes it from point to
// point: nothing of the last signal (its dip included) is left to the monitor to hold the tree
// against the start's calls, and a stop that had to come after a start still waiting at the
// monitor returns once its own work is done, with its word.
#include <future>
#include <thread>

#include "tests/driver_objects/driverfixture.h"
#include "tests/driver_objects/lockholder.h"

namespace {

constexpr uint32_t kBusy = 0x000F0001u;
constexpr uint32_t kReady = SG_SB_POWER | SG_SB_INITIALIZATION;
constexpr uint32_t kPlaying = kReady | SG_SB_DATA | SG_SB_SYNCHRONIZATION;

class StartAfterStop : public DriverTest {
protected:
    StartAfterStop() : DriverTest({sim::DefaultDevice("SIM0001"), sim::DefaultDevice("SIM0002")}) {}

    // The call made again while it meets the monitor's lookup in the tree (the busy word), for
    // as long as the monitor works on a change it cannot finish yet.
    static uint32_t UntilNotBusy(const std::function<uint32_t()>& call) {
        for (;;) {
            const uint32_t word = call();
            if (word != kBusy) return word;
            std::this_thread::yield();
        }
    }
    uint32_t Status(SG_Handle h) {
        uint32_t status = 0;
        EXPECT_EQ(Retry([&] { return SG_GetSignalOutputStatus(h, &status); }), 0u);
        return status;
    }
    // The wizard's programming of one voltage output's bank: open bank, then the seven setters.
    static void ProgramBank(SG_Handle o, uint32_t bank, double amplitude) {
        EXPECT_EQ(SG_SetOpenSignalBank(o, bank), 0u);
        EXPECT_EQ(SG_SetSignalType(o, 1), 0u);
        EXPECT_EQ(SG_SetFrequency(o, 50.0), 0u);
        EXPECT_EQ(SG_SetPhaseAngle(o, 120.0), 0u);
        EXPECT_EQ(SG_SetDutyFactor(o, 0.5), 0u);
        EXPECT_EQ(SG_SetOffset(o, 0.0), 0u);
        EXPECT_EQ(SG_SetAmplitude(o, amplitude), 0u);
        EXPECT_EQ(SG_SetActiveRange(o, 0), 0u);
    }
};

// A dip leaves the voltage outputs with their dip bank in the unit (SG_SB_DATA_RAM). The next
// signal's setters clear that; nothing of it may wait at the monitor, whose work on it would
// hold the tree's locks against the setter that follows (the busy word, and the wizard's pause
// of a second). The monitor is held off the tree meanwhile, so what the calls left to it stays.
TEST_F(StartAfterStop, AfterADipTheNextSignalsCallsLeaveNothingToTheMonitor) {
    const SG_Handle h = OpenReady();
    SG_Handle unit = 0;
    std::vector<SG_Handle> outs;
    OpenVoltageOutputs(h, unit, outs);
    PlayableDefaults(h);
    for (SG_Handle o : outs) {
        ProgramBank(o, 1, 30.0);
        ProgramBank(o, 0, 57.7);
    }
    ASSERT_EQ(Retry([&] { return SG_EnableSignalModeMultiple(h); }), 0u);
    WaitStatusIs(h, kPlaying);
    ASSERT_EQ(SG_SetBrownoutMultiple(unit, 15), 0u);  // the dip
    for (SG_Handle o : outs) ASSERT_TRUE(Status(o) & SG_SB_DATA_RAM);
    ASSERT_EQ(SG_DisableSignalModeMultiple(h), 0u);  // the stop
    Settle();

    std::vector<uint32_t> objects{h, unit};
    objects.insert(objects.end(), outs.begin(), outs.end());
    {
        // This thread holds the root's lock (its own calls pass it); the monitor cannot start
        // on anything posted meanwhile.
        std::lock_guard<std::recursive_mutex> monitorHeldOff(sgx::GetObjManager()->Mutex());
        EXPECT_EQ(SG_DisableSignalModeMultiple(h), 0u);
        EXPECT_EQ(SG_SetActiveBankMultiple(unit, 0), 0u);
        for (SG_Handle o : outs) ProgramBank(o, 0, 57.7);
        for (SG_Handle o : outs) ProgramBank(o, 1, 30.0);
        for (uint32_t object : objects)
            EXPECT_FALSE(sgx::MonitorHasPending(object)) << "a change of object " << object << " waits at the monitor";
        for (SG_Handle o : outs) EXPECT_FALSE(Status(o) & SG_SB_DATA_RAM);  // the next dip sends the new bank
    }
    ASSERT_EQ(SG_EnableSignalModeMultiple(h), 0u);
    WaitStatusIs(h, kPlaying);
    EXPECT_TRUE(sim_->Violations().empty());
}

// A start still waits at the monitor (behind a change the monitor cannot finish yet: another
// calibrator's object is held by another thread) when the stop is called. The stop comes after
// the start, and returns once it has been carried out: with the word of the unit that refuses
// its mode command, and the signal-data bit kept, as a stop carried out at once would.
TEST_F(StartAfterStop, AStopBehindAWaitingStartReturnsWithTheWordOfItsWork) {
    Start();
    const SG_Handle x = Open(0);
    WaitStatusIs(x, kReady);
    const SG_Handle y = Open(1);
    WaitStatusIs(y, kReady);
    PlayableDefaults(x);
    sim_->SetUnitStatus(0, 5, 0x20, 0x21);  // the voltage unit refuses SET_MODE from now on
    const uint32_t yUnit = CalibratorObject(y)->GetChildren().at(0)->GetHandle();

    LockHolder holdY(CalibratorObject(y)->Mutex());
    sgx::PostObjUpdate(yUnit, 0, true);  // its lookup meets the held calibrator: retried
    ASSERT_EQ(UntilNotBusy([&] { return SG_EnableSignalModeMultiple(x); }), 0u);
    ASSERT_TRUE(sgx::MonitorHasPending(x));  // the start waits behind it

    auto stop = std::async(std::launch::async, [&] { return UntilNotBusy([&] { return SG_DisableSignalModeMultiple(x); }); });
    // Until the stop has returned, or waits for the monitor.
    while (stop.wait_for(std::chrono::seconds(0)) != std::future_status::ready && sgx::MonitorWaitingCallers() == 0)
        std::this_thread::yield();
    holdY.Release();
    EXPECT_EQ(stop.get(), 0x00210008u) << "the refusal of unit 5";
    Settle();
    _SG_CalibratorStatus st{};
    ASSERT_EQ(SG_GetCalibratorStatus(x, &st), 0u);
    EXPECT_EQ(st.nStatus & SG_SB_DATA, SG_SB_DATA) << "unit 5 may still play";
    EXPECT_FALSE(sim_->Playing(0, 0).running);
    EXPECT_TRUE(sim_->Violations().empty());
}

}  // namespace
