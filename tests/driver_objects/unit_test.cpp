// Unit objects against the simulated calibrator on fake time: identification and the exact
// frames of a calibrator's initialisation, the power, program and data handlers, the run state,
// the DDS words, the refusals at creation and the decided failures of a signal start.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <thread>

#include "driver/objwords.h"
#include "driver/signalmath.h"
#include "driverfixture.h"
#include "wordof.h"

namespace {

using StepList = std::vector<std::string>;

// Formats the value as at least two uppercase hex digits, so 5 gives "05" and 26 gives "1A"; the
// buffer holds the eight digits of any uint32_t plus the terminator.
std::string Hex2(uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}

// Prefixes a unit's frame with its address as the simulator logs it, so U(5, "1D") gives "u5 1D".
std::string U(int address, const std::string& rest) { return "u" + std::to_string(address) + " " + rest; }

class Units : public DriverTest {
protected:
    // Searches the calibrator's children by index, not by address, and gives nullptr when no child
    // has that index or when it is not an ObjUnit; with units at addresses 0, 1, 2 and 5, index 3
    // is the unit at address 5.
    std::shared_ptr<sgx::ObjUnit> UnitAt(SG_Handle h, uint32_t index) {
        for (const sgx::ObjPtr& u : CalibratorObject(h)->GetChildren())
            if (u->GetIndex() == index) return std::dynamic_pointer_cast<sgx::ObjUnit>(u);
        return nullptr;
    }
    // The steps of one unit's frames, without the address prefix.
    StepList UnitSteps(int address) {
        StepList out;
        const std::string prefix = "u" + std::to_string(address) + " ";
        // The starts-with test keeps the trailing space in the prefix, so the steps of "u10" never
        // count as those of "u1".
        for (const std::string& s : Steps())
            if (s.rfind(prefix, 0) == 0) out.push_back(s.substr(prefix.size()));
        return out;
    }
    // Counts only the fake clock's long sleeps of exactly ms; any other length that LongSleeps
    // returns is dropped.
    int CountSleeps(uint64_t ms) {
        int n = 0;
        for (uint64_t s : clock_.LongSleeps(ms))
            if (s == ms) ++n;
        return n;
    }
};

// The frames from the crystal query on, as the calibrator's initialisation (the addresses
// without a unit asked once more after the scan, then its synchronised mode switched off), the
// units' creation and their posted power-up and initialisation send them for units at the given
// addresses and output counts.
StepList InitialisationFrames(const std::vector<std::pair<int, int>>& units) {
    // Every address from 0 to 15 is probed with "3A"; for a unit found there, the addresses below
    // are asked again, then its own, then its six creation frames. For the default units, address
    // 5 is followed by 3A 00 to 3A 04, 3A 05 and u5 00, 00, 04, 1A, 0D, 1D.
    StepList s{"37"};
    for (int a = 0; a < 16; ++a) {
        s.push_back("3A " + Hex2(a));
        for (const auto& [address, outputs] : units) {
            if (address != a) continue;
            for (int b = 0; b < a; ++b) s.push_back("3A " + Hex2(b));   // its index: the addresses below
            s.push_back("3A " + Hex2(a));                               // its type
            for (const char* f : {"00", "00", "04", "1A", "0D", "1D"}) s.push_back(U(a, f));
        }
    }
    // For units at 0, 1, 2 and 5 this asks 3, 4 and 6 to 15 once more, twelve probes.
    for (int a = 0; a < 16; ++a)
        if (std::none_of(units.begin(), units.end(), [a](const auto& u) { return u.first == a; }))
            s.push_back("3A " + Hex2(a));
    s.push_back("39 00");
    // Per unit, the power-up reads the status and sets mode 1; then each output gets "0D" and
    // fifteen "1C" frames numbered o * 15 + j, so output 2 of a three-output unit sends 1E to 2C.
    for (const auto& [address, outputs] : units) {
        s.push_back(U(address, "1D"));
        s.push_back(U(address, "20 01"));
        for (int o = 0; o < outputs; ++o) {
            s.push_back(U(address, "0D"));
            for (int j = 0; j < 15; ++j) s.push_back(U(address, "1C " + Hex2(o * 15 + j)));
        }
    }
    return s;
}

// The first four steps open the link; everything after them must match the initialisation frames
// exactly, with nothing extra or reordered.
TEST_F(Units, InitialisationSendsExactlyTheseFrames) {
    const SG_Handle h = OpenReady();
    const StepList steps = Steps();
    ASSERT_GE(steps.size(), 4u);
    EXPECT_EQ(StepList(steps.begin(), steps.begin() + 4), (StepList{"Open", "51", "3F", "3E 11"}));
    EXPECT_EQ(StepList(steps.begin() + 4, steps.end()), InitialisationFrames({{0, 1}, {1, 1}, {2, 1}, {5, 3}}));
    EXPECT_TRUE(sim_->Violations().empty());

    // Index 3 is the unit at address 5, as indices follow the scan order of the addresses that
    // answered.
    const auto unit = UnitAt(h, 3);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->GetLocalAddress(), 5u);
    EXPECT_EQ(unit->GetStatus(), static_cast<uint32_t>(SG_SB_PROGRAM | SG_SB_POWER | SG_SB_INITIALIZATION));
    _SG_UnitInfo info{};
    unit->GetInfo(&info);
    EXPECT_EQ(info.nIndex, 3u);
    EXPECT_EQ(info.nType, 1u);
    EXPECT_EQ(info.nSignalOutputsNumber, 3u);
    EXPECT_EQ(info.bInfoValid, 1u);
    EXPECT_EQ(info.nParam1, 0x20000005u);  // status bytes 18..21, most significant first
    EXPECT_EQ(info.nParam0, 0x0105u);
    EXPECT_EQ(info.nParam6, 0x36u);
    EXPECT_EQ(unit->GetFrequency(), 50.0);
    const auto outputs = unit->GetSignalOutputs();
    ASSERT_EQ(outputs.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(outputs[i]->GetIndex(), i);
        EXPECT_EQ(outputs[i]->GetStatus(), static_cast<uint32_t>(SG_SB_INITIALIZATION));
    }
    EXPECT_EQ(sim_->Unit(0, 5).statusBits, 0x0C);  // program running, mode 1
}

