// The calibrator object against the simulated calibrator on fake time: power-on rounds,
// initialisation, power-off, identification and comments, unit addresses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <thread>
#include <fstream>
#include <sstream>

#include "driver/commentstore.h"
#include "driver/objwords.h"
#include "driverfixture.h"
#include "fakeobj.h"
#include "wordof.h"

namespace {

using StepList = std::vector<std::string>;

// True when `part` occurs in `whole` in order, possibly with other steps between.
bool InOrder(const StepList& whole, const StepList& part) {
    size_t i = 0;
    for (const std::string& w : whole)
        if (i < part.size() && w == part[i]) ++i;
    return i == part.size();
}

// The unit types the initialisation asks for, one per local address.
StepList TypeQueries() {
    StepList s;
    char buf[8];
    for (int a = 0; a < 16; ++a) {
        std::snprintf(buf, sizeof buf, "3A %02X", a);
        s.push_back(buf);
    }
    return s;
}

StepList Concat(std::initializer_list<StepList> parts) {
    StepList out;
    for (const StepList& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

StepList Repeat(const std::string& step, int n) { return StepList(n, step); }

// The device work of a stop on the default calibrator: mode 1 to every unit, then the crystal
// test (synchronised mode) off.
StepList StopWork() { return {"u0 20 01", "u1 20 01", "u2 20 01", "u5 20 01", "39 00"}; }

class Calibrator : public DriverTest {
protected:
    using DriverTest::DriverTest;
    // The steps of a stop's device work among those the device received.
    StepList StopStepsSent() {
        const StepList stop = StopWork();
        StepList out;
        for (const std::string& s : Steps())
            if (std::find(stop.begin(), stop.end(), s) != stop.end()) out.push_back(s);
        return out;
    }

    // Starts every unit playing, then unplugs the bridge and plugs it back.
    void PlayAndReplug(SG_Handle h, const std::function<void()>& whilePlaying, const std::function<void()>& whileUnplugged) {
        Play(h);
        whilePlaying();
        sim_->Unplug(0);
        Settle();
        _SG_CalibratorStatus st{};
        ASSERT_EQ(SG_GetCalibratorStatus(h, &st), 0x0002000Au);  // the object went with its bridge
        whileUnplugged();
        sim_->Plug(0);
        Settle();
    }
    void Play(SG_Handle h) {
        PlayableDefaults(h);
        ASSERT_EQ(Retry([&] { return SG_EnableSignalModeMultiple(h); }), 0u);
        WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION | SG_SB_DATA | SG_SB_SYNCHRONIZATION);
        for (uint8_t a : {0, 1, 2, 5}) ASSERT_TRUE(sim_->Playing(0, a).running) << int(a);
    }
    void CloseUnit5(SG_Handle h) {
        SG_Handle unit = 0;
        ASSERT_EQ(Retry([&] { return SG_GetUnitHandle(h, 3, &unit); }), 0u);
        ASSERT_EQ(SG_CloseHandle(unit), 0u);
    }
    // A stop, and the word it returns: 0, or the refusal of what it left owed.
    void Stop(SG_Handle h, uint32_t word = 0) {
        ASSERT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(h); }), word);
        Settle();
    }
    // An earlier object of the calibrator that left its synchronised mode on: its crystal test
    // was switched on, and its close could not switch it off (the device refused).
    void LeaveSynchronised(const std::function<uint32_t(SG_Handle)>& end) {
        const SG_Handle h = OpenReady();
        ASSERT_EQ(Retry([&] { return SG_TestCrystalFrequency(h, 1); }), 0u);
        sim_->SetControlStatus(0, CMD::CONTROL_TEST_CRYSTAL_FREQUENCY, 0x51);
        EXPECT_EQ(end(h), kRefused);
        sim_->SetControlStatus(0, CMD::CONTROL_TEST_CRYSTAL_FREQUENCY, std::nullopt);
        ASSERT_TRUE(sim_->Synchronised(0));
    }
    static constexpr uint32_t kRefused = 0x00510008;  // a device's refusal (status 0x51)
    // No unit of the default calibrator plays, the synchronised mode is off, and the calibrator
    // is at rest: a further stop sends nothing at all.
    void ExpectAtRest(SG_Handle h) {
        for (uint8_t a : {0, 1, 2, 5}) {
            EXPECT_FALSE(sim_->Playing(0, a).running) << int(a);
            EXPECT_EQ(sim_->Unit(0, a).statusBits, 0x0C) << int(a);
        }
        EXPECT_FALSE(sim_->Synchronised(0));
        WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);
        sim_->ClearLog();
        Stop(h);
        EXPECT_EQ(Steps(), StepList{}) << "a stop of a calibrator at rest";
    }

    FakeLog log;  // outlives the driver's end in TearDown, which still updates fake units
    int built = 0;
};

