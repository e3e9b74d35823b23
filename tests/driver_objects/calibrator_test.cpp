// The calibrator object against the simulated calibrator on fake time: power-on rounds,
// initialisation, power-off, identification, unit addresses.
#include <gtest/gtest.h>

#include <cstring>

#include "calibratorfixture.h"
#include "driver/objwords.h"
#include "wordof.h"

namespace {

using namespace calibratortest;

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

}  // namespace