class UnitWithoutLoader : public Units {
protected:
    // SetUp changes the simulator before any test body opens the calibrator, so creation meets a
    // program that already runs.
    UnitWithoutLoader() : Units() {}
    void SetUp() override {
        Units::SetUp();
        sim_->SetUnitState(0, 1, 0);  // its program runs already: no check, no start
    }
};

TEST_F(UnitWithoutLoader, RunningProgramIsLeftAsItIs) {
    OpenReady();
    const StepList steps = UnitSteps(1);
    ASSERT_GE(steps.size(), 5u);
    // Compared with the usual six frames, 04 and 1A are missing; the fifth step, "1D", is already
    // the power-up's status read.
    EXPECT_EQ(StepList(steps.begin(), steps.begin() + 5), (StepList{"00", "00", "0D", "1D", "1D"}));
}

TEST_F(Units, FailedProgramCheckLeavesProgramClearAndCreationGoesOn) {
    // The unit at address 2 answers its 04 frame with 0x21, the same answer that refuses the mode
    // frame in AllOrNothingBitRecording. The steps then go from 04 straight to 0D without the 1A
    // start, and SG_SB_PROGRAM stays clear.
    sim_->SetUnitStatus(0, 2, 0x04, 0x21);
    const SG_Handle h = OpenReady();
    const auto unit = UnitAt(h, 2);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->GetStatus(), static_cast<uint32_t>(SG_SB_POWER | SG_SB_INITIALIZATION));
    const StepList steps = UnitSteps(2);
    ASSERT_GE(steps.size(), 4u);
    EXPECT_EQ(StepList(steps.begin(), steps.begin() + 4), (StepList{"00", "00", "04", "0D"}));
}