TEST_F(Calibrator, ResponsiveCalibratorPowersUpThenInitialises) {
    Start();
    sim_->ArmGate(0, CMD::CONTROL_PING);
    const SG_Handle h = Open();
    sim_->WaitGateReached();
    // The monitor works on the calibrator: lookups meet the busy lock.
    _SG_CalibratorStatus st{};
    EXPECT_EQ(SG_GetCalibratorStatus(h, &st), 0x000F0001u);
    sim_->ReleaseGate();

    st = WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);
    EXPECT_EQ(st.nErrorCode, 0u);
    const StepList steps = Steps();
    ASSERT_GE(steps.size(), 6u);
    EXPECT_EQ(StepList(steps.begin(), steps.begin() + 6), (StepList{"Open", "51", "3F", "3E 11", "37", "3A 00"}));
    EXPECT_TRUE(InOrder(StepList(steps.begin() + 5, steps.end()), TypeQueries()));
    EXPECT_EQ(clock_.LongSleeps(), (std::vector<uint64_t>{4000}));
    EXPECT_TRUE(sim_->Powered(0));
    uint32_t hz = 0;
    EXPECT_EQ(SG_GetCrystalFrequency(h, &hz), 0u);
    EXPECT_EQ(hz, 134217728u);
    // One unit object per occupied address (0, 1, 2, 5), numbered by position.
    auto units = CalibratorObject(h)->GetChildren();
    ASSERT_EQ(units.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(units[i]->Kind(), sgx::ObjKind::Unit);
        EXPECT_EQ(units[i]->GetIndex(), i);
    }
    EXPECT_TRUE(sim_->Violations().empty());
}

TEST_F(Calibrator, AlreadyPoweredControlUnitIsNotSwitchedAgain) {
    // Someone powered the control unit before: SET_POWER_MODE 0x11, written by hand.
    uint8_t frame[] = {0x3E, 0x06, 0x00, 0x11, 0, 0};
    const uint16_t crc = sim::SimCrc16(frame, 4);
    frame[4] = crc & 0xFF;
    frame[5] = crc >> 8;
    uint32_t dev = 0, written = 0;
    ASSERT_EQ(sim_->Open(0, &dev), bridge::FT_OK);
    ASSERT_EQ(sim_->Write(dev, frame, sizeof frame, &written), bridge::FT_OK);
    ASSERT_EQ(sim_->Close(dev), bridge::FT_OK);
    ASSERT_TRUE(sim_->Powered(0));
    sim_->ClearLog();

    OpenReady();
    const StepList steps = Steps();
    EXPECT_EQ(StepList(steps.begin(), steps.begin() + 4), (StepList{"Open", "51", "3F", "37"}));
    EXPECT_EQ(clock_.LongSleeps(), (std::vector<uint64_t>{4000}));  // the pause all the same
}

TEST_F(Calibrator, LoaderIsRestartedAndProbedAgain) {
    sim_->SetLoaderMode(0, true);
    OpenReady();
    const StepList expected = Concat({{"Open"}, Repeat("51", 30), {"55", "66", "51", "3F", "3E 11", "37"}});
    const StepList steps = Steps();
    ASSERT_GE(steps.size(), expected.size());
    EXPECT_EQ(StepList(steps.begin(), steps.begin() + expected.size()), expected);
    EXPECT_EQ(clock_.LongSleeps(), (std::vector<uint64_t>{6000, 4000}));
}

