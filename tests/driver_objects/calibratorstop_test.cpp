// The calibrator-wide stop of one calibrator through the exports over the simulated calibrator:
// what a stop, a close and the driver's end send, what they reach, and the word they return.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "calibratorfixture.h"
#include "driver/objwords.h"

namespace {

using namespace calibratortest;

// A stop reaches the units the device may play without an object here, and the calibrator is at
// rest after it: a unit that the reopen's scan missed (its address read empty at both queries),
// a unit whose type the driver wrote empty while it played (before a replug, or after its handle
// was closed). Nothing heals the scan in between (no SG_GetUnitsNumber).
TEST_F(Calibrator, StopReachesEveryUnitWithoutAnObjectThatMayPlay) {
    auto nothing = [] {};
    struct Case {
        const char* what;
        std::function<SG_Handle()> leavePlaying;  // the calibrator to stop, unit 5 playing without an object
    } cases[] = {
        {"address 5 reads empty at both queries of the reopen",
         [&] {
             PlayAndReplug(OpenReady(), nothing, [&] { sim_->ScriptUnitTypes(0, 5, {255, 255}); });
             const SG_Handle h = Open();
             WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);
             return h;
         }},
        {"type of 5 written empty while it played, then a replug",
         [&] {
             const SG_Handle before = OpenReady();
             PlayAndReplug(before, [&] { ASSERT_EQ(Retry([&] { return SG_SetUnitType(before, 5, 255); }), 0u); },
                           nothing);
             const SG_Handle h = Open();
             WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);
             return h;
         }},
        {"handle of unit 5 closed while it played, then its type written empty",
         [&] {
             const SG_Handle h = OpenReady();
             Play(h);
             CloseUnit5(h);
             EXPECT_EQ(Retry([&] { return SG_SetUnitType(h, 5, 255); }), 0u);
             return h;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SG_Handle h = c.leavePlaying();
        EXPECT_EQ(CalibratorObject(h)->GetChildren().size(), 3u);
        ASSERT_TRUE(sim_->Playing(0, 5).running);
        Stop(h);
        ExpectAtRest(h);
        ASSERT_EQ(Retry([&] { return SG_SetUnitType(h, 5, 1); }), 0u);  // the voltage unit's type back
        ASSERT_EQ(SG_Uninitialize(), 0u);
        sim_->ClearLog();
    }
    EXPECT_TRUE(sim_->Violations().empty());
}

// A unit without an object that may play gets its mode 1 directly. One that does not answer, at
// an address where the driver saw it (its object, closed while it played), keeps the stop's word
// and the signal-data bit, also where its address reads empty at two type queries; once it
// answers, the next stop stops it. A unit that refuses its stop is not forgotten either: the stop
// returns the refusal, the status keeps the signal-data bit, and once the refusal is gone the
// next stop stops it.
TEST_F(Calibrator, StopOfAUnitWithoutAnObjectKeepsWhatDidNotAnswerOrRefused) {
    const SG_Handle h = OpenReady();
    Play(h);
    CloseUnit5(h);
    sim_->ScriptUnitTypes(0, 5, {255, 255});
    sim_->SetUnitSilent(0, 5, true);
    Stop(h, kNoAnswer);
    WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION | SG_SB_DATA);
    ASSERT_TRUE(sim_->Playing(0, 5).running);
    sim_->ScriptUnitTypes(0, 5, {});
    sim_->SetUnitSilent(0, 5, false);
    sim_->ClearLog();
    Stop(h);
    EXPECT_TRUE(InOrder(Steps(), {"u5 20 01", "39 00"}));
    ExpectAtRest(h);
    ASSERT_EQ(SG_Uninitialize(), 0u);

    const SG_Handle again = OpenReady();
    Play(again);
    CloseUnit5(again);
    sim_->SetUnitStatus(0, 5, CMD::UNIT_SET_MODE, 0x51);
    Stop(again, kRefused);
    EXPECT_EQ(sim_->Unit(0, 5).statusBits, 0x1C) << "the refused stop left it playing";
    WaitStatusIs(again, SG_SB_POWER | SG_SB_INITIALIZATION | SG_SB_DATA);
    sim_->SetUnitStatus(0, 5, CMD::UNIT_SET_MODE, std::nullopt);
    sim_->ClearLog();
    Stop(again);
    EXPECT_TRUE(InOrder(Steps(), {"u5 20 01", "39 00"}));
    ExpectAtRest(again);
}