TEST_F(Units, SilentUnitIsNoUnit) {
    // A silent unit at address 5 makes the calibrator report error 0x00200001 and keep only the
    // three units that answered.
    sim_->SetUnitSilent(0, 5, true);
    Start();
    const SG_Handle h = Open();
    const _SG_CalibratorStatus st = WaitStatus(h, [](const _SG_CalibratorStatus& s) { return s.nStatus & SG_SB_ERROR; });
    EXPECT_EQ(st.nErrorCode, 0x00200001u);
    EXPECT_EQ(CalibratorObject(h)->GetChildren().size(), 3u);
}

TEST_F(Units, BusyPollWaitsHalfASecondPerCount) {
    // Steps 0 to 4 are creation's 00, 00, 04, 1A, 0D and step 5 its status read; the power-up
    // reads 2, 1 and 0, sleeping 500 ms after the first two only, hence two sleeps.
    sim_->SetBusyCount(0, 5, 3);  // creation's status read takes the 3; the power-up then reads 2, 1, 0
    const SG_Handle h = OpenReady();
    const StepList steps = UnitSteps(5);
    // Creation's status read, then the power-up's three and the mode.
    ASSERT_GE(steps.size(), 10u);
    EXPECT_EQ(StepList(steps.begin() + 5, steps.begin() + 10), (StepList{"1D", "1D", "1D", "1D", "20 01"}));
    EXPECT_EQ(CountSleeps(500), 2);
    EXPECT_TRUE(UnitAt(h, 3)->TestStatus(SG_SB_POWER));
}

TEST_F(Units, BusyForeverFailsThePowerUpAfterAMinute) {
    // 120 sleeps of 500 ms make the minute; the unit keeps SG_SB_PROGRAM but gets SG_SB_ERROR
    // instead of SG_SB_POWER.
    sim_->SetBusyCount(0, 5, 1, true);
    const SG_Handle h = OpenReady();
    const auto unit = UnitAt(h, 3);
    EXPECT_EQ(unit->GetStatus(), static_cast<uint32_t>(SG_SB_PROGRAM | SG_SB_ERROR | SG_SB_INITIALIZATION));
    EXPECT_EQ(CountSleeps(500), 120);
    EXPECT_EQ(sim_->Unit(0, 5).mode, 0);  // never switched to mode 1
    _SG_CalibratorStatus st{};
    EXPECT_EQ(SG_GetCalibratorStatus(h, &st), 0u);  // the driver goes on
    EXPECT_EQ(SG_Uninitialize(), 0u);
}

TEST_F(Units, RunStateAndSwitchArea) {
    const SG_Handle h = OpenReady();
    const auto unit = UnitAt(h, 0);
    struct Case {
        uint8_t bits;
        uint32_t run;  // 2: busy
    } cases[] = {{0x1C, 1}, {0x1D, 1}, {0x00, 0}, {0x0C, 0}, {0x05, 0}, {0x18, 0}, {0x04, 2}, {0x08, 2}, {0x10, 2}};
    for (const Case& c : cases) {
        sim_->ScriptStatusBits(0, 0, {c.bits, c.bits});
        if (c.run == 2) {
            EXPECT_EQ(WordOf([&] { unit->GetRunState(); }), 0x000F0001u) << int(c.bits);
            EXPECT_EQ(WordOf([&] { unit->GetSwitchArea(); }), 0x000F0001u) << int(c.bits);
        } else {
            EXPECT_EQ(unit->GetRunState(), c.run) << int(c.bits);
            EXPECT_EQ(unit->GetSwitchArea(), 1 - c.run) << int(c.bits);
        }
    }
}

TEST_F(Units, AllOrNothingBitRecording) {
    const SG_Handle h = OpenReady();
    const auto unit = UnitAt(h, 0);
    // Clearing SG_SB_POWER first makes the next UpdateStatus run the power handler again rather
    // than find the bit already set.
    unit->UpdateStatus(SG_SB_POWER, 0);
    ASSERT_FALSE(unit->TestStatus(SG_SB_POWER));
    sim_->SetUnitStatus(0, 0, 0x20, 0x21);  // SET_MODE refused
    sim_->ClearLog();
    // The refused mode frame fails the power handler, and then SG_SB_DATA is not recorded either:
    // the return is 0, only SG_SB_ERROR is added, and the log holds just the power handler's two
    // frames.
    EXPECT_EQ(unit->UpdateStatus(SG_SB_POWER | SG_SB_DATA, 1), 0);
    EXPECT_FALSE(unit->TestStatus(SG_SB_POWER));
    EXPECT_FALSE(unit->TestStatus(SG_SB_DATA));
    EXPECT_TRUE(unit->TestStatus(SG_SB_ERROR));
    EXPECT_EQ(UnitSteps(0), (StepList{"1D", "20 01"}));  // the data handler never ran
}