// Passes every call on to the simulator; a test changes what a write does.
class PassBridge : public bridge::IFtBridge {
public:
    explicit PassBridge(std::shared_ptr<sim::SimCalibrator> sim) : sim_(std::move(sim)) {}
    bridge::FtStatus ListDevices(uint32_t* n) override { return sim_->ListDevices(n); }
    bridge::FtStatus Open(uint32_t i, uint32_t* h) override { return sim_->Open(i, h); }
    bridge::FtStatus Close(uint32_t h) override { return sim_->Close(h); }
    bridge::FtStatus SetTimeouts(uint32_t h, uint32_t r, uint32_t w) override { return sim_->SetTimeouts(h, r, w); }
    bridge::FtStatus Purge(uint32_t h, uint32_t m) override { return sim_->Purge(h, m); }
    bridge::FtStatus Write(uint32_t h, const void* d, uint32_t n, uint32_t* w) override { return sim_->Write(h, d, n, w); }
    bridge::FtStatus Read(uint32_t h, void* d, uint32_t n, uint32_t* r) override { return sim_->Read(h, d, n, r); }
    bridge::FtStatus ResetDevice(uint32_t h) override { return sim_->ResetDevice(h); }
    bridge::FtStatus EeRead(uint32_t h, bridge::ProgramData* d) override { return sim_->EeRead(h, d); }
    bridge::FtStatus EeProgram(uint32_t h, const bridge::ProgramData& d) override { return sim_->EeProgram(h, d); }

private:
    std::shared_ptr<sim::SimCalibrator> sim_;
};

// Lets the writes of one control code vanish before they reach the simulator.
class SwallowingBridge : public PassBridge {
public:
    SwallowingBridge(std::shared_ptr<sim::SimCalibrator> sim, uint8_t code) : PassBridge(std::move(sim)), code_(code) {}
    bridge::FtStatus Write(uint32_t h, const void* d, uint32_t n, uint32_t* w) override {
        if (n > 0 && static_cast<const uint8_t*>(d)[0] == code_) {
            ++swallowed;
            *w = n;
            return bridge::FT_OK;
        }
        return PassBridge::Write(h, d, n, w);
    }
    std::atomic<int> swallowed{0};

private:
    uint8_t code_;
};

class CalibratorStuckInLoader : public DriverTest {
protected:
    std::shared_ptr<bridge::IFtBridge> Bridge() override {
        swallow_ = std::make_shared<SwallowingBridge>(sim_, CMD::CONTROL_RESTART);
        return swallow_;
    }
    std::shared_ptr<SwallowingBridge> swallow_;
};

TEST_F(CalibratorStuckInLoader, ThirdRoundGoesOnWithoutAFinalPing) {
    sim_->SetLoaderMode(0, true);  // the restarts never reach it
    Start();
    const SG_Handle h = Open();
    const _SG_CalibratorStatus st = WaitStatus(h, [](const _SG_CalibratorStatus& s) { return s.nStatus != 0; });
    // Each silent ping goes out three times; the loader answers at once.
    const StepList round = Concat({Repeat("51", 30), {"55"}});
    const StepList expected = Concat({{"Open"}, round, round, round, {"3F"}});
    const StepList steps = Steps();
    ASSERT_GE(steps.size(), expected.size());
    EXPECT_EQ(StepList(steps.begin(), steps.begin() + expected.size()), expected);
    EXPECT_EQ(swallow_->swallowed.load(), 9);  // three restarts, each sent three times unanswered
    // Three restart pauses and no power-on pause: the loader never answers 3F.
    EXPECT_EQ(clock_.LongSleeps(), (std::vector<uint64_t>{6000, 6000, 6000}));
    // The loader answers nothing else: power-on failed, initialisation failed on its first command.
    EXPECT_EQ(st.nStatus, static_cast<uint32_t>(SG_SB_ERROR));
}

TEST_F(Calibrator, DeadControlUnitEndsInErrorWithTheInitialisationWord) {
    sim_->SetControlUnitDead(0, true);
    Start();
    const SG_Handle h = Open();
    const _SG_CalibratorStatus st = WaitStatus(h, [](const _SG_CalibratorStatus& s) { return s.nStatus != 0; });
    EXPECT_EQ(st.nStatus, static_cast<uint32_t>(SG_SB_ERROR));
    EXPECT_EQ(st.nErrorCode, 0x00020008u);  // GET_CRYSTAL_FREQUENCY read nothing; 0x00040003 stays inside
    const StepList steps = Steps();
    // 30 pings and 30 loader pings, each with its three attempts, then the initialisation's first
    // command, then the synchronised mode off and the power-off of the error.
    const StepList ping3 = Repeat("51", 30), loader3 = Repeat("55", 30);
    ASSERT_GE(steps.size(), 1u + 180 + 3 + 3 + 3);
    EXPECT_EQ(StepList(steps.begin(), steps.begin() + 1 + 180 + 3 + 3 + 3),
              Concat({{"Open"}, ping3, loader3, ping3, loader3, ping3, loader3, Repeat("37", 3), Repeat("39 00", 3),
                      Repeat("3F", 3)}));
    EXPECT_TRUE(clock_.LongSleeps().empty());
    uint32_t hz = 0;
    EXPECT_EQ(SG_GetCrystalFrequency(h, &hz), 0x00020003u);
}