// The close of a calibrator and the driver's end stop a unit whose handle was closed while it
// played, as a stop would, before the calibrator is powered off.
TEST_F(Calibrator, CloseAndDriverEndStopAUnitWithoutAnObject) {
    struct Case {
        const char* what;
        std::function<void(SG_Handle)> end;
    } cases[] = {
        {"calibrator handle closed", [](SG_Handle h) { EXPECT_EQ(SG_CloseHandle(h), 0u); }},
        {"driver ended", [](SG_Handle) { EXPECT_EQ(SG_Uninitialize(), 0u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SG_Handle h = OpenReady();
        Play(h);
        CloseUnit5(h);
        ASSERT_TRUE(sim_->Playing(0, 5).running);
        c.end(h);
        for (uint8_t a : {0, 1, 2, 5}) EXPECT_FALSE(sim_->Playing(0, a).running) << int(a);
        EXPECT_FALSE(sim_->Powered(0));
        SG_Uninitialize();
    }
}

// A unit handle closed while nothing plays leaves the calibrator at rest: a stop sends nothing,
// also once that unit no longer answers, and a start and its stop complete.
TEST_F(Calibrator, UnitClosedAtRestLeavesTheCalibratorAtRest) {
    const SG_Handle h = OpenReady();
    Stop(h);  // the open's addresses without a unit asked once
    CloseUnit5(h);
    sim_->ClearLog();
    Stop(h);
    EXPECT_EQ(Steps(), StepList{});
    sim_->SetUnitSilent(0, 5, true);
    Stop(h);
    EXPECT_EQ(Steps(), StepList{});

    PlayableDefaults(h);
    ASSERT_EQ(Retry([&] { return SG_EnableSignalModeMultiple(h); }), 0u);
    WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION | SG_SB_DATA | SG_SB_SYNCHRONIZATION);
    sim_->ClearLog();
    Stop(h);
    EXPECT_EQ(Steps(), (StepList{"u0 20 01", "u1 20 01", "u2 20 01", "39 00"}));
    WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);
    sim_->ClearLog();
    Stop(h);
    EXPECT_EQ(Steps(), StepList{});
}

TEST_F(Calibrator, CloseSwitchesSynchronisationAndPowerOffThenClosesTheDevice) {
    const SG_Handle h = OpenReady();
    PlayableDefaults(h);
    ASSERT_EQ(SG_EnableSignalModeMultiple(h), 0u);
    WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION | SG_SB_DATA | SG_SB_SYNCHRONIZATION);
    EXPECT_TRUE(sim_->Synchronised(0));
    sim_->ClearLog();
    EXPECT_EQ(SG_CloseHandle(h), 0u);
    // Synchronisation off, the addresses without a unit asked once, every unit to mode 0, the
    // control unit off.
    EXPECT_EQ(Steps(), Concat({{"39 00"}, EmptyAddressQueries(),
                               {"u0 20 00", "u1 20 00", "u2 20 00", "u5 20 00", "3F", "3E 10", "67", "Close"}}));
    EXPECT_FALSE(sim_->Synchronised(0));
    EXPECT_FALSE(sim_->Powered(0));
    _SG_CalibratorStatus st{};
    EXPECT_EQ(SG_GetCalibratorStatus(h, &st), 0x0002000Au);
}

// A stop sends synchronisation off and mode 1 to every unit, unless the calibrator is at rest:
// nothing started, or a start and its stop already carried out. A start still waiting at the
// monitor, or one that failed at a unit, is stopped.
TEST_F(Calibrator, StopOfACalibratorAtRestSendsNothing) {
    const StepList stop = StopWork();
    const SG_Handle h = OpenReady();
    sim_->ClearLog();
    ASSERT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(h); }), 0u);
    Settle();
    EXPECT_EQ(StopStepsSent(), StepList{});

    PlayableDefaults(h);
    ASSERT_EQ(Retry([&] { return SG_EnableSignalModeMultiple(h); }), 0u);
    WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION | SG_SB_DATA | SG_SB_SYNCHRONIZATION);
    sim_->ClearLog();
    ASSERT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(h); }), 0u);
    WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);
    EXPECT_EQ(StopStepsSent(), stop);
    EXPECT_FALSE(sim_->Synchronised(0));
    sim_->ClearLog();
    ASSERT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(h); }), 0u);  // stopped already
    Settle();
    EXPECT_EQ(StopStepsSent(), StepList{});

    // A stop right behind its start (made again once the monitor is done if it meets the start
    // at work): the start is carried out first and then stopped.
    sim_->ClearLog();
    ASSERT_EQ(Retry([&] { return SG_EnableSignalModeMultiple(h); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(h); }), 0u);
    WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);
    EXPECT_EQ(StopStepsSent(), stop);
    EXPECT_FALSE(sim_->Synchronised(0));

    // A start that failed (no range of a current unit holds 220 A) is stopped all the same. Once
    // every unit took that stop, the next stop sends nothing, although the units that failed the
    // start keep their error.
    PlayableDefaults(h, 220.0);
    ASSERT_EQ(Retry([&] { return SG_EnableSignalModeMultiple(h); }), 0u);
    Settle();
    sim_->ClearLog();
    ASSERT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(h); }), 0u);
    Settle();
    EXPECT_FALSE(StopStepsSent().empty());
    EXPECT_FALSE(sim_->Synchronised(0));
    EXPECT_TRUE(CalibratorObject(h)->GetChildren()[0]->TestStatus(SG_SB_ERROR));
    sim_->ClearLog();
    Stop(h);
    EXPECT_EQ(Steps(), StepList{});
}