// Sets amplitudes every range can play and returns the voltage unit.
class SignalStart : public Units {
protected:
    // The log is cleared after the defaults are set, so the steps hold only what the start sends.
    // The Settle before the export lets the setters' posts finish, so the export finds nothing
    // busy.
    SG_Handle StartSignal() {
        const SG_Handle h = OpenReady();
        PlayableDefaults(h);
        sim_->ClearLog();
        Settle();
        EXPECT_EQ(SG_EnableSignalModeMultiple(h), 0u);
        Settle();
        return h;
    }
};

TEST_F(SignalStart, DataSendsStatusBlocksThenDds) {
    const SG_Handle h = OpenReady();
    PlayableDefaults(h);
    const auto unit = UnitAt(h, 3);
    auto outs = unit->GetSignalOutputs();
    outs[1]->SetPhaseAngle(120);
    outs[2]->SetPhaseAngle(240);
    outs[0]->SetPhaseAngle(90);
    UnitAt(h, 0)->GetSignalOutputs()[0]->SetPhaseAngle(45);
    sim_->ClearLog();
    Settle();  // the setters' posts are carried out: the export finds nothing busy
    ASSERT_EQ(SG_EnableSignalModeMultiple(h), 0u);
    WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION | SG_SB_DATA | SG_SB_SYNCHRONIZATION);

    const StepList steps = UnitSteps(5);
    // Three status reads, 64 blocks of "07" for each of the three outputs, one "25" and one "1F"
    // with the DDS words.
    ASSERT_EQ(steps.size(), 3u + 3 * 64 + 1 + 1);
    EXPECT_EQ(StepList(steps.begin(), steps.begin() + 3), (StepList{"1D", "1D", "1D"}));
    for (size_t i = 3; i < 3 + 192; ++i) EXPECT_EQ(steps[i].substr(0, 2), "07") << i;
    EXPECT_EQ(steps[3], "07 00 00" + steps[3].substr(8));  // target 0, block 0: the unit was stopped
    EXPECT_EQ(steps[3 + 64].substr(0, 8), "07 01 00");
    EXPECT_EQ(steps[3 + 192], "25");
    // Phases 90, 120, 240 as five bytes each, then the tuning word 51200 in three.
    EXPECT_EQ(steps.back(), "1F 00 00 00 00 02 AA AA AA AA 02 55 55 55 55 05 00 C8 00");
    EXPECT_EQ(sim_->Unit(0, 0).phaseWords[0], 4294967296LL);
    EXPECT_EQ(sim_->Unit(0, 0).phaseWords[1], 0);
    EXPECT_EQ(sim_->Unit(0, 0).phaseWords[2], 0);
    // 0x1C is the state RunStateAndSwitchArea reads as running.
    EXPECT_EQ(sim_->Unit(0, 5).statusBits, 0x1C);
    EXPECT_TRUE(sim_->Violations().empty());

    // Off again: every unit back to mode 1.
    sim_->ClearLog();
    // Switching off sends only the mode frame to each unit: no blocks, no DDS words.
    ASSERT_EQ(SG_DisableSignalModeMultiple(h), 0u);
    WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);
    EXPECT_EQ(UnitSteps(5), (StepList{"20 01"}));
    EXPECT_EQ(UnitSteps(0), (StepList{"20 01"}));
}

