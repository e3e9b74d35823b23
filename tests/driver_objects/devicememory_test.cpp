// What the driver knows of a device stays with the device, across objects, driver starts and
// replugs, and costs no other device its rest: one and two simulated calibrators through the
// exports.
#include <gtest/gtest.h>

#include <cstring>

#include "calibratorfixture.h"

namespace {

using namespace calibratortest;

sim::SimDeviceConfig BlankDevice() {
    sim::SimDeviceConfig d = sim::DefaultDevice("");
    d.blankEeprom = true;
    return d;
}

// The default calibrator, with its serial number or with a blank EEPROM.
class HiddenUnit : public Calibrator, public ::testing::WithParamInterface<bool> {
protected:
    HiddenUnit() : Calibrator({GetParam() ? BlankDevice() : sim::DefaultDevice()}) {}
    SG_Handle Reopen() {
        const SG_Handle h = Open();
        WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);
        return h;
    }
    // An object that plays with the type of its unit at 5 written empty.
    SG_Handle PlayWithUnit5Hidden() {
        const SG_Handle h = OpenReady();
        Play(h);
        EXPECT_EQ(Retry([&] { return SG_SetUnitType(h, 5, 255); }), 0u);
        return h;
    }
    void Replug() {
        sim_->Unplug(0);
        Settle();
        sim_->Plug(0);
        Settle();
    }
};