sim::SimDeviceConfig WithoutUnits() {
    sim::SimDeviceConfig d = sim::DefaultDevice();
    d.units.clear();
    return d;
}

class CalibratorWithoutUnits : public DriverTest {
protected:
    CalibratorWithoutUnits() : DriverTest({WithoutUnits()}) {}
};

TEST_F(CalibratorWithoutUnits, StillInitialises) {
    const SG_Handle h = OpenReady();
    EXPECT_TRUE(CalibratorObject(h)->GetChildren().empty());
    EXPECT_EQ(CalibratorObject(h)->GetUnitsNumber(), 0u);
}

TEST_F(Calibrator, FailureAtTheThirdUnitKeepsTwoAndPowersOff) {
    sgx::SetUnitFactory([this](uint32_t address, uint32_t parent) -> sgx::ObjPtr {
        if (++built == 3) sgx::RaiseWord(0x00200001);
        return std::make_shared<FakeUnit>(address, parent, &log);
    });
    Start();
    const SG_Handle h = Open();
    const _SG_CalibratorStatus st = WaitStatus(h, [](const _SG_CalibratorStatus& s) { return s.nStatus & SG_SB_ERROR; });
    EXPECT_EQ(st.nStatus, static_cast<uint32_t>(SG_SB_ERROR | SG_SB_POWER));
    EXPECT_EQ(st.nErrorCode, 0x00200001u);
    EXPECT_EQ(CalibratorObject(h)->GetChildren().size(), 2u);
    // The power-off of the error: each unit's power cleared, then the control unit.
    EXPECT_EQ(log.Updates(), (std::vector<std::string>{"u0:4/0", "u1:4/0"}));
    const StepList steps = Steps();
    EXPECT_EQ(StepList(steps.end() - 3, steps.end()), (StepList{"3F", "3E 10", "67"}));
    EXPECT_FALSE(sim_->Powered(0));
    uint32_t type = 0;
    EXPECT_EQ(SG_GetUnitType(h, 0, &type), 0x00020003u);
}

TEST_F(Calibrator, UnitAddressesAndIndexes) {
    const SG_Handle h = OpenReady();
    auto c = CalibratorObject(h);
    struct Case {
        uint32_t address, index;
    } indexes[] = {{0, 0}, {2, 2}, {5, 3}, {3, 3}, {15, 4}};  // an empty address counts the units below it
    for (const Case& k : indexes) EXPECT_EQ(c->GetUnitIndex(k.address), k.index) << k.address;
    struct Addr {
        uint32_t index, address;
    } addresses[] = {{0, 0}, {1, 1}, {3, 5}};
    for (const Addr& a : addresses) EXPECT_EQ(c->GetUnitLocalAddress(a.index), a.address) << a.index;
    EXPECT_EQ(WordOf([&] { c->GetUnitIndex(16); }), 0x0005000Au);
    EXPECT_EQ(WordOf([&] { c->GetUnitLocalAddress(4); }), 0x0003000Au);
    EXPECT_EQ(WordOf([&] { c->GetUnitLocalAddress(16); }), 0x0003000Au);
    EXPECT_EQ(c->GetUnitsNumber(), 4u);
}