// The tuning word is 1024 per hertz: 60 Hz gives 61440 and 50 Hz gives 51200. Only the unit whose
// frequency changed gets the new word.
TEST_F(SignalStart, NewFrequencyReachesTheUnitAtTheNextStart) {
    const SG_Handle h = OpenReady();
    PlayableDefaults(h);
    UnitAt(h, 3)->SetFrequency(60.0);
    Settle();  // the setters' posts are carried out: the export finds nothing busy
    ASSERT_EQ(SG_EnableSignalModeMultiple(h), 0u);
    Settle();
    EXPECT_EQ(sim_->Unit(0, 5).tuningWord, 61440u);
    EXPECT_EQ(sim_->Unit(0, 0).tuningWord, 51200u);
}

// Without PlayableDefaults the start fails before any unit gets a sample or DDS words.
// SG_SB_SYNCHRONIZATION is still reached while SG_SB_DATA is not.
TEST_F(SignalStart, SampleWithoutARangeIsAnErrorAndNothingPlays) {
    const SG_Handle h = OpenReady();  // 220 A on the current outputs fits no range
    sim_->ClearLog();
    Settle();  // the setters' posts are carried out: the export finds nothing busy
    ASSERT_EQ(SG_EnableSignalModeMultiple(h), 0u);
    const _SG_CalibratorStatus st = WaitStatus(h, [](const _SG_CalibratorStatus& s) { return s.nStatus & SG_SB_SYNCHRONIZATION; });
    EXPECT_EQ(st.nStatus & SG_SB_DATA, 0u);
    const auto unit = UnitAt(h, 0);
    EXPECT_TRUE(unit->TestStatus(SG_SB_ERROR));
    EXPECT_EQ(unit->GetErrorCode(), 0x00000009u);
    EXPECT_FALSE(unit->TestStatus(SG_SB_DATA));
    for (int a : {0, 1, 2, 5})
        for (const std::string& s : UnitSteps(a)) EXPECT_NE(s.substr(0, 2), "07") << a;  // no sample sent anywhere
    EXPECT_FALSE(sim_->Unit(0, 5).ddsSet);
}

class CrystalZero : public SignalStart {
protected:
    void SetUp() override {
        SignalStart::SetUp();
        // The crystal is zeroed after the base SetUp but before StartSignal opens the calibrator.
        sim_->SetCrystal(0, 0);
    }
};

TEST_F(CrystalZero, BlocksGoButNoDdsAndNoData) {
    const SG_Handle h = StartSignal();
    const auto unit = UnitAt(h, 0);
    EXPECT_TRUE(unit->TestStatus(SG_SB_ERROR));
    // Here the blocks and the closing "25" still go out. Only the DDS words are withheld, and the
    // unit records 0x00080009.
    EXPECT_EQ(unit->GetErrorCode(), 0x00080009u);
    _SG_CalibratorStatus st{};
    ASSERT_EQ(SG_GetCalibratorStatus(h, &st), 0u);
    EXPECT_EQ(st.nStatus & SG_SB_DATA, 0u);
    const StepList steps = UnitSteps(0);
    EXPECT_EQ(steps.back(), "25");  // the batch went, the DDS words did not
    EXPECT_FALSE(sim_->Unit(0, 0).ddsSet);
}

TEST_F(SignalStart, RefusedTypeStopsTheStart) {
    const SG_Handle h = OpenReady();
    PlayableDefaults(h);
    // Signal type 99 on one output of the unit at address 5 is refused with 0x0003000A, and the
    // whole calibrator then gets no SG_SB_DATA.
    UnitAt(h, 3)->GetSignalOutputs()[2]->SetSignalType(99);
    Settle();  // the setters' posts are carried out: the export finds nothing busy
    ASSERT_EQ(SG_EnableSignalModeMultiple(h), 0u);
    Settle();
    EXPECT_EQ(UnitAt(h, 3)->GetErrorCode(), 0x0003000Au);
    EXPECT_FALSE(CalibratorObject(h)->TestStatus(SG_SB_DATA));
}