// A unit whose type was written empty over it plays on where no type query finds it. What the
// driver knows of that is the device's: a later object of the device, after driver starts and
// replugs, a new serial number written, or none at all, stops the unit at its first stop.
TEST_P(HiddenUnit, IsStoppedByALaterObjectOfTheDevice) {
    struct Case {
        const char* what;
        uint8_t address;
        std::function<SG_Handle()> leavePlaying;  // a later object, the unit at `address` playing
    } cases[] = {
        {"type 255 at 0, driver restarted, raw start by the next object, replug", 0,
         [&] {
             const SG_Handle first = OpenReady();
             EXPECT_EQ(Retry([&] { return SG_SetUnitType(first, 0, 255); }), 0u);
             EXPECT_EQ(SG_Uninitialize(), 0u);
             Start();
             const SG_Handle second = Reopen();
             EXPECT_EQ(CalibratorObject(second)->GetChildren().size(), 3u);
             RawStart(second, 0);
             Replug();
             return Reopen();
         }},
        {"type 255 at 5 while it played, replug", 5,
         [&] {
             PlayWithUnit5Hidden();
             Replug();
             return Reopen();
         }},
        {"type 255 at 5 while it played, a new serial number written, replug", 5,
         [&] {
             const SG_Handle first = PlayWithUnit5Hidden();
             _SG_CalibratorInfo info{};
             std::strcpy(info.sSerialNumber, "NEW0001");
             std::strcpy(info.sDescription, "Calibrator simulator");
             // (A blank EEPROM is not programmed: the identification read before it fails.)
             EXPECT_EQ(SG_SetCalibratorInfo(first, &info), GetParam() ? 0x000F0006u : 0u);
             Replug();
             return Reopen();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SG_Handle h = c.leavePlaying();
        Settle();
        ASSERT_TRUE(sim_->Playing(0, c.address).running);
        sim_->ClearLog();
        Stop(h);
        const StepList steps = Steps();
        EXPECT_NE(std::find(steps.begin(), steps.end(), "u" + std::to_string(c.address) + " 20 01"), steps.end());
        EXPECT_FALSE(sim_->Playing(0, c.address).running);
        ExpectNothingPlays(h);
        ASSERT_EQ(Retry([&] { return SG_SetUnitType(h, c.address, c.address == 5 ? 1 : 2); }), 0u);
        ASSERT_EQ(SG_Uninitialize(), 0u);
        Start();
    }
    EXPECT_TRUE(sim_->Violations().empty());
}

INSTANTIATE_TEST_SUITE_P(SerialOrBlank, HiddenUnit, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Blank" : "Serial"; });

// A hidden unit (its type written empty over it by an earlier object) that a later object sent a
// raw start, and that then answers nothing: that object's close returns the word, and so does the
// first stop, close or driver end of the object after it. A device inherits only what can be
// found on it, so that object's second stop gives the unit up: a device of the same identity
// without the unit comes to rest.
TEST_F(Calibrator, SilentHiddenUnitKeepsTheWordOfTheNextObjectsFirstStop) {
    for (const Ending& e : kEndings) {
        SCOPED_TRACE(e.what);
        const SG_Handle first = OpenReady();
        ASSERT_EQ(Retry([&] { return SG_SetUnitType(first, 2, 255); }), 0u);
        ASSERT_EQ(SG_Uninitialize(), 0u);
        Start();
        const SG_Handle second = Open();
        WaitStatusIs(second, SG_SB_POWER | SG_SB_INITIALIZATION);
        RawStart(second, 2);
        sim_->SetUnitSilent(0, 2, true);
        EXPECT_EQ(SG_CloseHandle(second), kNoAnswer);
        const SG_Handle third = Open();
        WaitStatusIs(third, SG_SB_POWER | SG_SB_INITIALIZATION);
        EXPECT_EQ(e.end(third), kNoAnswer);
        Settle();
        if (e.end == kEndings[0].end) {
            WaitStatusIs(third, SG_SB_POWER | SG_SB_INITIALIZATION | SG_SB_DATA);
            Stop(third);
            WaitStatusIs(third, SG_SB_POWER | SG_SB_INITIALIZATION);
        }
        ASSERT_TRUE(sim_->Playing(0, 2).running);
        sim_->SetUnitSilent(0, 2, false);
        SG_Uninitialize();
        Start();
        const SG_Handle again = Open();
        WaitStatusIs(again, SG_SB_POWER | SG_SB_INITIALIZATION);
        Stop(again);
        EXPECT_FALSE(sim_->Playing(0, 2).running);
        ASSERT_EQ(Retry([&] { return SG_SetUnitType(again, 2, 2); }), 0u);
        ASSERT_EQ(SG_Uninitialize(), 0u);
    }
}

// A client that writes a real type at an address without a unit and then 255 back makes nothing
// owed for good: the stop in between says that the address reports a unit that does not answer;
// the next stop brings the calibrator to rest, and so does every later object of the device and
// a new device of the same serial number.
TEST_F(Calibrator, RealTypeWrittenAtAnEmptyAddressAndTakenBackLeavesNothingOwed) {
    const SG_Handle h = OpenReady();
    ASSERT_EQ(Retry([&] { return SG_SetUnitType(h, 3, 2); }), 0u);
    Stop(h, kNoAnswer);
    ASSERT_EQ(Retry([&] { return SG_SetUnitType(h, 3, 255); }), 0u);
    Stop(h);
    ExpectAtRest(h);
    ASSERT_EQ(SG_CloseHandle(h), 0u);

    auto firstStopOfAnotherObject = [&](const char* what) {
        SCOPED_TRACE(what);
        const SG_Handle again = Open();
        WaitStatusIs(again, SG_SB_POWER | SG_SB_INITIALIZATION);
        sim_->ClearLog();
        Stop(again);
        const StepList steps = Steps();
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "u3 20 01"), 0) << ::testing::PrintToString(steps);
        ExpectAtRest(again);
    };
    firstStopOfAnotherObject("closed and opened again");
    ASSERT_EQ(SG_Uninitialize(), 0u);
    Start();
    firstStopOfAnotherObject("the driver started again");
    ASSERT_EQ(SG_Uninitialize(), 0u);
    bridge_.reset();
    sim_ = std::make_shared<sim::SimCalibrator>();
    bridge_ = std::make_unique<bridge::ScopedBridge>(sim_);
    Start();
    firstStopOfAnotherObject("a new device of the same serial number");
}

// The driver's mark of an address whose type it wrote empty over a unit goes once a real type is
// read there: a later object no longer looks for a unit at the address with mode 1, it asks the
// address for its type.
TEST_F(Calibrator, RealTypeReadClearsTheMarkOfAHiddenUnit) {
    const SG_Handle first = OpenReady();
    ASSERT_EQ(Retry([&] { return SG_SetUnitType(first, 5, 255); }), 0u);
    ASSERT_EQ(SG_Uninitialize(), 0u);
    Start();
    const SG_Handle second = Open();
    WaitStatusIs(second, SG_SB_POWER | SG_SB_INITIALIZATION);
    sim_->ScriptUnitTypes(0, 5, {1});
    uint32_t type = 0;
    ASSERT_EQ(Retry([&] { return SG_GetUnitType(second, 5, &type); }), 0u);
    ASSERT_EQ(type, 1u);
    ASSERT_EQ(SG_Uninitialize(), 0u);
    Start();
    const SG_Handle third = Open();
    WaitStatusIs(third, SG_SB_POWER | SG_SB_INITIALIZATION);
    sim_->ClearLog();
    Stop(third);
    const StepList steps = Steps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "u5 20 01"), 0) << ::testing::PrintToString(steps);
    EXPECT_NE(std::find(steps.begin(), steps.end(), "3A 05"), steps.end());
    ASSERT_EQ(Retry([&] { return SG_SetUnitType(third, 5, 1); }), 0u);
}