// A unit's index counts the occupied addresses below its own, whatever its own address reads
// while the unit is built: a type answer that changes between the walk that found the unit and
// the unit's own walk gives it no other unit's index. Units at 0, 1, 2 and 5; address 2 first
// reads occupied (type 2), then empty (255), then occupied again.
TEST_F(Calibrator, UnitWhoseAddressReadsEmptyWhileItIsBuiltKeepsItsIndex) {
    struct Case {
        const char* what;
        bool onDemand;  // built by SG_GetUnitHandle after its first object was closed
    } cases[] = {{"found by the initialisation", false}, {"built on demand", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.onDemand) sim_->ScriptUnitTypes(0, 2, {2, 255});
        const SG_Handle h = OpenReady();
        if (c.onDemand) {
            SG_Handle first = 0;
            ASSERT_EQ(Retry([&] { return SG_GetUnitHandle(h, 2, &first); }), 0u);
            ASSERT_EQ(SG_CloseHandle(first), 0u);
            sim_->ScriptUnitTypes(0, 2, {2, 255});
        }
        const uint32_t addresses[] = {0, 1, 2, 5};
        for (uint32_t i = 0; i < 4; ++i) {
            SG_Handle u = 0, again = 0;
            ASSERT_EQ(Retry([&] { return SG_GetUnitHandle(h, i, &u); }), 0u) << i;
            ASSERT_EQ(Retry([&] { return SG_GetUnitHandle(h, i, &again); }), 0u) << i;
            EXPECT_EQ(again, u) << i;
            uint32_t address = 99;
            ASSERT_EQ(Retry([&] { return SG_GetUnitLocalAddress(u, &address); }), 0u) << i;
            EXPECT_EQ(address, addresses[i]) << "unit index " << i;
        }
        EXPECT_EQ(CalibratorObject(h)->GetChildren().size(), 4u);
        SG_Uninitialize();
    }
}

// A unit that the open finds only when it asks an address again takes the index of its address
// among the occupied ones, like every other unit: each index names its own unit. Units at 0, 1,
// 2 and 5; address 0 reads empty at the scan and once more while the unit above it is built.
TEST_F(Calibrator, UnitFoundLateAtTheOpenTakesTheIndexOfItsAddress) {
    Start();
    sim_->ScriptUnitTypes(0, 0, {255, 255});
    const SG_Handle h = Open();
    WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);
    uint32_t units = 0;
    ASSERT_EQ(Retry([&] { return SG_GetUnitsNumber(h, &units); }), 0u);
    ASSERT_EQ(units, 4u);
    const uint32_t addresses[] = {0, 1, 2, 5};
    const uint32_t outputs[] = {1, 1, 1, 3};  // three current units, then the voltage unit
    std::vector<SG_Handle> handles;
    for (uint32_t i = 0; i < 4; ++i) {
        SG_Handle u = 0;
        ASSERT_EQ(Retry([&] { return SG_GetUnitHandle(h, i, &u); }), 0u) << i;
        uint32_t address = 99;
        ASSERT_EQ(SG_GetUnitLocalAddress(u, &address), 0u);
        EXPECT_EQ(address, addresses[i]) << "unit index " << i;
        _SG_UnitInfo info{};
        ASSERT_EQ(SG_GetUnitInfo(u, &info), 0u);
        EXPECT_EQ(info.nIndex, i);
        EXPECT_EQ(info.nSignalOutputsNumber, outputs[i]) << i;
        SG_Handle out = 0;
        EXPECT_EQ(Retry([&] { return SG_GetSignalOutputHandle(u, 0, &out); }), 0u) << "unit index " << i;
        handles.push_back(u);
    }
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(std::unique(handles.begin(), handles.end()), handles.end()) << "one object per index";
    EXPECT_EQ(CalibratorObject(h)->GetChildren().size(), 4u);
}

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

// A unit without an object that may play gets its mode 1 directly; one that does not answer is
// looked for: once its address reads empty at two type queries (and nothing answers there), the
// stop completes without it. A unit that refuses its stop is not forgotten: the stop returns the
// refusal, the status keeps the signal-data bit, and once the refusal is gone the next stop
// stops it.
TEST_F(Calibrator, StopOfAUnitWithoutAnObjectAsksItsAddressAndKeepsARefusal) {
    const SG_Handle h = OpenReady();
    Play(h);
    CloseUnit5(h);
    sim_->ScriptUnitTypes(0, 5, {255, 255});
    sim_->SetUnitSilent(0, 5, true);
    Stop(h);
    WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);
    sim_->ClearLog();
    Stop(h);
    EXPECT_EQ(Steps(), StepList{}) << "the stop completed and the calibrator is at rest";
    sim_->SetUnitSilent(0, 5, false);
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

