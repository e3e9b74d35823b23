// The unit and signal-output exports over the simulated calibrator: the common body's check
// order for every export, unit enumeration by index, output handles, range words, calibration
// points, odd arguments, and what reaches the device.
#include <gtest/gtest.h>

#include <fenv.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "driverfixture.h"

namespace {

// Result words the exports return, as the tests below expect them: kPointer for a missing
// out-pointer, kNotRunning before the driver is started, kHandle for a handle that is unknown,
// closed or of the wrong kind, and kIndex for an index past the last unit, output, range, bank or
// point.
constexpr uint32_t kPointer = 0x0001000A, kNotRunning = 0x00020002, kHandle = 0x0002000A, kIndex = 0x0003000A;

using StepList = std::vector<std::string>;

// Ready fills the three handle fields and must run before a test touches units_ or outs_, which
// start empty; Count reads the fixture's step log, so a test calls ClearLog first when it wants
// only the steps of one call.
class SignalExports : public DriverTest {
protected:
    // The calibrator ready, the handles of its four units and of their six outputs (current
    // outputs 0..2 on units 0..2, voltage outputs 3..5 on unit 3).
    void Ready() {
        // Every later lookup hangs off this handle, so a failure in OpenReady leaves cal_ at 0 and
        // the handle assertions below fail.
        cal_ = OpenReady();
        for (uint32_t i = 0; i < 4; ++i) {
            SG_Handle u = 0;
            ASSERT_EQ(Retry([&] { return SG_GetUnitHandle(cal_, i, &u); }), 0u);
            units_.push_back(u);
        }
        for (uint32_t i = 0; i < 4; ++i) {
            // The output counts are fixed here at one for units 0..2 and three for unit 3, not
            // asked of SG_GetSignalOutputsNumber, so outs_ always holds six handles in unit order:
            // outs_[3], outs_[4] and outs_[5] belong to units_[3].
            for (uint32_t k = 0; k < (i < 3 ? 1u : 3u); ++k) {
                SG_Handle o = 0;
                ASSERT_EQ(Retry([&] { return SG_GetSignalOutputHandle(units_[i], k, &o); }), 0u);
                outs_.push_back(o);
            }
        }
    }
    // Counts log steps that begin with prefix; rfind from position 0 matches only at the start, so
    // Count("3A") counts the type queries and not a step that carries 3A further in.
    int Count(const std::string& prefix) {
        int n = 0;
        for (const std::string& s : Steps())
            if (s.rfind(prefix, 0) == 0) ++n;
        return n;
    }
    // Left at 0 until Ready runs, and 0 is a handle the exports reject.
    SG_Handle cal_ = 0;
    std::vector<SG_Handle> units_, outs_;
};

// One export with a handle of the kind it needs, with or without its pointers.
struct Call {
    // Printed with each failure; a suffix after the slash names which pointer argument the entry
    // nulls when an export takes two.
    const char* name;
    // When false the entry's lambda ignores its bool, so the check-order test skips the
    // null-pointer call for it.
    bool hasPointer;
    // Chooses the handle that must succeed in the check-order test and the two wrong kinds tried
    // against it.
    char kind;  // 'c' calibrator, 'u' unit, 'o' signal output
    // Called as call(handle, withPointers); with false, P hands the export a nullptr of the same
    // pointer type.
    std::function<uint32_t(SG_Handle, bool)> call;
};

// The buffers are static so the lambdas, which use them directly, still have storage after Calls
// returns; 4096 elements cover the 4096-sample SG_GetOutputData request, and the DAC entries use
// u32 for codes and u32 + 2048 for the count so the two never overlap.
std::vector<Call> Calls() {
    static uint32_t u32[4096];
    static double d[4096];
    static SG_Handle h;
    static _SG_UnitInfo ui;
    static _SG_SignalOutputInfo oi;
    static _SG_RangeInfo ri;
    static _SG_HarmonicParameters hp;
    static _SG_CalibrationPoint cp;
    // Keeps the argument's pointer type when returning nullptr, so each export sees the same
    // parameter type whether or not the pointer is dropped.
    auto P = [](bool w, auto* p) { return w ? p : nullptr; };
    return {
        {"SG_GetUnitsNumber", true, 'c', [=](SG_Handle x, bool w) { return SG_GetUnitsNumber(x, P(w, u32)); }},
        {"SG_GetUnitHandle", true, 'c', [=](SG_Handle x, bool w) { return SG_GetUnitHandle(x, 0, P(w, &h)); }},
        {"SG_GetUnitLocalAddress", true, 'u', [=](SG_Handle x, bool w) { return SG_GetUnitLocalAddress(x, P(w, u32)); }},
        {"SG_GetUnitInfo", true, 'u', [=](SG_Handle x, bool w) { return SG_GetUnitInfo(x, P(w, &ui)); }},
        {"SG_GetUnitStatus", true, 'u', [=](SG_Handle x, bool w) { return SG_GetUnitStatus(x, P(w, u32)); }},
        {"SG_SetFrequencyMultiple", false, 'u', [=](SG_Handle x, bool) { return SG_SetFrequencyMultiple(x, 50.0); }},
        {"SG_GetFrequencyMultiple", true, 'u', [=](SG_Handle x, bool w) { return SG_GetFrequencyMultiple(x, P(w, d)); }},
        {"SG_SetActiveBankMultiple", false, 'u', [=](SG_Handle x, bool) { return SG_SetActiveBankMultiple(x, 0); }},
        {"SG_SetBrownoutMultiple", false, 'u', [=](SG_Handle x, bool) { return SG_SetBrownoutMultiple(x, 5); }},
        {"SG_GetActiveBankMultiple", true, 'u', [=](SG_Handle x, bool w) { return SG_GetActiveBankMultiple(x, P(w, u32)); }},
        {"SG_GetSignalOutputsNumber", true, 'u', [=](SG_Handle x, bool w) { return SG_GetSignalOutputsNumber(x, P(w, u32)); }},
        {"SG_GetSignalOutputHandle", true, 'u', [=](SG_Handle x, bool w) { return SG_GetSignalOutputHandle(x, 0, P(w, &h)); }},
        {"SG_GetSignalOutputStatus", true, 'o', [=](SG_Handle x, bool w) { return SG_GetSignalOutputStatus(x, P(w, u32)); }},
        {"SG_GetSignalOutputInfo", true, 'o', [=](SG_Handle x, bool w) { return SG_GetSignalOutputInfo(x, P(w, &oi)); }},
        {"SG_GetRangeInfo", true, 'o', [=](SG_Handle x, bool w) { return SG_GetRangeInfo(x, 0, P(w, &ri)); }},
        {"SG_SetFrequency", false, 'o', [=](SG_Handle x, bool) { return SG_SetFrequency(x, 50.0); }},
        {"SG_GetFrequency", true, 'o', [=](SG_Handle x, bool w) { return SG_GetFrequency(x, P(w, d)); }},
        {"SG_SetPeriod", false, 'o', [=](SG_Handle x, bool) { return SG_SetPeriod(x, 0.02); }},
        {"SG_GetPeriod", true, 'o', [=](SG_Handle x, bool w) { return SG_GetPeriod(x, P(w, d)); }},
        {"SG_SetPhaseAngle", false, 'o', [=](SG_Handle x, bool) { return SG_SetPhaseAngle(x, 0.0); }},
        {"SG_GetPhaseAngle", true, 'o', [=](SG_Handle x, bool w) { return SG_GetPhaseAngle(x, P(w, d)); }},
        {"SG_SetDutyFactor", false, 'o', [=](SG_Handle x, bool) { return SG_SetDutyFactor(x, 0.5); }},
        {"SG_GetDutyFactor", true, 'o', [=](SG_Handle x, bool w) { return SG_GetDutyFactor(x, P(w, d)); }},
        {"SG_SetOffset", false, 'o', [=](SG_Handle x, bool) { return SG_SetOffset(x, 0.0); }},
        {"SG_GetOffset", true, 'o', [=](SG_Handle x, bool w) { return SG_GetOffset(x, P(w, d)); }},
        {"SG_SetAmplitude", false, 'o', [=](SG_Handle x, bool) { return SG_SetAmplitude(x, 1.0); }},
        {"SG_GetAmplitude", true, 'o', [=](SG_Handle x, bool w) { return SG_GetAmplitude(x, P(w, d)); }},
        {"SG_SetActiveRange", false, 'o', [=](SG_Handle x, bool) { return SG_SetActiveRange(x, 0); }},
        {"SG_GetActiveRange", true, 'o', [=](SG_Handle x, bool w) { return SG_GetActiveRange(x, P(w, u32)); }},
        {"SG_SetSignalType", false, 'o', [=](SG_Handle x, bool) { return SG_SetSignalType(x, 1); }},
        {"SG_GetSignalType", true, 'o', [=](SG_Handle x, bool w) { return SG_GetSignalType(x, P(w, u32)); }},
        {"SG_SetReverseMode", false, 'o', [=](SG_Handle x, bool) { return SG_SetReverseMode(x, 0); }},
        {"SG_GetReverseMode", true, 'o', [=](SG_Handle x, bool w) { return SG_GetReverseMode(x, P(w, u32)); }},
        {"SG_SetEffectiveVoltage", false, 'o', [=](SG_Handle x, bool) { return SG_SetEffectiveVoltage(x, 1); }},
        {"SG_GetEffectiveVoltage", true, 'o', [=](SG_Handle x, bool w) { return SG_GetEffectiveVoltage(x, P(w, u32)); }},
        {"SG_SetHarmonicParameters", true, 'o',
         [=](SG_Handle x, bool w) { return SG_SetHarmonicParameters(x, P(w, static_cast<const _SG_HarmonicParameters*>(&hp))); }},
        {"SG_GetHarmonicParameters", true, 'o', [=](SG_Handle x, bool w) { return SG_GetHarmonicParameters(x, P(w, &hp)); }},
        {"SG_Assign/destination", false, 'o', [=](SG_Handle x, bool) { return SG_Assign(x, x); }},
        {"SG_SetOpenSignalBank", false, 'o', [=](SG_Handle x, bool) { return SG_SetOpenSignalBank(x, 0); }},
        {"SG_GetOpenSignalBank", true, 'o', [=](SG_Handle x, bool w) { return SG_GetOpenSignalBank(x, P(w, u32)); }},
        {"SG_GetActiveSignalBank", true, 'o', [=](SG_Handle x, bool w) { return SG_GetActiveSignalBank(x, P(w, u32)); }},
        {"SG_SetActiveSignalBank", false, 'o', [=](SG_Handle x, bool) { return SG_SetActiveSignalBank(x, 0); }},
        {"SG_SetBrownout", false, 'o', [=](SG_Handle x, bool) { return SG_SetBrownout(x, 5); }},
        {"SG_GetOutputData/data", true, 'o', [=](SG_Handle x, bool w) { return SG_GetOutputData(x, P(w, d), 4096, u32); }},
        {"SG_GetOutputData/written", true, 'o', [=](SG_Handle x, bool w) { return SG_GetOutputData(x, d, 4096, P(w, u32)); }},
        {"SG_GetOutputDataDac/data", true, 'o', [=](SG_Handle x, bool w) { return SG_GetOutputDataDac(x, P(w, u32), 1024, u32 + 2048); }},
        {"SG_GetOutputDataDac/written", true, 'o', [=](SG_Handle x, bool w) { return SG_GetOutputDataDac(x, u32, 1024, P(w, u32 + 2048)); }},
        {"SG_SetOutputDataApproximate/points", true, 'o',
         [=](SG_Handle x, bool w) { u32[0] = 1; return SG_SetOutputDataApproximate(x, P(w, u32), d, 1); }},
        {"SG_SetOutputDataApproximate/values", true, 'o',
         [=](SG_Handle x, bool w) { u32[0] = 1; return SG_SetOutputDataApproximate(x, u32, P(w, d), 1); }},
        {"SG_SetOutputDataApproximate2/points", true, 'o',
         [=](SG_Handle x, bool w) { d[0] = 0; return SG_SetOutputDataApproximate2(x, P(w, d), d, 1); }},
        {"SG_SetOutputDataApproximate2/values", true, 'o',
         [=](SG_Handle x, bool w) { d[0] = 0; return SG_SetOutputDataApproximate2(x, d, P(w, d), 1); }},
        {"SG_SetOutputDataApproximateEx/points", true, 'o',
         [=](SG_Handle x, bool w) { u32[0] = 1; return SG_SetOutputDataApproximateEx(x, 1, P(w, u32), d, 1); }},
        {"SG_SetOutputDataApproximateEx/values", true, 'o',
         [=](SG_Handle x, bool w) { u32[0] = 1; return SG_SetOutputDataApproximateEx(x, 1, u32, P(w, d), 1); }},
        {"SG_WriteSignalToFlash", false, 'o', [=](SG_Handle x, bool) { return SG_WriteSignalToFlash(x, 9); }},
        {"SG_ReadSignalFromFlash", false, 'o', [=](SG_Handle x, bool) { return SG_ReadSignalFromFlash(x, 3, 9); }},
        {"SG_WriteCalibrationPoint", true, 'o',
         [=](SG_Handle x, bool w) { cp = {0, 0, -1.0}; return SG_WriteCalibrationPoint(x, 0, 0, P(w, &cp)); }},
        {"SG_ReadCalibrationPoint", true, 'o', [=](SG_Handle x, bool w) { return SG_ReadCalibrationPoint(x, 0, 0, P(w, &cp)); }},
    };
}

// With a bogus handle 0xDEAD and no driver yet, a null pointer still yields kPointer while real
// pointers yield kNotRunning, so the pointer check comes before the running check; after start, a
// null pointer with 0xDEAD still yields kPointer, ahead of any handle lookup.
TEST_F(SignalExports, CheckOrderPointerThenDriverThenHandleKind) {
    for (const Call& c : Calls()) {
        if (c.hasPointer) {
            EXPECT_EQ(c.call(0xDEAD, false), kPointer) << c.name << " before start";
        }
        EXPECT_EQ(c.call(0xDEAD, true), kNotRunning) << c.name << " before start";
    }
    Ready();
    PlayableDefaults(cal_);
    for (const Call& c : Calls()) {
        // Example: for a unit export the right handle is units_[3] and the wrong ones are cal_,
        // outs_[3] and 0xDEAD; unit 3 is chosen so output index 0 and the unit-level calls have
        // outputs to act on.
        const SG_Handle right = c.kind == 'c' ? cal_ : c.kind == 'u' ? units_[3] : outs_[0];
        // For an output export the wrong handles are cal_, units_[0] and 0xDEAD; for a calibrator
        // export they are units_[0], outs_[3] and 0xDEAD, so each kind is tried against both other
        // kinds and an unknown value.
        const SG_Handle wrong[] = {c.kind == 'c' ? units_[0] : cal_, c.kind == 'o' ? units_[0] : outs_[3], 0xDEAD};
        Settle();
        if (c.hasPointer) {
            EXPECT_EQ(c.call(0xDEAD, false), kPointer) << c.name;
        }
        // Runs after the null-pointer check and with real pointers, so a kHandle here comes from
        // the handle lookup itself.
        for (SG_Handle w : wrong) EXPECT_EQ(c.call(w, true), kHandle) << c.name << " handle " << w;
        EXPECT_EQ(c.call(right, true), 0u) << c.name;
    }
    // Either handle of SG_Assign.
    EXPECT_EQ(Retry([&] { return SG_Assign(outs_[0], units_[0]); }), kHandle);
    EXPECT_EQ(Retry([&] { return SG_Assign(units_[0], outs_[0]); }), kHandle);
    // A closed output answers as an unknown one.
    Settle();
    // The closed handle is then used again and gets the same word as an unknown one.
    ASSERT_EQ(Retry([&] { return SG_CloseHandle(outs_[1]); }), 0u);
    uint32_t status = 0;
    EXPECT_EQ(Retry([&] { return SG_GetSignalOutputStatus(outs_[1], &status); }), kHandle);
    EXPECT_TRUE(sim_->Violations().empty());
}

TEST_F(SignalExports, UnitsByIndexAcrossGapsInTheAddressMap) {
    // Unit 3 sits at address 5 while units 0..2 sit at 0..2, so index and address differ for it;
    // the asserts below check both.
    Ready();
    uint32_t n = 0;
    EXPECT_EQ(Retry([&] { return SG_GetUnitsNumber(cal_, &n); }), 0u);
    EXPECT_EQ(n, 4u);
    _SG_UnitInfo info{};
    EXPECT_EQ(Retry([&] { return SG_GetUnitInfo(units_[3], &info); }), 0u);
    EXPECT_EQ(info.nIndex, 3u);
    EXPECT_EQ(info.nType, 1u);
    EXPECT_EQ(info.nParam1, 0x20000005u);
    uint32_t address = 0;
    EXPECT_EQ(Retry([&] { return SG_GetUnitLocalAddress(units_[3], &address); }), 0u);
    EXPECT_EQ(address, 5u);
    // A repeat call finds the object and sends nothing.
    sim_->ClearLog();
    SG_Handle again = 0;
    EXPECT_EQ(Retry([&] { return SG_GetUnitHandle(cal_, 3, &again); }), 0u);
    EXPECT_EQ(again, units_[3]);
    EXPECT_TRUE(Steps().empty());
    // Beyond the units: after the 16 type queries; beyond the addresses: without any.
    EXPECT_EQ(Retry([&] { return SG_GetUnitHandle(cal_, 4, &again); }), kIndex);
    EXPECT_EQ(Count("3A"), 16);
    sim_->ClearLog();
    EXPECT_EQ(Retry([&] { return SG_GetUnitHandle(cal_, 16, &again); }), kIndex);
    EXPECT_TRUE(Steps().empty());
    // Seeded with 7 so the check sees the export overwrite it with 0.
    uint32_t bank = 7;
    EXPECT_EQ(Retry([&] { return SG_GetActiveBankMultiple(units_[3], &bank); }), 0u);
    EXPECT_EQ(bank, 0u);
}

TEST_F(SignalExports, ClosedUnitIsCreatedAgainAndPowersUp) {
    Ready();
    ASSERT_EQ(Retry([&] { return SG_CloseHandle(units_[2]); }), 0u);
    Settle();
    SG_Handle u = 0;
    ASSERT_EQ(Retry([&] { return SG_GetUnitHandle(cal_, 2, &u); }), 0u);
    // The new unit object gets a larger handle, so the closed value is not handed out again.
    EXPECT_GT(u, units_[2]);
    Settle();
    // The unit at address 5 made again: the lookup walks the addresses 0..5, the new unit counts
    // those below its own (0..4) and asks its own type once: 12 type queries, in that order.
    ASSERT_EQ(Retry([&] { return SG_CloseHandle(units_[3]); }), 0u);
    Settle();
    sim_->ClearLog();
    SG_Handle five = 0;
    ASSERT_EQ(Retry([&] { return SG_GetUnitHandle(cal_, 3, &five); }), 0u);
    StepList queries;
    for (const std::string& step : Steps())
        if (step.rfind("3A", 0) == 0) queries.push_back(step);
    EXPECT_EQ(queries, (StepList{"3A 00", "3A 01", "3A 02", "3A 03", "3A 04", "3A 05", "3A 00", "3A 01", "3A 02",
                                 "3A 03", "3A 04", "3A 05"}));
    Settle();
    uint32_t status = 0;
    // The recreated unit 2 reports program, power and initialisation bits; its output then reports
    // initialisation only.
    ASSERT_EQ(Retry([&] { return SG_GetUnitStatus(u, &status); }), 0u);
    EXPECT_EQ(status, static_cast<uint32_t>(SG_SB_PROGRAM | SG_SB_POWER | SG_SB_INITIALIZATION));
    SG_Handle o = 0;
    EXPECT_EQ(Retry([&] { return SG_GetSignalOutputHandle(u, 0, &o); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_GetSignalOutputStatus(o, &status); }), 0u);
    EXPECT_EQ(status, static_cast<uint32_t>(SG_SB_INITIALIZATION));
}

TEST_F(SignalExports, UnitsOfACalibratorThatDidNotInitialise) {
    // With the control unit dead the calibrator reaches its error bit instead of ready, and both
    // unit queries give 0x00020003 rather than kNotRunning, since the driver itself is running.
    sim_->SetControlUnitDead(0, true);
    Start();
    const SG_Handle h = Open();
    WaitStatus(h, [](const _SG_CalibratorStatus& s) { return s.nStatus & SG_SB_ERROR; });
    uint32_t n = 0;
    SG_Handle u = 0;
    EXPECT_EQ(Retry([&] { return SG_GetUnitsNumber(h, &n); }), 0x00020003u);
    EXPECT_EQ(Retry([&] { return SG_GetUnitHandle(h, 0, &u); }), 0x00020003u);
}

// A unit frequency is stored without any step and is read back by the unit and by its outputs
// (outs_[4] belongs to unit 3); it goes to the device only when signal mode is enabled.
TEST_F(SignalExports, FrequencyOfTheUnitReachesTheDeviceAtTheNextStart) {
    Ready();
    PlayableDefaults(cal_);
    double f = 0;
    EXPECT_EQ(Retry([&] { return SG_GetFrequencyMultiple(units_[3], &f); }), 0u);
    EXPECT_EQ(f, 50.0);
    sim_->ClearLog();
    EXPECT_EQ(Retry([&] { return SG_SetFrequencyMultiple(units_[3], 60.0); }), 0u);
    EXPECT_TRUE(Steps().empty());
    EXPECT_EQ(Retry([&] { return SG_GetFrequencyMultiple(units_[3], &f); }), 0u);
    EXPECT_EQ(f, 60.0);
    EXPECT_EQ(Retry([&] { return SG_GetFrequency(outs_[4], &f); }), 0u);
    EXPECT_EQ(f, 60.0);
    ASSERT_EQ(Retry([&] { return SG_EnableSignalModeMultiple(cal_); }), 0u);
    Settle();
    // The tuning word scales with the frequency: 51200 for 50 Hz elsewhere and 61440 for 60 Hz
    // here, 1024 per hertz in both.
    EXPECT_EQ(sim_->Unit(0, 5).tuningWord, 61440u);
}

// Counts of 0, 0xFFFF and 0x10000 are refused with 0x00040009 both before and after signal mode is
// enabled, while 0xFFFE and 1 are accepted, so the valid count is 1..0xFFFE and its check runs
// before the mode is looked at.
TEST_F(SignalExports, DipPeriodsAreCheckedFirst) {
    Ready();
    sim_->ClearLog();
    for (int sync = 0; sync < 2; ++sync) {
        for (uint32_t bad : {0u, 0xFFFFu, 0x10000u}) {
            EXPECT_EQ(Retry([&] { return SG_SetBrownoutMultiple(units_[3], bad); }), 0x00040009u) << bad << " sync " << sync;
            EXPECT_EQ(Retry([&] { return SG_SetBrownout(outs_[3], bad); }), 0x00040009u) << bad << " sync " << sync;
        }
        if (sync == 0) {
            // Outside the synchronised mode a good count does nothing at all.
            EXPECT_EQ(Retry([&] { return SG_SetBrownoutMultiple(units_[3], 0xFFFE); }), 0u);
            // The bank switch, like the dip, is dropped outside the synchronised mode: no steps,
            // and the bank read back stays 0.
            EXPECT_EQ(Retry([&] { return SG_SetActiveBankMultiple(units_[3], 1); }), 0u);
            EXPECT_TRUE(Steps().empty());
            uint32_t bank = 9;
            EXPECT_EQ(Retry([&] { return SG_GetActiveBankMultiple(units_[3], &bank); }), 0u);
            EXPECT_EQ(bank, 0u);
            PlayableDefaults(cal_);
            ASSERT_EQ(Retry([&] { return SG_EnableSignalModeMultiple(cal_); }), 0u);
            Settle();
        }
    }
    EXPECT_EQ(Retry([&] { return SG_SetBrownoutMultiple(units_[3], 0xFFFE); }), 0u);
    // The last switch recorded by the unit at address 5 names bank 1 and the full 0xFFFE periods,
    // so the count reaches the device unchanged.
    EXPECT_EQ(sim_->Unit(0, 5).switchBank.back(), std::make_pair(uint8_t(1), uint16_t(0xFFFE)));
    EXPECT_EQ(Retry([&] { return SG_SetBrownoutMultiple(units_[3], 1); }), 0u);
}

TEST_F(SignalExports, OutputHandles) {
    Ready();
    SG_Handle o = 0;
    // Unit 3 has outputs 0..2 and unit 0 only output 0, so both indices are one past the end.
    EXPECT_EQ(Retry([&] { return SG_GetSignalOutputHandle(units_[3], 3, &o); }), kIndex);
    EXPECT_EQ(Retry([&] { return SG_GetSignalOutputHandle(units_[0], 1, &o); }), kIndex);
    sim_->ClearLog();
    // An existing output is found without any step, and index 2 of unit 3 is the last of outs_.
    EXPECT_EQ(Retry([&] { return SG_GetSignalOutputHandle(units_[3], 2, &o); }), 0u);
    EXPECT_EQ(o, outs_[5]);
    EXPECT_TRUE(Steps().empty());
    uint32_t n = 0;
    EXPECT_EQ(Retry([&] { return SG_GetSignalOutputsNumber(units_[3], &n); }), 0u);
    EXPECT_EQ(n, 3u);
    // A closed output is made again: one information request and fifteen point reads.
    ASSERT_EQ(Retry([&] { return SG_CloseHandle(outs_[5]); }), 0u);
    EXPECT_EQ(Retry([&] { return SG_GetSignalOutputHandle(units_[3], 2, &o); }), 0u);
    EXPECT_GT(o, outs_[5]);
    // The prefix u5 picks steps sent to the unit at address 5, which owns the recreated output.
    EXPECT_EQ(Count("u5 0D"), 1);
    EXPECT_EQ(Count("u5 1C"), 15);
}

TEST_F(SignalExports, OutputHandleNeedsTheUnitsInitialisation) {
    Ready();
    // Child 1 of the calibrator object is taken as the unit behind units_[1]; the qualified Obj::
    // call runs the base class's UpdateStatus, not any ObjUnit override.
    auto unit = std::dynamic_pointer_cast<sgx::ObjUnit>(CalibratorObject(cal_)->GetChildren().at(1));
    unit->Obj::UpdateStatus(SG_SB_INITIALIZATION, 0);  // as before its posted initialisation ran
    SG_Handle o = 0;
    // The unit is still known, so the word is 0x00020004 rather than kHandle.
    EXPECT_EQ(Retry([&] { return SG_GetSignalOutputHandle(units_[1], 0, &o); }), 0x00020004u);
}

TEST_F(SignalExports, RangeWords) {
    Ready();
    _SG_RangeInfo r{};
    // On voltage output outs_[3] ranges 0..2 exist: range 3 gives 0x00030009 from GetRangeInfo but
    // kIndex from SetActiveRange, and bank 2 is past banks 0 and 1.
    EXPECT_EQ(Retry([&] { return SG_GetRangeInfo(outs_[3], 3, &r); }), 0x00030009u);
    EXPECT_EQ(Retry([&] { return SG_GetRangeInfo(outs_[3], 1, &r); }), 0u);
    EXPECT_EQ(r.nRangeCode, 0xA0u);
    EXPECT_EQ(r.nPointsNumber, 5u);
    // The refused range leaves the active one as it was, so the codes read next are the baseline.
    EXPECT_EQ(Retry([&] { return SG_SetActiveRange(outs_[3], 3); }), kIndex);
    std::vector<uint32_t> before(1024), after(1024);
    uint32_t n = 0;
    ASSERT_EQ(Retry([&] { return SG_GetOutputDataDac(outs_[3], before.data(), 1024, &n); }), 0u);
    EXPECT_EQ(Retry([&] { return SG_SetActiveRange(outs_[3], 2); }), 0u);
    uint32_t range = 0;
    EXPECT_EQ(Retry([&] { return SG_GetActiveRange(outs_[3], &range); }), 0u);
    EXPECT_EQ(range, 2u);
    ASSERT_EQ(Retry([&] { return SG_GetOutputDataDac(outs_[3], after.data(), 1024, &n); }), 0u);
    EXPECT_EQ(before, after);  // the codes choose their range by value
    EXPECT_EQ(Retry([&] { return SG_SetOpenSignalBank(outs_[3], 2); }), kIndex);
}

TEST_F(SignalExports, CalibrationPointsRoundTrip) {
    Ready();
    // Each output has 15 slots and each range 5 points, so range 2 point 3 of output 1 is slot 15
    // + 10 + 3 = 28.
    const uint32_t index = 1;  // output 1 of the voltage unit: slots 15..29
    struct Case {
        double value;
        int32_t micro;
    } good[] = {{1.5, 1500000}, {1.001, 1001000}, {2147.483647, 2147483647}, {-2147.483648, -2147483647 - 1}};
    for (const Case& c : good) {
        sim_->ClearLog();
        // The record's range code is passed as 0 and must come back filled in as the range's own
        // code.
        _SG_CalibrationPoint p{0, 0x4321, c.value};
        ASSERT_EQ(Retry([&] { return SG_WriteCalibrationPoint(outs_[3 + index], 2, 3, &p); }), 0u) << c.value;
        EXPECT_EQ(p.nRangeCode, 0xB0u);  // the range's code, written back
        // Using Steps().at(1) as its own second element checks only that exactly two steps were
        // sent and that the first is u5 24.
        EXPECT_EQ(Steps(), (StepList{"u5 24", Steps().at(1)}));
        const std::vector<uint8_t> slot = sim_->CalibrationSlot(0, 5, static_cast<uint8_t>(index * 15 + 2 * 5 + 3));
        int32_t stored = 0;
        // The micro-unit value is read from bytes 3..6 of the slot, with the range code in byte 0.
        std::memcpy(&stored, slot.data() + 3, 4);
        EXPECT_EQ(stored, c.micro) << c.value;
        EXPECT_EQ(slot[0], 0xB0);
        _SG_CalibrationPoint back{};
        ASSERT_EQ(Retry([&] { return SG_ReadCalibrationPoint(outs_[3 + index], 2, 3, &back); }), 0u);
        EXPECT_EQ(back.nCode, 0x4321u);
        // The read-back value is the stored integer times 0.000001, not the value passed in, so
        // 1.001 returns as 1001000 * 0.000001.
        EXPECT_EQ(back.dValue, c.micro * 0.000001);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // One micro-unit past either int32 limit, NaN and both infinities are refused with 0x00000009
    // before anything is sent, and the record's range code stays 0.
    for (double bad : {2147.483648, -2147.483649, nan, inf, -inf}) {
        sim_->ClearLog();
        _SG_CalibrationPoint p{0, 1, bad};
        EXPECT_EQ(Retry([&] { return SG_WriteCalibrationPoint(outs_[4], 0, 0, &p); }), 0x00000009u) << bad;
        EXPECT_EQ(p.nRangeCode, 0u);
        EXPECT_TRUE(Steps().empty());
    }
    _SG_CalibrationPoint p{0xA0, 1, 1.0};
    // Point 5 is past points 0..4 and range 3 past ranges 0..2, for writes and reads alike.
    EXPECT_EQ(Retry([&] { return SG_WriteCalibrationPoint(outs_[4], 0, 5, &p); }), kIndex);
    EXPECT_EQ(Retry([&] { return SG_WriteCalibrationPoint(outs_[4], 3, 0, &p); }), kIndex);
    EXPECT_EQ(Retry([&] { return SG_ReadCalibrationPoint(outs_[4], 0, 5, &p); }), kIndex);
    // A read that gets no answer leaves the caller's record as it was.
    sim_->DropReplies(0, 100);
    _SG_CalibrationPoint keep{1, 2, 3.0};
    EXPECT_EQ(Retry([&] { return SG_ReadCalibrationPoint(outs_[4], 1, 1, &keep); }), 0x00020008u);
    sim_->DropReplies(0, 0);
    EXPECT_EQ(keep.nRangeCode, 1u);
    EXPECT_EQ(keep.dValue, 3.0);
}

TEST_F(SignalExports, OddArguments) {
    Ready();
    const uint32_t points[] = {1, 2};
    const double values[] = {5, 6};
    double amp = 0;
    std::vector<double> data(1024);
    uint32_t n = 0;
    ASSERT_EQ(Retry([&] { return SG_GetOutputData(outs_[3], data.data(), 1024, &n); }), 0u);
    // The samples read before and after are equal, so this approximation with mode 2 leaves the
    // output's data as it was.
    EXPECT_EQ(Retry([&] { return SG_SetOutputDataApproximateEx(outs_[3], 2, points, values, 2); }), 0u);
    std::vector<double> again(1024);
    ASSERT_EQ(Retry([&] { return SG_GetOutputData(outs_[3], again.data(), 1024, &n); }), 0u);
    EXPECT_EQ(data, again);
    // Type 13 and type 0x80000000 are accepted and stored as given, but SG_GetOutputData then
    // refuses with kIndex.
    EXPECT_EQ(Retry([&] { return SG_SetSignalType(outs_[3], 13); }), 0u);
    uint32_t type = 0;
    EXPECT_EQ(Retry([&] { return SG_GetSignalType(outs_[3], &type); }), 0u);
    EXPECT_EQ(type, 13u);
    EXPECT_EQ(Retry([&] { return SG_GetOutputData(outs_[3], data.data(), 1024, &n); }), kIndex);
    EXPECT_EQ(Retry([&] { return SG_SetSignalType(outs_[3], 0x80000000u); }), 0u);
    EXPECT_EQ(Retry([&] { return SG_GetOutputData(outs_[3], data.data(), 1024, &n); }), kIndex);
    // SG_Assign of an output to itself keeps its values and clears its data bit.
    EXPECT_EQ(Retry([&] { return SG_SetAmplitude(outs_[4], 33.0); }), 0u);
    // Assigning an output to itself keeps its amplitude of 33.0; after Settle its status has no
    // SG_SB_DATA_RAM bit.
    EXPECT_EQ(Retry([&] { return SG_Assign(outs_[4], outs_[4]); }), 0u);
    EXPECT_EQ(Retry([&] { return SG_GetAmplitude(outs_[4], &amp); }), 0u);
    EXPECT_EQ(amp, 33.0);
    Settle();
    uint32_t status = 0;
    EXPECT_EQ(Retry([&] { return SG_GetSignalOutputStatus(outs_[4], &status); }), 0u);
    EXPECT_EQ(status & SG_SB_DATA_RAM, 0u);
    // The user samples by steps and by times.
    EXPECT_EQ(Retry([&] { return SG_SetSignalType(outs_[4], 12); }), 0u);
    const uint32_t steps[] = {256, 512};
    // With type 12 and steps 256 and 512, sample 300 holds 5.0 and sample 600 holds 6.0, each
    // sample taking the value of the last step at or before it.
    EXPECT_EQ(Retry([&] { return SG_SetOutputDataApproximateEx(outs_[4], 1, steps, values, 2); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_GetOutputData(outs_[4], data.data(), 1024, &n); }), 0u);
    EXPECT_EQ(data[300], 5.0);
    EXPECT_EQ(data[600], 6.0);
    const double times[] = {0.005, 0.01};
    // The times map onto samples through the period: 0.005 s is sample 256, a quarter of 1024, as
    // with a 0.02 s period.
    EXPECT_EQ(Retry([&] { return SG_SetOutputDataApproximate2(outs_[4], times, values, 2); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_GetOutputData(outs_[4], again.data(), 1024, &n); }), 0u);
    EXPECT_EQ(again[256], 5.0);
    // A point count of 0 is refused with 0x00030009.
    EXPECT_EQ(Retry([&] { return SG_SetOutputDataApproximate(outs_[4], points, values, 0); }), 0x00030009u);
    double period = 0;
    // A zero period is accepted and read back as 0, after which time-based points cannot be placed
    // and the same call gives 0x00090009.
    EXPECT_EQ(Retry([&] { return SG_SetPeriod(outs_[4], 0.0); }), 0u);
    EXPECT_EQ(Retry([&] { return SG_GetPeriod(outs_[4], &period); }), 0u);
    EXPECT_EQ(period, 0.0);
    EXPECT_EQ(Retry([&] { return SG_SetOutputDataApproximate2(outs_[4], times, values, 2); }), 0x00090009u);
    EXPECT_EQ(Retry([&] { return SG_SetPhaseAngle(outs_[4], std::numeric_limits<double>::quiet_NaN()); }), 0x00000009u);
}

TEST_F(SignalExports, CallersTrapsNeverFireInsideTheDriver) {
    Ready();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN amplitude and zero duty factor are accepted when set; they are caught only when
    // samples are made.
    ASSERT_EQ(Retry([&] { return SG_SetAmplitude(outs_[3], nan); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_SetSignalType(outs_[3], 5); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_SetDutyFactor(outs_[3], 0.0); }), 0u);
    Settle();
    // A host that unmasks the invalid operation: the driver's comparisons of a NaN would trap.
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    std::vector<uint32_t> codes(1024);
    uint32_t n = 0;
    // With a zero duty factor the samples cannot be made and the export returns 0x00000009 instead
    // of trapping.
    const uint32_t dutyWord = Retry([&] { return SG_GetOutputDataDac(outs_[3], codes.data(), 1024, &n); });
    const uint32_t typeWord = Retry([&] { return SG_SetSignalType(outs_[3], 1); });
    const uint32_t nanWord = Retry([&] { return SG_GetOutputDataDac(outs_[3], codes.data(), 1024, &n); });
    // Read before fedisableexcept so it shows the mask the driver left; the traps are then cleared
    // before any EXPECT runs, so the test's own code cannot trap.
    const int after = fegetexcept();
    fedisableexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(dutyWord, 0x00000009u);
    EXPECT_EQ(typeWord, 0u);
    EXPECT_EQ(nanWord, 0x00000009u);  // no range for a NaN sample
    // The mask is the same as the test set, so the driver gives back the caller's trap settings
    // after masking them.
    EXPECT_EQ(after, FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);  // the caller's traps given back
}

}  // namespace