// Exports that change the device without the calibrator's own status bits (a raw unit frame, a
// crystal test) leave it not known to be at rest: the next stop does its device work, and the
// unit stops playing and the synchronised mode ends. What cannot start anything (a crystal test
// switched off, nothing at all) still lets a stop send nothing.
TEST_F(Calibrator, StopAfterARawFrameOrACrystalTestStopsTheDevice) {
    const StepList stop = StopWork();
    const SG_Handle h = OpenReady();
    struct Case {
        const char* what;
        std::function<void()> act;
        uint8_t unitBitsAfterAct;  // the unit at 5: 0x0C powered and running its program, 0x1C playing
        bool synchronisedAfterAct;
        bool stopWork;
    } cases[] = {
        {"nothing", [] {}, 0x0C, false, false},
        {"raw DDS data frame to unit 5", [&] { RawStart(h, 5); }, 0x1C, false, true},
        {"crystal test on", [&] { ASSERT_EQ(Retry([&] { return SG_TestCrystalFrequency(h, 1); }), 0u); }, 0x0C, true, true},
        {"crystal test off", [&] { ASSERT_EQ(Retry([&] { return SG_TestCrystalFrequency(h, 0); }), 0u); }, 0x0C, false, false},
        {"crystal test with low byte 0", [&] { ASSERT_EQ(Retry([&] { return SG_TestCrystalFrequency(h, 0x100); }), 0u); },
         0x0C, false, false},
    };
    for (const Case& c : cases) {
        c.act();
        Settle();
        EXPECT_EQ(sim_->Unit(0, 5).statusBits, c.unitBitsAfterAct) << c.what;
        EXPECT_EQ(sim_->Synchronised(0), c.synchronisedAfterAct) << c.what;
        sim_->ClearLog();
        ASSERT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(h); }), 0u) << c.what;
        Settle();
        EXPECT_EQ(StopStepsSent(), c.stopWork ? stop : StepList{}) << c.what;
        EXPECT_EQ(sim_->Unit(0, 5).statusBits, 0x0C) << c.what << ": the unit stopped";
        EXPECT_FALSE(sim_->Synchronised(0)) << c.what;
        WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);

        // Once that stop is carried out, the device is at rest again.
        sim_->ClearLog();
        ASSERT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(h); }), 0u) << c.what;
        Settle();
        EXPECT_EQ(StopStepsSent(), StepList{}) << c.what << ", stopped already";
    }
    EXPECT_TRUE(sim_->Violations().empty());
}

// A stop whose device work failed leaves the device not known to be at rest: the next stop is
// sent again.
TEST_F(Calibrator, StopThatFailedOnTheDeviceIsSentAgain) {
    const SG_Handle h = OpenReady();
    ASSERT_EQ(Retry([&] { return SG_TestCrystalFrequency(h, 1); }), 0u);
    sim_->SetControlStatus(0, 0x39, 0x51);  // the crystal test refused
    ASSERT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(h); }), kRefused);
    Settle();
    EXPECT_TRUE(sim_->Synchronised(0));
    WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION | SG_SB_SYNCHRONIZATION);
    sim_->SetControlStatus(0, 0x39, std::nullopt);
    sim_->ClearLog();
    ASSERT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(h); }), 0u);
    Settle();
    EXPECT_FALSE(sim_->Synchronised(0));
    EXPECT_TRUE(InOrder(Steps(), {"u5 20 01", "39 00"}));
}