// A raw UNIT_SET_DDS_DATA frame for the unit at an address: code 0x1F, length 23, the address,
// three 5-byte phase words and a 3-byte tuning word (51200: 50 Hz from a 2^27 Hz crystal), all
// least significant byte first, then the checksum: the sum of (byte + 1) over the frame before it.
std::vector<uint8_t> DdsDataFrame(uint8_t address) {
    std::vector<uint8_t> f = {0x1F, 23, address};
    f.resize(3 + 15, 0);
    f.push_back(0x00), f.push_back(0xC8), f.push_back(0x00);
    uint16_t sum = 0;
    for (uint8_t b : f) sum = static_cast<uint16_t>(sum + b + 1);
    f.push_back(static_cast<uint8_t>(sum)), f.push_back(static_cast<uint8_t>(sum >> 8));
    return f;
}
// Sends the raw DDS data frame to the address: the unit there starts playing.
void RawStart(SG_Handle h, uint8_t address) {
    const std::vector<uint8_t> frame = DdsDataFrame(address);
    uint8_t reply[16] = {};
    uint32_t length = 5;
    ASSERT_EQ(DriverTest::Retry([&] { return SG_SendPacketDirect(h, frame.data(), 23, reply, &length, 1000); }), 0u);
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

TEST_F(Calibrator, FailedCloseIsReportedAndTheObjectIsGone) {
    const SG_Handle h = OpenReady();
    sim_->FailClose(0, bridge::FT_IO_ERROR);
    EXPECT_EQ(SG_CloseHandle(h), 0x00040006u);
    _SG_CalibratorStatus st{};
    EXPECT_EQ(SG_GetCalibratorStatus(h, &st), 0x0002000Au);
    EXPECT_EQ(SG_CloseHandle(h), 0x0002000Au);
}

TEST_F(Calibrator, DataStartStopsAtAUnitThatFailsWithoutRaising) {
    sgx::SetUnitFactory([this](uint32_t address, uint32_t parent) -> sgx::ObjPtr {
        auto u = std::make_shared<FakeUnit>(address, parent, &log);
        if (address == 1) u->FailBits(SG_SB_DATA);
        return u;
    });
    const SG_Handle h = OpenReady();
    ASSERT_EQ(SG_EnableSignalModeMultiple(h), 0u);
    // DATA is not recorded; the synchronisation posted after it still runs.
    const _SG_CalibratorStatus st = WaitStatus(h, [](const _SG_CalibratorStatus& s) { return s.nStatus & SG_SB_SYNCHRONIZATION; });
    EXPECT_EQ(st.nStatus, static_cast<uint32_t>(SG_SB_POWER | SG_SB_INITIALIZATION | SG_SB_SYNCHRONIZATION));
    EXPECT_EQ(log.Updates(), (std::vector<std::string>{"u0:16/1", "u1:16/1"}));  // units after it untouched
}

TEST_F(Calibrator, SetInfoWritesTheCommentFirstUnderTheNewSerial) {
    const SG_Handle h = OpenReady();
    _SG_CalibratorInfo info{};
    ASSERT_EQ(SG_GetCalibratorInfo(h, &info), 0u);
    EXPECT_STREQ(info.sSerialNumber, "SIM0001");
    ASSERT_EQ(SG_SetCalibratorComment(h, "old bench"), 0u);

    std::strcpy(info.sSerialNumber, "SIM0042");
    std::strcpy(info.sDescription, "Bench calibrator");
    std::strcpy(info.sComment, "left bench");
    ASSERT_EQ(SG_SetCalibratorInfo(h, &info), 0u);
    const bridge::ProgramData p = sim_->LastProgrammed(0);
    EXPECT_EQ(p.SerialNumber, "SIM0042");
    EXPECT_EQ(p.Description, "Bench calibrator");
    EXPECT_EQ(p.Manufacturer, "Simulated");
    EXPECT_EQ(p.ManufacturerId, "FT");
    EXPECT_EQ(p.VendorId, 0x0403);
    EXPECT_EQ(p.ProductId, 0x6001);
    EXPECT_EQ(p.MaxPower, 10);
    EXPECT_EQ(p.SelfPowered, 1);
    EXPECT_EQ(p.Rev4, 1);
    EXPECT_EQ(p.SerNumEnable, 1);
    EXPECT_EQ(p.USBVersionEnable, 1);
    EXPECT_EQ(p.USBVersion, 0x0200);
    EXPECT_EQ(p.PnP, 0);
    EXPECT_EQ(p.RemoteWakeup, 0);

    _SG_CalibratorInfo back{};
    ASSERT_EQ(SG_GetCalibratorInfo(h, &back), 0u);
    EXPECT_STREQ(back.sSerialNumber, "SIM0042");
    EXPECT_STREQ(back.sComment, "left bench");
    std::ifstream f("sgxdrv.ini", std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), "[calibrators]\r\nSIM0042=left bench\r\nSIM0001=old bench\r\n");

    // A comment that cannot be stored ends the call before the bridge is programmed again.
    std::strcpy(info.sSerialNumber, "BAD=KEY");
    EXPECT_EQ(SG_SetCalibratorInfo(h, &info), sgx::kCommentKeyRefused);
    EXPECT_EQ(sim_->LastProgrammed(0).SerialNumber, "SIM0042");
}