TEST_F(SignalStart, AreaFollowsSynchronisationAndRunState) {
    const SG_Handle h = OpenReady();
    const auto unit = UnitAt(h, 3);
    const auto out = unit->GetSignalOutputs()[1];
    struct Case {
        bool sync;
        uint8_t bits;
        uint32_t target;
    } cases[] = {{true, 0x1C, 1}, {true, 0x0C, 5}, {false, 0x1C, 5}, {false, 0x0C, 1}};
    for (const Case& k : cases) {
        sim_->ScriptStatusBits(0, 5, {k.bits});
        std::vector<CMD::DacBlock> blocks;
        {
            // MakeDacData is called here directly, so the unit's mutex is taken for it and
            // released at the closing brace.
            sgx::ObjLock lock(unit->Mutex());
            out->MakeDacData(*unit, k.sync, blocks);
        }
        ASSERT_EQ(blocks.size(), 64u);
        EXPECT_EQ(blocks[0].nTarget, k.target) << k.sync << " " << int(k.bits);
    }
}

TEST_F(SignalStart, VoltageSineDecodesBackToItsRms) {
    const SG_Handle h = OpenReady();
    PlayableDefaults(h);
    const auto outs = UnitAt(h, 3)->GetSignalOutputs();
    for (int i = 0; i < 3; ++i) {
        outs[i]->SetAmplitude(57.735);
        outs[i]->SetPhaseAngle(120.0 * i);
    }
    Settle();  // the setters' posts are carried out: the export finds nothing busy
    ASSERT_EQ(SG_EnableSignalModeMultiple(h), 0u);
    Settle();
    const sim::SimUnitPlay play = sim_->Playing(0, 5);
    EXPECT_TRUE(play.running);
    EXPECT_DOUBLE_EQ(play.frequency, 50.0);
    // 57.735 V rms peaks near 81.65 V, inside range 0's ±100 V, whose 65535 steps are about
    // 0.00305 V each; every sample must decode within half a step.
    const double lsb = 200.0 / 65535.0;  // range 0: -100..+100 V
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(play.phase[i], 120.0 * i, 1e-7);
        ASSERT_TRUE(play.steady[i].complete);
        EXPECT_NEAR(play.steady[i].rms, 57.735, lsb / 2);
        for (size_t k = 0; k < 1024; ++k)
            EXPECT_NEAR(play.steady[i].values[k], std::sqrt(2.0) * 57.735 * std::sin(2 * M_PI * k / 1024), lsb / 2 + 1e-9);
    }
    // The first output of the unit at address 0 must decode to 1.0 rms within two steps of its
    // range.
    EXPECT_NEAR(sim_->Playing(0, 0).steady[0].rms, 1.0, 2.0 / 65535);
}

// Records what the simulator reports.
class PlayLog : public sim::SimPlayListener {
public:
    // The simulator may report from another thread, so each play is appended under the mutex, and
    // the test reads plays under the same mutex.
    void OnPlay(const sim::SimUnitPlay& p) override {
        std::lock_guard<std::mutex> g(m);
        plays.push_back(p);
    }
    std::mutex m;
    std::vector<sim::SimUnitPlay> plays;
};

TEST_F(SignalStart, ListenerHearsStartAndStop) {
    auto log = std::make_shared<PlayLog>();
    sim_->SetPlayListener(log);
    const SG_Handle h = StartSignal();
    Settle();
    ASSERT_EQ(SG_DisableSignalModeMultiple(h), 0u);
    Settle();
    std::lock_guard<std::mutex> g(log->m);
    // The first four reports are the starts, the last four the stops; report 3 is the unit at
    // address 5, whose third output plays 220 rms.
    ASSERT_EQ(log->plays.size(), 8u);  // four units on, four off
    EXPECT_EQ(log->plays[3].address, 5);
    EXPECT_TRUE(log->plays[3].running);
    EXPECT_NEAR(log->plays[3].steady[2].rms, 220.0, 0.01);
    EXPECT_FALSE(log->plays[7].running);
    sim_->SetPlayListener(nullptr);
}