// A stop that one unit refused leaves the units not known to be stopped: once the refusal is
// gone, the next stop stops that unit. The unit at 5 plays from a raw frame, so nothing in the
// driver records its signal; only the stop's own outcome can tell.
TEST_F(Calibrator, UnitThatRefusedItsStopIsStoppedByTheNextStop) {
    const SG_Handle h = OpenReady();
    RawStart(h, 5);
    Settle();
    ASSERT_EQ(sim_->Unit(0, 5).statusBits, 0x1C);  // powered, program running, playing

    sim_->SetUnitStatus(0, 5, CMD::UNIT_SET_MODE, 0x51);
    ASSERT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(h); }), kRefused);
    Settle();
    EXPECT_EQ(sim_->Unit(0, 5).statusBits, 0x1C) << "the refused stop left it playing";
    EXPECT_FALSE(sim_->Synchronised(0));
    WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION | SG_SB_DATA);  // not at rest

    sim_->SetUnitStatus(0, 5, CMD::UNIT_SET_MODE, std::nullopt);
    ASSERT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(h); }), 0u);
    Settle();
    EXPECT_EQ(sim_->Unit(0, 5).statusBits, 0x0C);
    EXPECT_FALSE(sim_->Playing(0, 5).running);
    WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);
}

// A calibrator that an earlier object left synchronised, or playing, is at rest once it was
// opened again and stopped: no unit plays and the synchronised mode is off. The earlier object
// went by its handle's close or the driver's end that could not switch off its crystal test, or
// by its bridge being unplugged while it played (a self-powered calibrator keeps its state) and
// plugged back. Every unit rests also where the open could not bring it to rest itself: a unit whose address read
// empty once at the open (the open asks again and builds it), a unit whose type was written
// empty while it played and set back after the reopening (no object of the driver holds it),
// and a unit whose power-up was refused at the reopening (its object is in error).
TEST_F(Calibrator, CalibratorOpenedAgainIsAtRestOnceStopped) {
    const uint8_t addresses[] = {0, 1, 2, 5};
    auto nothing = [] {};
    struct Case {
        const char* what;
        std::function<void()> leave;  // opens the earlier object and ends it
        bool playing;                 // the earlier object left the units playing
        std::function<void(SG_Handle)> afterOpen = [](SG_Handle) {};
        size_t unitsHeld = 4;          // unit objects of the reopened calibrator
        uint8_t unit5Reopened = 0x0C;  // the unit at 5 once the reopened calibrator is ready
    } cases[] = {
        {"crystal test, handle closed", [&] { LeaveSynchronised(SG_CloseHandle); }, false},
        {"crystal test, driver ended and started again",
         [&] {
             LeaveSynchronised([](SG_Handle) { return SG_Uninitialize(); });
             Start();
         },
         false},
        {"playing, bridge unplugged and plugged back", [&] { PlayAndReplug(OpenReady(), nothing, nothing); }, true},
        {"playing, address 5 reads empty once at the reopening",
         [&] { PlayAndReplug(OpenReady(), nothing, [&] { sim_->ScriptUnitTypes(0, 5, {255}); }); }, true},
        {"playing, type of address 5 written empty, set back after the reopening",
         [&] {
             const SG_Handle h = OpenReady();
             PlayAndReplug(h, [&] { ASSERT_EQ(Retry([&] { return SG_SetUnitType(h, 5, 255); }), 0u); }, nothing);
         },
         true, [&](SG_Handle h) { ASSERT_EQ(Retry([&] { return SG_SetUnitType(h, 5, 1); }), 0u); }, 3, 0x1C},
        {"playing, power-up of unit 5 refused at the reopening",
         [&] {
             PlayAndReplug(OpenReady(), nothing, [&] { sim_->SetUnitStatus(0, 5, CMD::UNIT_SET_MODE, 0x51); });
         },
         true, [&](SG_Handle) { sim_->SetUnitStatus(0, 5, CMD::UNIT_SET_MODE, std::nullopt); }, 4, 0x1C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.leave();
        ASSERT_TRUE(sim_->Synchronised(0));
        for (uint8_t a : addresses) ASSERT_EQ(sim_->Playing(0, a).running, c.playing) << int(a);

        const SG_Handle h = Open();
        WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);
        EXPECT_EQ(CalibratorObject(h)->GetChildren().size(), c.unitsHeld);
        EXPECT_EQ(sim_->Unit(0, 5).statusBits, c.unit5Reopened);
        c.afterOpen(h);
        uint32_t units = 0;
        ASSERT_EQ(Retry([&] { return SG_GetUnitsNumber(h, &units); }), 0u);
        EXPECT_EQ(units, 4u);

        ASSERT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(h); }), 0u);
        WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);
        EXPECT_FALSE(sim_->Synchronised(0));
        for (uint8_t a : addresses) {
            EXPECT_FALSE(sim_->Playing(0, a).running) << int(a);
            EXPECT_EQ(sim_->Unit(0, a).statusBits, 0x0C) << int(a);
        }
        ASSERT_EQ(SG_Uninitialize(), 0u);
    }
    EXPECT_TRUE(sim_->Violations().empty());
}

