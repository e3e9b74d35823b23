/*
 * Drives the verification calibrator built over the fake driver and checks which units it picks
 * and the exact driver calls its signal methods make. PoverkaTest builds the pool, selects the
 * first calibrator and creates the verification calibrator. It then clears the call log, so each
 * test sees only the calls of the step it runs. Signals fills two test signals with distinct
 * values per channel, so a misplaced value or a swapped signal changes a call text. SetterCalls
 * spells out the seven calls expected for one output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/calibrator/treefixture.h"
#include "wizard/measurement/measurearray.h"
#include "wizard/measurement/numeric.h"
#include "wizard/verify/calibrator.h"

using namespace caltest;

namespace {

// A set of two signals whose every channel value is distinct, so a swap shows.
struct Signals {
    MeasurePointArray array{"Test_Set", nullptr};
    Signals() {
        array.Signals.resize(2);
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 6; ++k) {
                SignalChannel& c = array.Signals[s].Channels[k];
                // For example, signal 1, channel 2 has base 120: frequency 170.1, phase 120.2,
                // offset 120.3, amplitude 120.4, dip amplitude 120.5 and dip time 1120.
                const double base = 100 * s + 10 * k;
                c.dFrequency = 50 + base + 0.1;
                c.dPhaseAngle = base + 0.2;
                c.dOffset = base + 0.3;
                c.dAmplitude = base + 0.4;
                c.dAmplitudeProvalPerenapr = base + 0.5;
                c.dTimeProvalPerenapr = base + 1000.0;
            }
    }
};

// The seven setter calls of one output.
std::vector<std::string> SetterCalls(uint32_t h, const SignalChannel& c, double amplitude) {
    const std::string o = std::to_string(h);
    // Signal type 1, duty factor 0.5 and range 0 are fixed. The amplitude is passed in so that the
    // dip bank can use the dip amplitude.
    return {"SetSignalType(" + o + ",1)",        "SetFrequency(" + o + "," + N(c.dFrequency) + ")",
            "SetPhaseAngle(" + o + "," + N(c.dPhaseAngle) + ")", "SetDutyFactor(" + o + ",0.5)",
            "SetOffset(" + o + "," + N(c.dOffset) + ")",         "SetAmplitude(" + o + "," + N(amplitude) + ")",
            "SetActiveRange(" + o + ",0)"};
}

class PoverkaTest : public TreeTest {
protected:
    // Builds the pool, selects calibrator 0 and makes it the verification calibrator.
    TPoverkaCalibrator& Build(std::vector<FakeCalibratorSpec> specs = {GoodCalibrator()}) {
        Driver(std::move(specs));
        CreateCalibratorPool(progress, 600000);
        SelectCalibrator((*CalibratorPool)[0], progress, 600000);
        CreatePoverkaCalibrator(SelectedCalibrator);
        // Cleared so tests count only the calls made after the build.
        driver_->calls.clear();
        return *PoverkaCalibrator;
    }
    Signals testSet;
};

}  // namespace

// The first three type-2 units in unit order become Ia, Ib and Ic, and the first type-1 unit
// becomes U. Other types, a fourth type-2 unit and a second type-1 unit are skipped.
TEST_F(PoverkaTest, UnitsArePickedByTypeInUnitOrder) {
    struct Case {
        std::vector<FakeUnitSpec> units;
        std::vector<int> picked;  // unit positions of Ia, Ib, Ic, U; empty: refused
        const char* text;
    } cases[] = {
        {{{2, 1}, {2, 1}, {2, 1}, {1, 3}}, {0, 1, 2, 3}, nullptr},
        {{{1, 3}, {2, 1}, {2, 1}, {2, 1}}, {1, 2, 3, 0}, nullptr},
        {{{2, 1}, {1, 3}, {2, 1}, {2, 1}}, {0, 2, 3, 1}, nullptr},
        {{{2, 1}, {1, 3}, {1, 3}, {2, 1}, {2, 1}}, {0, 3, 4, 1}, nullptr},                   // second voltage unit ignored
        {{{3, 1}, {2, 1}, {5, 3}, {2, 1}, {2, 1}, {2, 1}, {1, 3}}, {1, 3, 4, 6}, nullptr},   // types 3, 5 and a fourth current unit
        {{{2, 1}, {2, 1}, {1, 3}}, {}, "Калибратор не имеет необходимых модулей."},
        {{{2, 1}, {2, 1}, {2, 1}}, {}, "Калибратор не имеет необходимых модулей."},
        {{{2, 1}, {2, 2}, {2, 1}, {1, 3}}, {}, "Калибратор не имеет необходимых каналов в модулях."},
        {{{2, 1}, {2, 1}, {2, 1}, {1, 2}}, {}, "Калибратор не имеет необходимых каналов в модулях."},
        {{{2, 1}, {2, 1}, {2, 1}, {1, 4}}, {}, "Калибратор не имеет необходимых каналов в модулях."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.picked));
        FakeCalibratorSpec spec{"SG1", "d", "", c.units};
        Driver({spec});
        CreateCalibratorPool(progress, 600000);
        SelectCalibrator((*CalibratorPool)[0], progress, 600000);
        // Fewer than three type-2 units or no type-1 unit gives the first refusal text. A type-2
        // unit with other than one output, or a type-1 unit with other than three, gives the
        // second text instead of being skipped, as the case with {2, 2} second shows.
        if (!c.text) {
            CreatePoverkaCalibrator(SelectedCalibrator);
            ASSERT_TRUE(PoverkaCalibrator);
            const TPoverkaCalibrator& p = *PoverkaCalibrator;
            auto& units = *SelectedCalibrator;
            EXPECT_EQ(p.pUnitIa, units[c.picked[0]]);
            EXPECT_EQ(p.pUnitIb, units[c.picked[1]]);
            EXPECT_EQ(p.pUnitIc, units[c.picked[2]]);
            EXPECT_EQ(p.pUnitU, units[c.picked[3]]);
            // Each current unit gives its output 0; the voltage unit's outputs 0, 1 and 2 become
            // Ua, Ub and Uc.
            EXPECT_EQ(p.Ia, (*units[c.picked[0]])[0]);
            EXPECT_EQ(p.Ib, (*units[c.picked[1]])[0]);
            EXPECT_EQ(p.Ic, (*units[c.picked[2]])[0]);
            EXPECT_EQ(p.Ua, (*units[c.picked[3]])[0]);
            EXPECT_EQ(p.Ub, (*units[c.picked[3]])[1]);
            EXPECT_EQ(p.Uc, (*units[c.picked[3]])[2]);
            EXPECT_EQ(GetVerificationCalibrator() != nullptr, true);
        } else {
            // A refused build sets neither the object nor the global verification calibrator.
            EXPECT_EQ(Message([&] { CreatePoverkaCalibrator(SelectedCalibrator); }), kPrefix + c.text);
            EXPECT_EQ(PoverkaCalibrator, nullptr);
            EXPECT_EQ(GetVerificationCalibrator(), nullptr);
        }
    }
}

TEST_F(PoverkaTest, OutputCountsComeFromTheTreeNotFromTheInfoRecord) {
    Driver();
    CreateCalibratorPool(progress, 600000);
    SelectCalibrator((*CalibratorPool)[0], progress, 600000);
    driver_->onUnitInfo = [](_SG_UnitInfo* p, SG_ResultCode&) {
        p->nSignalOutputsNumber = 7;  // wrong on purpose; the type stays filled by the fake
        return false;
    };
    CreatePoverkaCalibrator(SelectedCalibrator);
    EXPECT_TRUE(PoverkaCalibrator);
}

TEST_F(PoverkaTest, AFailingRebuildDeletesThePreviousOne) {
    Build();
    driver_->FailAlways("GetUnitInfo", 0x0002000A);
    // A rebuild whose unit-info reads always fail throws and leaves no verification calibrator,
    // not even the earlier one.
    EXPECT_THROW(CreatePoverkaCalibrator(SelectedCalibrator), Exception);
    EXPECT_EQ(PoverkaCalibrator, nullptr);
    EXPECT_EQ(GetVerificationCalibrator(), nullptr);
}

TEST_F(PoverkaTest, SteadySignalMakesTheFiftyFourCalls) {
    Build();
    const auto& d = *driver_;
    const uint32_t cal = d.calibrators[0].handle;
    const auto& u = d.calibrators[0].units;
    std::vector<uint32_t> outputs{u[0].outputs[0], u[1].outputs[0], u[2].outputs[0], u[3].outputs[0], u[3].outputs[1], u[3].outputs[2]};
    // Through the measurement run's seam.
    GetVerificationCalibrator()->SignalStart(&testSet.array, 1, false);
    // The 54 calls are: mode off, bank 0 on each of the 4 units, bank 0 opened on each of the 6
    // outputs, 7 setters per output, and mode on.
    std::vector<std::string> expected{"DisableSignalModeMultiple(" + std::to_string(cal) + ")"};
    for (int k = 0; k < 4; ++k) expected.push_back("SetActiveBankMultiple(" + std::to_string(u[k].handle) + ",0)");
    for (uint32_t o : outputs) expected.push_back("SetOpenSignalBank(" + std::to_string(o) + ",0)");
    // Outputs follow the order Ia, Ib, Ic, Ua, Ub, Uc, each with signal 1's channel at the same
    // position and its steady amplitude.
    for (int k = 0; k < 6; ++k) {
        const SignalChannel& c = testSet.array.Signals[1].Channels[k];
        for (auto& s : SetterCalls(outputs[k], c, c.dAmplitude)) expected.push_back(s);
    }
    expected.push_back("EnableSignalModeMultiple(" + std::to_string(cal) + ")");
    EXPECT_EQ(d.calls.size(), 54u);
    EXPECT_EQ(d.calls, expected);
    EXPECT_TRUE(d.CallsOf("SetActiveSignalBank").empty());  // never the per-output namesake
}

TEST_F(PoverkaTest, DipSignalWritesBankOneWithTheDipAmplitudesAndLeavesItOpen) {
    Build();
    const auto& d = *driver_;
    const auto& u = d.calibrators[0].units;
    std::vector<uint32_t> outputs{u[0].outputs[0], u[1].outputs[0], u[2].outputs[0], u[3].outputs[0], u[3].outputs[1], u[3].outputs[2]};
    PoverkaCalibrator->SignalStart(&testSet.array, 0, true);
    // A dip adds a second pass of 48 calls: bank 1 opened on the 6 outputs, then 42 setters.
    ASSERT_EQ(d.calls.size(), 54u + 48u);
    std::vector<std::string> bank1;
    for (uint32_t o : outputs) bank1.push_back("SetOpenSignalBank(" + std::to_string(o) + ",1)");
    for (int k = 0; k < 6; ++k) {
        const SignalChannel& c = testSet.array.Signals[0].Channels[k];
        for (auto& s : SetterCalls(outputs[k], c, c.dAmplitudeProvalPerenapr)) bank1.push_back(s);
    }
    // Bank 0 first with the steady amplitudes, then bank 1, then the mode on.
    EXPECT_EQ(std::vector<std::string>(d.calls.begin() + 53, d.calls.begin() + 101), bank1);
    // Calls 0 to 52 are the steady pass (1 + 4 + 6 + 42), so 51 and 52 are its last two setters on
    // Uc. Calls 53 to 100 are bank 1 and call 101 turns the mode on, with no call reopening bank
    // 0.
    EXPECT_EQ(d.calls[52], "SetActiveRange(" + std::to_string(outputs[5]) + ",0)");
    EXPECT_EQ(d.calls[51], "SetAmplitude(" + std::to_string(outputs[5]) + "," + N(testSet.array.Signals[0].Channels.Uc.dAmplitude) + ")");
    EXPECT_EQ(d.calls.back(), "EnableSignalModeMultiple(" + std::to_string(d.calibrators[0].handle) + ")");
}

TEST_F(PoverkaTest, StopSwitchesTheModeOff) {
    Build();
    GetVerificationCalibrator()->SignalStop();
    EXPECT_EQ(driver_->calls, (std::vector<std::string>{"DisableSignalModeMultiple(" + std::to_string(driver_->calibrators[0].handle) + ")"}));
}

TEST_F(PoverkaTest, DipStartsOnTheVoltageUnitWithUaDuration) {
    Build();
    // The other channels get distinct times so a wrong channel would show; only Ua's 150 is used,
    // sent as 15 periods to the voltage unit.
    for (int k = 0; k < 6; ++k) testSet.array.Signals[1].Channels[k].dTimeProvalPerenapr = 10.0 * (k + 1);
    testSet.array.Signals[1].Channels.Ua.dTimeProvalPerenapr = 150;
    GetVerificationCalibrator()->ProvalPerenaprExecute(&testSet.array, 1);
    EXPECT_EQ(driver_->calls, (std::vector<std::string>{"SetBrownoutMultiple(" + std::to_string(driver_->calibrators[0].units[3].handle) + ",15)"}));
}

// The period count is the time divided by 10 with the fraction dropped: 95 gives 9, 9.99 gives 0
// and 655340 gives 65534. -10 is sent as 4294967295, which is -1 taken as a 32-bit value. NaN,
// 1e20 and infinity send nothing and raise the floating-point error instead.
TEST_F(PoverkaTest, BrownoutPeriodCountAndItsSingleCall) {
    const std::string rejected = kPrefix + "::SG_SetBrownoutMultiple(hUnit,nPeriodsNumber)=SG_E_INVALID_PARAM SG_EE_PERIODS_NUMBER";
    struct Case {
        double dTime;
        int64_t sent;  // -1: nothing sent
        bool driverRejects;
    } cases[] = {
        {150, 15, false}, {95, 9, false}, {9.99, 0, true}, {655340, 65534, false}, {655350, 65535, true},
        {-10, 0xFFFFFFFF, true}, {std::numeric_limits<double>::quiet_NaN(), -1, false}, {1e20, -1, false},
        {std::numeric_limits<double>::infinity(), -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dTime);
        Build();
        TUnit* u = PoverkaCalibrator->pUnitU;
        // The driver accepts 1 .. 0xFFFE periods.
        if (c.driverRejects) driver_->Fail("SetBrownoutMultiple", {0x00040009});
        const std::string text = Message([&] { u->SetBrownout(c.dTime); });
        if (c.sent < 0) {
            EXPECT_EQ(text, "Invalid floating point operation");
            EXPECT_TRUE(driver_->calls.empty());
            continue;
        }
        EXPECT_EQ(driver_->calls, (std::vector<std::string>{"SetBrownoutMultiple(" + std::to_string(u->hUnit) + "," + std::to_string(c.sent) + ")"}));
        // Message gives "(no exception)" when nothing is thrown.
        EXPECT_EQ(text, c.driverRejects ? rejected : "(no exception)");
    }
    // Not retried: not even the blank-bridge word passes.
    Build();
    // The word the retry wrapper treats as success still fails here, after one call and with no
    // pause.
    driver_->Fail("SetBrownoutMultiple", {0x000F0006});
    EXPECT_EQ(Message([&] { PoverkaCalibrator->pUnitU->SetBrownout(100); }),
              kPrefix + "::SG_SetBrownoutMultiple(hUnit,nPeriodsNumber)=SG_E_FTDI SG_EE_DEVICE_IS_BUSY");
    EXPECT_EQ(driver_->calls.size(), 1u);
    EXPECT_TRUE(timing_.timing.sleeps.empty());
}

TEST_F(PoverkaTest, SetterCallTextsOnFailure) {
    struct Case {
        const char* function;
        const char* text;
    } cases[] = {
        {"DisableSignalModeMultiple", "::SG_DisableSignalModeMultiple(hCalibrator)"},
        {"SetActiveBankMultiple", "::SG_SetActiveBankMultiple(hUnit,nBankIndex)"},
        {"SetOpenSignalBank", "::SG_SetOpenSignalBank(hSignalOutput,nBankIndex)"},
        {"SetSignalType", "::SG_SetSignalType(hSignalOutput,nSignalType)"},
        {"SetFrequency", "::SG_SetFrequency(hSignalOutput,dFrequency)"},
        {"SetPhaseAngle", "::SG_SetPhaseAngle(hSignalOutput,dPhaseAngle)"},
        {"SetDutyFactor", "::SG_SetDutyFactor(hSignalOutput,dDutyFactor)"},
        {"SetOffset", "::SG_SetOffset(hSignalOutput,dOffset)"},
        {"SetAmplitude", "::SG_SetAmplitude(hSignalOutput,dAmplitude)"},
        {"SetActiveRange", "::SG_SetActiveRange(hSignalOutput,nRangeIndex)"},
        {"EnableSignalModeMultiple", "::SG_EnableSignalModeMultiple(hCalibrator)"},
    };
    // Each call of the start sequence goes through the retry wrapper, so a function that always
    // fails throws the exhaustion text with that function's own call text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        Build();
        driver_->FailAlways(c.function, 0x0002000A);  // e.g. the calibrator was unplugged
        EXPECT_EQ(Message([&] { PoverkaCalibrator->SignalStart(&testSet.array, 0, false); }),
                  kPrefix + "Исчерпаны попытки вызова функции драйвера:\n" + c.text + "=SG_E_INVALID_ARG SG_EE_HANDLE");
    }
}

TEST_F(PoverkaTest, TraceOfTheSignalBank) {
    TraceCapture trace;
    Build();
    // Build's own trace lines are dropped so the list starts with the signal-bank trace.
    trace.lines.clear();
    PoverkaCalibrator->SetSignalBank(&testSet.array, 0, true);
    const auto& ua = testSet.array.Signals[0].Channels.Ua;
    std::vector<std::string> lines;
    // Leading spaces are stripped so the check does not depend on the log's nesting depth.
    for (auto& l : trace.lines) lines.push_back(l.substr(l.find_first_not_of(' ')));
    ASSERT_GE(lines.size(), 2u + 6u * 5u);
    EXPECT_EQ(lines[0], "func TCalibrator::SignalStart(){");
    EXPECT_EQ(lines[1], "Test_Set");
    EXPECT_EQ(lines[2], "Ia=");
    // Each channel takes five lines, its name and four values, so Ua, the fourth channel, starts
    // at 2 + 3 * 5 = 17. With the dip flag set, the dip amplitude is traced.
    EXPECT_EQ(lines[2 + 3 * 5], "Ua=");
    EXPECT_EQ(lines[2 + 3 * 5 + 1], "dFrequency=" + FormatRegional(ua.dFrequency));
    EXPECT_EQ(lines[2 + 3 * 5 + 4], "dAmplitudeProvalPerenapr=" + FormatRegional(ua.dAmplitudeProvalPerenapr));
}