TEST_F(Units, PostThatMeetsABusyCalibratorStillTakesEffect) {
    const SG_Handle h = OpenReady();
    auto c = CalibratorObject(h);
    // Closing the unit at address 5 leaves the calibrator without it, so AddUnit(5) below creates
    // it anew.
    ASSERT_EQ(SG_CloseHandle(UnitAt(h, 3)->GetHandle()), 0u);
    const int retriesBefore = CountSleeps(sgx::kBusyRetryMs);
    {
        // As when a caller creates a unit: the calibrator's lock is held while the unit posts.
        sgx::ObjLock lock(c->Mutex());
        // With the calibrator's lock held, the unit's post must retry; the loop waits for one more
        // busy-retry sleep, which shows the post met the lock. The loop does not end until that
        // sleep happens.
        c->AddUnit(5);
        while (CountSleeps(sgx::kBusyRetryMs) == retriesBefore) std::this_thread::yield();
    }
    // After the lock is released, the post that was retried completes and the unit comes back with
    // SG_SB_PROGRAM, SG_SB_POWER, SG_SB_INITIALIZATION and three outputs.
    Settle();
    const auto unit = UnitAt(h, 3);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->GetStatus(), static_cast<uint32_t>(SG_SB_PROGRAM | SG_SB_POWER | SG_SB_INITIALIZATION));
    EXPECT_EQ(unit->GetSignalOutputs().size(), 3u);
}

// A calibrator whose unit at address 5 reports the given information.
sim::SimDeviceConfig OddUnit(int outputs, int banks, int format, int samples) {
    // Only the last configured unit changes, which in the default device is the unit at address 5;
    // the casts cut each value to the field's width.
    sim::SimDeviceConfig d = sim::DefaultDevice();
    sim::SimUnitConfig& u = d.units.back();
    u.outputs = static_cast<uint8_t>(outputs);
    u.banks = static_cast<uint8_t>(banks);
    u.infoFormat = static_cast<uint8_t>(format);
    u.samples = static_cast<uint16_t>(samples);
    return d;
}

struct OddCase {
    int outputs, banks, format, samples;
    bool accepted;
};

class UnitInfoChecks : public DriverTest, public ::testing::WithParamInterface<OddCase> {
protected:
    // Each parameter builds its own simulated device before the fixture starts, so every case
    // begins with a fresh calibrator.
    UnitInfoChecks()
        : DriverTest({OddUnit(GetParam().outputs, GetParam().banks, GetParam().format, GetParam().samples)}) {}
};

TEST_P(UnitInfoChecks, RefusedAtCreation) {
    Start();
    const SG_Handle h = Open();
    // Waits for any status at all, as an accepted unit and a refused one end in different bits.
    const _SG_CalibratorStatus st = WaitStatus(h, [](const _SG_CalibratorStatus& s) { return s.nStatus != 0; });
    auto units = CalibratorObject(h)->GetChildren();
    if (GetParam().accepted) {
        EXPECT_EQ(st.nStatus, static_cast<uint32_t>(SG_SB_POWER | SG_SB_INITIALIZATION));
        ASSERT_EQ(units.size(), 4u);
        auto* unit = dynamic_cast<sgx::ObjUnit*>(units[3].get());
        EXPECT_EQ(unit->GetSignalOutputs().size(), static_cast<size_t>(GetParam().outputs));
    } else {
        // A refused unit makes the calibrator report SG_SB_ERROR with 0x0003000A and end with no
        // SG_SB_INITIALIZATION and only three units.
        EXPECT_EQ(st.nStatus, static_cast<uint32_t>(SG_SB_POWER | SG_SB_ERROR));
        EXPECT_EQ(st.nErrorCode, 0x0003000Au);
        EXPECT_EQ(units.size(), 3u);
    }
}

// Refused: four outputs, no banks, info format 1, and 15 or 4096 samples. Accepted: 16 and 4095
// samples, two outputs and no outputs at all.
INSTANTIATE_TEST_SUITE_P(Info, UnitInfoChecks,
                         ::testing::Values(OddCase{4, 2, 0, 1024, false}, OddCase{3, 0, 0, 1024, false},
                                           OddCase{3, 2, 1, 1024, false}, OddCase{3, 2, 0, 15, false},
                                           OddCase{3, 2, 0, 4096, false}, OddCase{3, 2, 0, 16, true},
                                           OddCase{2, 2, 0, 4095, true}, OddCase{0, 2, 0, 1024, true}));

}  // namespace