// A unit whose handle was closed while it played has no object any more, and the stop still
// reaches it.
TEST_F(Calibrator, StopReachesAUnitWhoseHandleWasClosedWhileItPlayed) {
    const SG_Handle h = OpenReady();
    SG_Handle unit = 0;
    ASSERT_EQ(Retry([&] { return SG_GetUnitHandle(h, 3, &unit); }), 0u);
    PlayableDefaults(h);
    ASSERT_EQ(Retry([&] { return SG_EnableSignalModeMultiple(h); }), 0u);
    WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION | SG_SB_DATA | SG_SB_SYNCHRONIZATION);
    ASSERT_EQ(SG_CloseHandle(unit), 0u);
    ASSERT_TRUE(sim_->Playing(0, 5).running);

    ASSERT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(h); }), 0u);
    WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);
    EXPECT_FALSE(sim_->Playing(0, 5).running);
    EXPECT_EQ(sim_->Unit(0, 5).statusBits, 0x0C);
}

// A unit that the open finds only when it asks again, and that cannot be built, fails the open
// with its word, as a unit found at once would.
TEST_F(Calibrator, UnitFoundWhenAskedAgainThatCannotBeBuiltFailsTheOpen) {
    Start();
    sim_->ScriptUnitTypes(0, 5, {255});
    sim_->SetUnitSilent(0, 5, true);
    const SG_Handle h = Open();
    const _SG_CalibratorStatus st = WaitStatusIs(h, SG_SB_ERROR | SG_SB_POWER);
    EXPECT_EQ(st.nErrorCode, 0x00200001u);
    EXPECT_EQ(CalibratorObject(h)->GetChildren().size(), 3u);
}

// The open's crystal test off, when the device refuses it, leaves the synchronised mode not known
// to be off: once the refusal is gone, the next stop switches it off. The mode was left on by an
// earlier object's crystal test that its close could not switch off.
TEST_F(Calibrator, CrystalTestRefusedAtTheOpenIsSwitchedOffByTheNextStop) {
    LeaveSynchronised(SG_CloseHandle);

    sim_->SetControlStatus(0, CMD::CONTROL_TEST_CRYSTAL_FREQUENCY, 0x51);
    const SG_Handle h = Open();
    WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);  // the refusal fails nothing
    ASSERT_TRUE(sim_->Synchronised(0));

    sim_->SetControlStatus(0, CMD::CONTROL_TEST_CRYSTAL_FREQUENCY, std::nullopt);
    ASSERT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(h); }), 0u);
    WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);
    EXPECT_FALSE(sim_->Synchronised(0));
}

// An open that fails in its unit scan (the unit at 2 never answers) leaves the synchronised mode
// off: the calibrator stays in error, so no stop would reach it later. Its close tries the unit it
// found but could not build, and says that it could not reach it (no answer: a short read).
TEST_F(Calibrator, OpenThatFailsInItsUnitScanSwitchesTheCrystalTestOff) {
    LeaveSynchronised(SG_CloseHandle);

    sim_->SetUnitSilent(0, 2, true);
    const SG_Handle h = Open();
    const _SG_CalibratorStatus st = WaitStatusIs(h, SG_SB_ERROR | SG_SB_POWER);
    EXPECT_EQ(st.nErrorCode, 0x00200001u);
    EXPECT_FALSE(sim_->Synchronised(0));
    EXPECT_EQ(SG_CloseHandle(h), 0x00020008u);
    EXPECT_FALSE(sim_->Synchronised(0));
}