// A UTF-8 byte-order mark before the first header (as an editor may save the file) is no part
// of it: the comments are read, and a new comment goes into the one section, the mark kept.
TEST_F(Calibrator, CommentStoreWithAByteOrderMark) {
    const std::string bom = "\xEF\xBB\xBF";
    {
        std::ofstream f("sgxdrv.ini", std::ios::binary);
        f << bom << "[calibrators]\r\nSIM0001=left bench\r\nSIM0002=spare\r\n";
    }
    const SG_Handle h = OpenReady();
    _SG_CalibratorInfo info{};
    ASSERT_EQ(SG_GetCalibratorInfo(h, &info), 0u);
    EXPECT_STREQ(info.sComment, "left bench");
    ASSERT_EQ(SG_SetCalibratorComment(h, "right bench"), 0u);
    std::ifstream f("sgxdrv.ini", std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), bom + "[calibrators]\r\nSIM0001=right bench\r\nSIM0002=spare\r\n");
}

TEST_F(Calibrator, ACommentStoreThatCannotBeWrittenFailsOnlyTheCommentWrite) {
    const SG_Handle h = OpenReady();
    // A folder by the store's name reads as an empty store; the comment write answers the file error.
    ASSERT_EQ(::mkdir("sgxdrv.ini", 0755), 0);
    _SG_CalibratorInfo info{};
    EXPECT_EQ(SG_GetCalibratorInfo(h, &info), 0u);
    EXPECT_STREQ(info.sSerialNumber, "SIM0001");
    EXPECT_STREQ(info.sComment, "");
    EXPECT_EQ(SG_SetCalibratorComment(h, "bench"), sgx::kCommentWriteError);
    ASSERT_EQ(::rmdir("sgxdrv.ini"), 0);

    // A read-only store keeps its comment, also for root.
    ASSERT_EQ(SG_SetCalibratorComment(h, "left bench"), 0u);
    ASSERT_EQ(::chmod("sgxdrv.ini", 0444), 0);
    EXPECT_EQ(SG_SetCalibratorComment(h, "lost"), sgx::kCommentWriteError);
    ASSERT_EQ(SG_GetCalibratorInfo(h, &info), 0u);
    EXPECT_STREQ(info.sComment, "left bench");
}

sim::SimDeviceConfig Blank() {
    sim::SimDeviceConfig d = sim::DefaultDevice("B");
    d.blankEeprom = true;
    return d;
}

class CalibratorBlankEeprom : public DriverTest {
protected:
    CalibratorBlankEeprom() : DriverTest({sim::DefaultDevice("A"), Blank()}) {}
};

TEST_F(CalibratorBlankEeprom, GivesStatus15AndOnlyTheIndex) {
    const SG_Handle h = OpenReady(1);
    _SG_CalibratorInfo info;
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(SG_GetCalibratorInfo(h, &info), 0x000F0006u);
    _SG_CalibratorInfo expected;
    std::memset(&expected, 0, sizeof expected);
    expected.nCalibratorIndex = 1;
    EXPECT_EQ(std::memcmp(&info, &expected, sizeof info), 0);
}


// ---- What a stop owes: each case as a client meets it, through the exports -----------------

// How a stop can end: the stop itself, the calibrator's close, the driver's end. Each returns
// its word; 0 must mean that nothing plays and the synchronised mode is off.
struct Ending {
    const char* what;
    uint32_t (*end)(SG_Handle);
};
const Ending kEndings[] = {
    {"stop", [](SG_Handle h) { return DriverTest::Retry([&] { return SG_DisableSignalModeMultiple(h); }); }},
    {"close", [](SG_Handle h) { return SG_CloseHandle(h); }},
    {"driver end", [](SG_Handle) { return SG_Uninitialize(); }},
};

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

// What a stop owes a device stays with that device: another calibrator at the same USB index
// is not sent it, and the device itself, opened again, is.
class TwoCalibrators : public Calibrator {
protected:
    static sim::SimDeviceConfig WithoutUnit5() {
        sim::SimDeviceConfig d = sim::DefaultDevice("SIM0002");
        d.units.pop_back();  // the voltage unit at 5
        return d;
    }
    TwoCalibrators() : Calibrator({sim::DefaultDevice("SIM0001"), WithoutUnit5()}) {}
};