// Two calibrators, the first one playing with the type of its unit at 5 written empty; it is
// unplugged, and the second takes its USB index. The second has no unit at 5, and comes to rest
// within two stops whatever it shares with the first: nothing, its serial number, or a blank
// EEPROM (the same place on the bus). The first, plugged back, is stopped at 5 by its next object.
enum class Pair { DistinctSerials, SameSerial, BlankEeproms };

class TwoCalibrators : public Calibrator, public ::testing::WithParamInterface<Pair> {
protected:
    TwoCalibrators() : Calibrator(Devices(GetParam())) {}
    static std::vector<sim::SimDeviceConfig> Devices(Pair p) {
        sim::SimDeviceConfig first = sim::DefaultDevice("SIM0001");
        sim::SimDeviceConfig second = sim::DefaultDevice(p == Pair::DistinctSerials ? "SIM0002" : "SIM0001");
        second.units.pop_back();  // the voltage unit at 5
        if (p == Pair::BlankEeproms) first.blankEeprom = second.blankEeprom = true;
        return {first, second};
    }
};

TEST_P(TwoCalibrators, SecondAtTheFirstsIndexComesToRestWithinTwoStops) {
    const SG_Handle first = OpenReady(0);
    Play(first);
    ASSERT_EQ(Retry([&] { return SG_SetUnitType(first, 5, 255); }), 0u);
    sim_->Unplug(0);  // index 0 is now the second device
    Settle();

    const SG_Handle second = Open(0);
    WaitStatusIs(second, SG_SB_POWER | SG_SB_INITIALIZATION);
    sim_->ClearLog();
    EXPECT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(second); }),
              GetParam() == Pair::DistinctSerials ? 0u : kNoAnswer);
    Settle();
    StepList steps = Steps(1);
    if (GetParam() == Pair::DistinctSerials) EXPECT_EQ(std::count(steps.begin(), steps.end(), "u5 20 01"), 0);
    Stop(second);
    WaitStatusIs(second, SG_SB_POWER | SG_SB_INITIALIZATION);
    sim_->ClearLog();
    Stop(second);
    EXPECT_EQ(Steps(1), StepList{}) << "the second calibrator is at rest";
    ASSERT_EQ(SG_CloseHandle(second), 0u);

    sim_->Plug(0);  // the first device at index 0 again, its unit at 5 still playing
    Settle();
    ASSERT_TRUE(sim_->Playing(0, 5).running);
    const SG_Handle again = Open(0);
    WaitStatusIs(again, SG_SB_POWER | SG_SB_INITIALIZATION);
    Stop(again);
    EXPECT_FALSE(sim_->Playing(0, 5).running);
    WaitStatusIs(again, SG_SB_POWER | SG_SB_INITIALIZATION);
    EXPECT_TRUE(sim_->Violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Pairs, TwoCalibrators,
                         ::testing::Values(Pair::DistinctSerials, Pair::SameSerial, Pair::BlankEeproms),
                         [](const ::testing::TestParamInfo<Pair>& i) {
                             return i.param == Pair::DistinctSerials ? "DistinctSerials"
                                    : i.param == Pair::SameSerial    ? "SameSerial"
                                                                     : "BlankEeproms";
                         });

}  // namespace