// A raw frame to an address is a stop's duty, whatever the driver believed of the address: a unit
// whose object was closed at rest, an address whose type was written empty before the open.
TEST_F(Calibrator, RawFrameToAnAddressWithoutAUnitObjectIsStopped) {
    struct Case {
        const char* what;
        uint8_t address;
        std::function<SG_Handle()> prepare;  // the calibrator, without an object at the address
    } cases[] = {
        {"unit 2 closed at rest", 2,
         [&] {
             const SG_Handle h = OpenReady();
             SG_Handle unit = 0;
             EXPECT_EQ(Retry([&] { return SG_GetUnitHandle(h, 2, &unit); }), 0u);
             EXPECT_EQ(SG_CloseHandle(unit), 0u);
             return h;
         }},
        {"type 255 written at 1, calibrator opened again", 1,
         [&] {
             const SG_Handle before = OpenReady();
             EXPECT_EQ(Retry([&] { return SG_SetUnitType(before, 1, 255); }), 0u);
             EXPECT_EQ(SG_CloseHandle(before), 0u);
             const SG_Handle h = Open();
             WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);
             EXPECT_EQ(CalibratorObject(h)->GetChildren().size(), 3u);
             return h;
         }},
    };
    for (const Case& c : cases) {
        for (const Ending& e : kEndings) {
            SCOPED_TRACE(std::string(c.what) + ", " + e.what);
            const SG_Handle h = c.prepare();
            RawStart(h, c.address);
            Settle();
            ASSERT_TRUE(sim_->Playing(0, c.address).running);
            EXPECT_EQ(e.end(h), 0u);
            Settle();
            EXPECT_FALSE(sim_->Playing(0, c.address).running);
            EXPECT_FALSE(sim_->Synchronised(0));
            SG_Uninitialize();
            Start();
            const SG_Handle again = Open();
            WaitStatusIs(again, SG_SB_POWER | SG_SB_INITIALIZATION);
            EXPECT_EQ(Retry([&] { return SG_SetUnitType(again, c.address, c.address == 5 ? 1 : 2); }), 0u);
            SG_Uninitialize();
        }
    }
    EXPECT_TRUE(sim_->Violations().empty());
}

// A stop goes on to every unit after one refused, and a stop that left a unit playing says so:
// its word, and the signal-data bit in the status.
TEST_F(Calibrator, StopAfterARefusalGoesOnAndShowsWhatItLeftPlaying) {
    struct Case {
        const char* what;
        std::function<SG_Handle()> prepare;
        uint32_t word;        // of the stop
        uint32_t status;      // of the calibrator after it
        bool unit5Plays;      // after it
    } cases[] = {
        {"unit 1 refuses mode 1, raw start at 5",
         [&] {
             const SG_Handle h = OpenReady();
             sim_->SetUnitStatus(0, 1, CMD::UNIT_SET_MODE, 0x51);
             RawStart(h, 5);
             return h;
         },
         0, SG_SB_POWER | SG_SB_INITIALIZATION, false},
        {"unit 5 played before a replug and refuses",
         [&] {
             PlayAndReplug(OpenReady(), [] {}, [&] { sim_->SetUnitStatus(0, 5, CMD::UNIT_SET_MODE, 0x51); });
             const SG_Handle h = Open();
             WaitStatus(h, [](const _SG_CalibratorStatus& st) { return st.nStatus & SG_SB_INITIALIZATION; });
             return h;
         },
         kRefused, SG_SB_POWER | SG_SB_INITIALIZATION | SG_SB_DATA, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SG_Handle h = c.prepare();
        Settle();
        ASSERT_TRUE(sim_->Playing(0, 5).running);
        Stop(h, c.word);
        WaitStatusIs(h, c.status);
        EXPECT_EQ(sim_->Playing(0, 5).running, c.unit5Plays);
        for (uint8_t a : {0, 1, 2}) EXPECT_FALSE(sim_->Playing(0, a).running) << int(a);
        EXPECT_FALSE(sim_->Synchronised(0));
        sim_->SetUnitStatus(0, 1, CMD::UNIT_SET_MODE, std::nullopt);
        sim_->SetUnitStatus(0, 5, CMD::UNIT_SET_MODE, std::nullopt);
        Stop(h);
        ExpectAtRest(h);
        ASSERT_EQ(SG_Uninitialize(), 0u);
    }
}

// A unit known to play is not forgotten on one empty type answer: its handle closed after it
// started (by the start or by a raw frame), its address read empty once, the stop or the close
// still stops it.
TEST_F(Calibrator, UnitKnownToPlayIsNotForgottenOnOneEmptyTypeAnswer) {
    for (const bool raw : {false, true}) {
        for (const Ending& e : {kEndings[0], kEndings[1]}) {
            SCOPED_TRACE(std::string(raw ? "raw start, " : "start, ") + e.what);
            const SG_Handle h = OpenReady();
            SG_Handle unit = 0;
            ASSERT_EQ(Retry([&] { return SG_GetUnitHandle(h, 2, &unit); }), 0u);
            if (raw) RawStart(h, 2);
            else Play(h);
            Settle();
            ASSERT_EQ(SG_CloseHandle(unit), 0u);
            ASSERT_TRUE(sim_->Playing(0, 2).running);
            sim_->ScriptUnitTypes(0, 2, {255});
            EXPECT_EQ(e.end(h), 0u);
            Settle();
            EXPECT_FALSE(sim_->Playing(0, 2).running);
            ASSERT_EQ(SG_Uninitialize(), 0u);
        }
    }
}

// Holds a forwarded mode command (UNIT_SET_MODE) that a thread other than the armer's writes,
// until Release: a stop carried out on the monitor thread is caught in the middle of its work.
class HoldingBridge : public PassBridge {
public:
    using PassBridge::PassBridge;
    void Arm() {
        std::lock_guard<std::mutex> g(m_);
        armer_ = std::this_thread::get_id();
        armed_ = true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> g(m_);
            armed_ = false;
        }
        cv_.notify_all();
    }
    bridge::FtStatus Write(uint32_t h, const void* d, uint32_t n, uint32_t* w) override {
        const auto* b = static_cast<const uint8_t*>(d);
        if (n > 5 && b[0] == CMD::CONTROL_UNIT_PACKET && b[5] == CMD::UNIT_SET_MODE) {
            std::unique_lock<std::mutex> g(m_);
            if (armed_ && std::this_thread::get_id() != armer_) {
                ++held;
                cv_.wait(g, [this] { return !armed_; });
            }
        }
        return PassBridge::Write(h, d, n, w);
    }
    std::atomic<int> held{0};

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool armed_ = false;
    std::thread::id armer_;
};