TEST_F(TwoCalibrators, DutyOfOneDeviceNeverPassesToAnotherAtItsIndex) {
    const SG_Handle first = OpenReady(0);
    Play(first);
    ASSERT_EQ(Retry([&] { return SG_SetUnitType(first, 5, 255); }), 0u);
    sim_->Unplug(0);  // index 0 is now the second device
    Settle();

    const SG_Handle second = Open(0);
    WaitStatusIs(second, SG_SB_POWER | SG_SB_INITIALIZATION);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        sim_->ClearLog();
        Stop(second);
        WaitStatusIs(second, SG_SB_POWER | SG_SB_INITIALIZATION);
        const StepList steps = Steps(1);
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "u5 20 01"), 0);
        if (i > 0) {
            EXPECT_EQ(steps, StepList{}) << "the second calibrator is at rest";
        }
    }
    ASSERT_EQ(SG_CloseHandle(second), 0u);

    sim_->Plug(0);  // the first device at index 0 again, its unit at 5 still playing
    Settle();
    ASSERT_TRUE(sim_->Playing(0, 5).running);
    const SG_Handle again = Open(0);
    WaitStatusIs(again, SG_SB_POWER | SG_SB_INITIALIZATION);
    Stop(again);
    EXPECT_FALSE(sim_->Playing(0, 5).running);
    WaitStatusIs(again, SG_SB_POWER | SG_SB_INITIALIZATION);
}

// SG_GetUnitHandle builds no second object for an address: after the unit at 0 was closed and
// address 0 reads empty once, unit index 0 names the unit at 1, whose object is handed out.
TEST_F(Calibrator, UnitHandleNeverBuildsASecondObjectForAnAddress) {
    const SG_Handle h = OpenReady();
    SG_Handle unit0 = 0, unit1 = 0, again = 0;
    ASSERT_EQ(Retry([&] { return SG_GetUnitHandle(h, 0, &unit0); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_GetUnitHandle(h, 1, &unit1); }), 0u);
    ASSERT_EQ(SG_CloseHandle(unit0), 0u);
    sim_->ScriptUnitTypes(0, 0, {255});
    ASSERT_EQ(Retry([&] { return SG_GetUnitHandle(h, 0, &again); }), 0u);
    EXPECT_EQ(again, unit1);
    Settle();
    std::vector<uint32_t> addresses;
    for (const sgx::ObjPtr& u : CalibratorObject(h)->GetChildren())
        addresses.push_back(dynamic_cast<sgx::ObjUnit&>(*u).GetLocalAddress());
    EXPECT_EQ(addresses, (std::vector<uint32_t>{1, 2, 5}));
}

// The driver's mark of an address whose type it wrote empty over a unit (a type query no longer
// tells whether a unit sits there) goes once a real type is written or read there: a unit that
// then does not answer, at an address that reads empty twice, is given up by the stop.
TEST_F(Calibrator, RealTypeWrittenOrReadClearsTheTypedEmptyMark) {
    struct Case {
        const char* what;
        std::function<void(SG_Handle)> realType;
    } cases[] = {
        {"written", [](SG_Handle h) { ASSERT_EQ(Retry([&] { return SG_SetUnitType(h, 5, 1); }), 0u); }},
        {"read",
         [&](SG_Handle h) {
             sim_->ScriptUnitTypes(0, 5, {1});
             uint32_t type = 0;
             ASSERT_EQ(Retry([&] { return SG_GetUnitType(h, 5, &type); }), 0u);
             ASSERT_EQ(type, 1u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SG_Handle h = OpenReady();
        Play(h);
        CloseUnit5(h);
        ASSERT_EQ(Retry([&] { return SG_SetUnitType(h, 5, 255); }), 0u);
        c.realType(h);
        sim_->SetUnitSilent(0, 5, true);
        sim_->ScriptUnitTypes(0, 5, {255, 255});
        Stop(h);
        sim_->ClearLog();
        Stop(h);
        EXPECT_EQ(Steps(), StepList{}) << "the unit at 5 was given up";
        sim_->SetUnitSilent(0, 5, false);
        ASSERT_EQ(Retry([&] { return SG_SetUnitType(h, 5, 1); }), 0u);
        ASSERT_EQ(SG_Uninitialize(), 0u);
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

}  // namespace