class CalibratorStartAfterStop : public Calibrator {
protected:
    std::shared_ptr<bridge::IFtBridge> Bridge() override {
        holding_ = std::make_shared<HoldingBridge>(sim_);
        return holding_;
    }
    std::shared_ptr<HoldingBridge> holding_;
};

// The next signal's start right after a stop returned meets no busy answer, however soon it
// comes: the stop's device work is over when its call returns, and nothing of it holds what the
// start's calls need. A stop's mode command written by the monitor thread is held at the device
// until the start's calls were made.
TEST_F(CalibratorStartAfterStop, MeetsNoBusyAnswer) {
    const SG_Handle h = OpenReady();
    SG_Handle unit = 0;
    std::vector<SG_Handle> outs;
    OpenVoltageOutputs(h, unit, outs);
    Play(h);
    holding_->Arm();
    EXPECT_EQ(SG_DisableSignalModeMultiple(h), 0u);  // the stop
    for (uint8_t a : {0, 1, 2, 5}) EXPECT_FALSE(sim_->Playing(0, a).running) << int(a);
    // The start of the next signal, as the wizard makes it.
    EXPECT_EQ(SG_DisableSignalModeMultiple(h), 0u);
    EXPECT_EQ(SG_SetActiveBankMultiple(unit, 0), 0u);
    for (SG_Handle o : outs) {
        EXPECT_EQ(SG_SetOpenSignalBank(o, 0), 0u);
        EXPECT_EQ(SG_SetAmplitude(o, 100.0), 0u);
    }
    EXPECT_EQ(SG_EnableSignalModeMultiple(h), 0u);
    holding_->Release();
    WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION | SG_SB_DATA | SG_SB_SYNCHRONIZATION);
    EXPECT_EQ(holding_->held.load(), 0) << "no stop was left to the monitor";
}


// A unit that answers nothing at its stop is given up only where nothing says it is there: the
// driver never saw a unit at its address, and the address reads empty at both of two type
// queries. Otherwise the stop returns the word (no answer: a short read) and keeps the signal-data
// bit, and once the unit answers, the next stop stops it. A raw start is the stop's duty from the
// moment it is sent, its answer lost or not.
TEST_F(Calibrator, SilentUnitIsGivenUpOnlyWhereNothingSaysItIsThere) {
    struct Case {
        const char* what;
        uint8_t address;
        std::function<SG_Handle()> leavePlaying;  // the calibrator, the unit at `address` playing
        std::vector<uint8_t> types;               // what the address answers the stop's type queries
        bool silent;                              // the unit answers nothing at the stop
        uint32_t word;                            // of the stop
    } cases[] = {
        {"unit never seen (missed by the open and the first stop), raw start without an answer; "
         "its address reads empty, then its type",
         5, [&] { return MissedThenRawStartWithoutAnswer(); }, {255}, true, kNoAnswer},
        {"unit never seen, raw start without an answer; it answers its stop",
         5, [&] { return MissedThenRawStartWithoutAnswer(); }, {}, false, 0},
        {"unit 2 with an object, a raw start, its handle closed; its address reads empty twice",
         2,
         [&] {
             const SG_Handle h = OpenReady();
             SG_Handle unit = 0;
             EXPECT_EQ(Retry([&] { return SG_GetUnitHandle(h, 2, &unit); }), 0u);
             RawStart(h, 2);
             EXPECT_EQ(SG_CloseHandle(unit), 0u);
             return h;
         },
         {255, 255}, true, kNoAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SG_Handle h = c.leavePlaying();
        Settle();
        ASSERT_TRUE(sim_->Playing(0, c.address).running);
        sim_->ScriptUnitTypes(0, c.address, c.types);
        sim_->SetUnitSilent(0, c.address, c.silent);
        Stop(h, c.word);
        if (c.word) {
            ASSERT_TRUE(sim_->Playing(0, c.address).running);
            WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION | SG_SB_DATA);
            sim_->SetUnitSilent(0, c.address, false);
            Stop(h);
        }
        sim_->ScriptUnitTypes(0, c.address, {});
        EXPECT_FALSE(sim_->Playing(0, c.address).running);
        ExpectNothingPlays(h);
        ASSERT_EQ(SG_Uninitialize(), 0u);
        sim_->ClearLog();
    }
    EXPECT_TRUE(sim_->Violations().empty());
}

// Where nothing says a unit is there, a silent unit is given up: a raw start to an address
// without a unit (no answer), which reads empty at both type queries, leaves the calibrator at
// rest after one stop.
TEST_F(Calibrator, RawStartToAnAddressWithoutAUnitIsGivenUpByTheStop) {
    const SG_Handle h = OpenReady();
    const std::vector<uint8_t> frame = DdsDataFrame(3);
    uint8_t reply[16] = {};
    uint32_t length = 5;
    EXPECT_EQ(Retry([&] { return SG_SendPacketDirect(h, frame.data(), 23, reply, &length, 1000); }), kNoAnswer);
    sim_->ClearLog();
    Stop(h);
    const StepList steps = Steps();
    EXPECT_TRUE(InOrder(steps, {"u3 20 01", "3A 03", "3A 03", "39 00"})) << ::testing::PrintToString(steps);
    ExpectNothingPlays(h);
}

// An open whose scan failed did not ask the addresses above the failure at all: its close asks
// each of them twice before it believes it empty. The unit at 5 plays from before the open (an
// earlier process left it playing: its object went with its bridge, and the driver's memory of the
// device is gone); the scan fails at the unit at 2, whose information is refused; 5 then reads
// empty once.
TEST_F(Calibrator, FailedOpenAsksItsAddressesTwiceAtTheClose) {
    PlayAndReplug(OpenReady(), [] {}, [] {});
    sgx::StopPlan::ForgetDevices();
    sim_->SetUnitStatus(0, 2, CMD::UNIT_GET_INFO, 0x51);
    const SG_Handle h = Open();
    WaitStatus(h, [](const _SG_CalibratorStatus& st) { return st.nStatus & SG_SB_ERROR; });
    ASSERT_TRUE(sim_->Playing(0, 5).running);
    sim_->ScriptUnitTypes(0, 5, {255});
    sim_->ClearLog();
    EXPECT_EQ(SG_CloseHandle(h), 0u);
    EXPECT_FALSE(sim_->Playing(0, 5).running);
    EXPECT_FALSE(sim_->Playing(0, 2).running);
    const StepList steps = Steps();
    EXPECT_TRUE(InOrder(steps, {"3A 05", "3A 05", "u5 20 01"})) << ::testing::PrintToString(steps);
    sim_->SetUnitStatus(0, 2, CMD::UNIT_GET_INFO, std::nullopt);
}

}  // namespace
