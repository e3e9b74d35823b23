// Signal-output objects over the simulated calibrator: defaults, setters and their status bits,
// phase reduction, period and frequency, banks, the information record, Assign, the ranges from
// the unit's calibration points and the output data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "driver/objwords.h"
#include "driver/signalmath.h"
#include "driverfixture.h"
#include "wordof.h"

namespace {

// Fixture over a ready calibrator: its children cast to units (a non-unit child becomes a null
// entry), the fourth child taken as the voltage unit, and that unit's outputs shared with every
// test so changes persist within one test.
class Outputs : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        h_ = OpenReady();
        for (const sgx::ObjPtr& u : CalibratorObject(h_)->GetChildren())
            units_.push_back(std::dynamic_pointer_cast<sgx::ObjUnit>(u));
        // at(3) throws when the calibrator has fewer than four children, failing SetUp before any
        // test body runs.
        voltage_ = units_.at(3);
        outs_ = voltage_->GetSignalOutputs();
    }
    SG_Handle h_ = 0;
    std::vector<std::shared_ptr<sgx::ObjUnit>> units_;
    std::shared_ptr<sgx::ObjUnit> voltage_;
    std::vector<std::shared_ptr<sgx::ObjSignalOutput>> outs_;
};

// Output 1 is untouched by SetUp, so these are the creation defaults; two banks and 1024 samples
// per bank.
TEST_F(Outputs, NewOutputDefaults) {
    const auto& o = outs_.at(1);
    EXPECT_EQ(o->GetSignalType(), 1u);
    EXPECT_EQ(o->GetFrequency(*voltage_), 50.0);
    EXPECT_EQ(o->GetPhaseAngle(), 0.0);
    EXPECT_EQ(o->GetDutyFactor(), 0.5);
    EXPECT_EQ(o->GetOffset(), 0.0);
    EXPECT_EQ(o->GetAmplitude(), 220.0);
    EXPECT_EQ(o->GetEffectiveVoltage(), 1u);
    EXPECT_EQ(o->GetReverseMode(), 0u);
    // 80 doubles are 40 harmonic amplitudes then 40 phases; prefilled with 9.0 so a getter that
    // writes nothing fails.
    double h[80];
    std::fill(std::begin(h), std::end(h), 9.0);
    o->GetHarmonicParameters(h);
    for (double v : h) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(o->GetActiveRange(), 0u);
    EXPECT_EQ(o->GetActiveBank(), 0u);
    EXPECT_EQ(o->GetOpenBank(), 0u);
    EXPECT_EQ(o->GetBanksNumber(), 2u);
    EXPECT_EQ(o->GetSamplesNumber(), 1024u);
}

TEST_F(Outputs, SettersClearDataRamAtOnce) {
    const auto& o = outs_.at(0);
    using Setter = std::function<void()>;
    const double harmonics[80] = {};
    const Setter setters[] = {[&] { o->SetAmplitude(1); },      [&] { o->SetOffset(1); },
                              [&] { o->SetDutyFactor(0.3); },   [&] { o->SetSignalType(3); },
                              [&] { o->SetReverseMode(1); },    [&] { o->SetEffectiveVoltage(0); },
                              [&] { o->SetHarmonicParameters(harmonics); },
                              [&] { o->SetPeriod(*voltage_, 0.02); }};
    // Each setter is checked alone: the data bit is set again before it, and it must clear the bit
    // itself rather than post work to the monitor.
    for (const Setter& set : setters) {
        o->UpdateStatus(SG_SB_DATA_RAM, 1);
        set();
        EXPECT_FALSE(o->TestStatus(SG_SB_DATA_RAM));  // by the setter itself, nothing left to the monitor
        EXPECT_FALSE(sgx::MonitorHasPending(o->GetHandle()));
    }
}

TEST_F(Outputs, PhaseAngles) {
    const auto& o = outs_.at(2);
    struct Case {
        double in, out;
    } cases[] = {{360, 360}, {720, 360}, {725, 5}, {-1, 359}, {-360, 0}};
    for (const Case& c : cases) {
        o->SetPhaseAngle(c.in);
        EXPECT_EQ(o->GetPhaseAngle(), c.out) << c.in;
    }
    o->SetPhaseAngle(30);
    // NaN and infinity are refused with word 0x00000009 and leave the previous 30 degrees in
    // place.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(WordOf([&] { o->SetPhaseAngle(bad); }), 0x00000009u);
        EXPECT_EQ(o->GetPhaseAngle(), 30.0);
    }
    o->SetPhaseAngle(std::ldexp(1.0, 62));  // returns: no whole-turn loop
    EXPECT_LE(o->GetPhaseAngle(), 360.0);
}

TEST_F(Outputs, PeriodAndFrequency) {
    const auto& o = outs_.at(0);
    // A zero period reads back as zero frequency and zero period rather than dividing by zero.
    o->SetPeriod(*voltage_, 0.0);
    EXPECT_EQ(o->GetFrequency(*voltage_), 0.0);
    EXPECT_EQ(o->GetPeriod(*voltage_), 0.0);
    o->SetPeriod(*voltage_, 0.02);
    EXPECT_EQ(voltage_->GetFrequency(), 50.0);
    // The frequency is the unit's, shared by all its outputs, but only the calling output's two
    // banks record it; output 1's bank 0 keeps 50.
    o->SetFrequency(*voltage_, 60.0);
    EXPECT_EQ(voltage_->GetFrequency(), 60.0);  // the unit's common frequency
    EXPECT_EQ(outs_[1]->GetFrequency(*voltage_), 60.0);
    EXPECT_EQ(o->GetBank(0).frequency, 60.0);
    EXPECT_EQ(o->GetBank(1).frequency, 60.0);
    EXPECT_EQ(outs_[1]->GetBank(0).frequency, 50.0);  // another output's banks keep theirs
}

TEST_F(Outputs, SelectorsRefuseIndexesOutOfRange) {
    const auto& o = outs_.at(0);
    // Three ranges (0..2) and two banks (0..1): out-of-range selectors return 0x0003000A and keep
    // the old value, while the range-code getter answers 0x00000009 instead.
    o->SetActiveRange(2);
    EXPECT_EQ(WordOf([&] { o->SetActiveRange(3); }), 0x0003000Au);
    EXPECT_EQ(o->GetActiveRange(), 2u);
    EXPECT_EQ(WordOf([&] { o->SetOpenBank(2); }), 0x0003000Au);
    EXPECT_EQ(WordOf([&] { o->SetActiveBank(2); }), 0x0003000Au);
    EXPECT_EQ(o->GetOpenBank(), 0u);
    EXPECT_EQ(WordOf([&] { o->GetRangeCode(3); }), 0x00000009u);
    EXPECT_EQ(o->GetRangeCode(2), 0xB0u);
}

TEST_F(Outputs, OpenBankIsWhatSettersAddress) {
    const auto& o = outs_.at(0);
    // Setters address the open bank, not the active one: bank 1 gets 42 while bank 0 keeps 220 and
    // bank 0 stays active.
    o->SetOpenBank(1);
    o->SetAmplitude(42.0);
    o->SetPhaseAngle(15.0);
    EXPECT_EQ(o->GetBank(1).amplitude, 42.0);
    EXPECT_EQ(o->GetBank(0).amplitude, 220.0);
    EXPECT_EQ(o->GetActiveBank(), 0u);
    EXPECT_EQ(o->GetPhaseAngle(), 15.0);
}

TEST_F(Outputs, InfoReordersTheUnitsValues) {
    _SG_SignalOutputInfo info;
    // Filled with 0xAB so any field the call leaves unset shows; a single exchange with unit 5
    // must be logged.
    std::memset(&info, 0xAB, sizeof info);
    sim_->ClearLog();
    outs_.at(2)->GetInfo(*voltage_, &info);
    EXPECT_EQ(Steps(), (std::vector<std::string>{"u5 0D"}));
    EXPECT_EQ(info.nIndex, 2u);
    EXPECT_EQ(info.nRangesNumber, 3u);
    EXPECT_EQ(info.nBanksNumber, 2u);
    EXPECT_EQ(info.nHarmonicsNumber, 40u);
    EXPECT_EQ(info.nSamplesNumber, 1024u);
    EXPECT_EQ(info.nReserved, 0u);
    // The simulator's values are 100.505 + 2 k.
    const double* d = &info.dParam0;
    // Each expected value is computed in float, then widened, so the comparison is exact: d[0]
    // comes from simulator value 4, i.e. 100.505f + 8.0f.
    const int from[12] = {4, 5, 6, 7, 0, 1, 2, 3, 8, 9, 10, 11};
    for (int k = 0; k < 12; ++k) EXPECT_EQ(d[k], static_cast<double>(100.505f + 2.0f * from[k])) << k;
}

TEST_F(Outputs, RangesFromTheCalibrationPoints) {
    _SG_RangeInfo r;
    std::memset(&r, 0xAB, sizeof r);
    outs_.at(0)->GetRangeInfo(1, &r);
    EXPECT_EQ(r.nRangeCode, 0xA0u);
    EXPECT_EQ(r.nPointsNumber, 5u);
    EXPECT_NEAR(r.dValueHigh, 300.0, 1e-6);
    EXPECT_NEAR(r.dValueLow, -300.0, 1e-6);
    for (uint8_t b : r.aReserved) EXPECT_EQ(b, 0);
    // Range 3 does not exist; the range-info call refuses it with 0x00030009. Fifteen points are
    // three ranges of five.
    EXPECT_EQ(WordOf([&] { outs_.at(0)->GetRangeInfo(3, &r); }), 0x00030009u);
    EXPECT_EQ(outs_.at(0)->GetCalibrationPoints().size(), 15u);
    // 5 A exceeds the first range of unit 0's output, so SelectRange picks range 1.
    EXPECT_EQ(units_.at(0)->GetSignalOutputs().at(0)->SelectRange(5.0), 1u);  // +-1, +-10, +-50 A
}

TEST_F(Outputs, AssignTakesTheSourcesOpenBankHarmonicsAndSelectors) {
    const auto& src = outs_.at(0);
    const auto& dst = outs_.at(1);
    double h[80] = {};
    h[0] = 3.0;
    h[40] = 30.0;
    src->SetOpenBank(1);
    src->SetHarmonicParameters(h);
    src->SetActiveRange(2);
    dst->SetAmplitude(11.0);
    dst->UpdateStatus(SG_SB_DATA_RAM, 1);
    // Assign writes the source's open-bank harmonics into the destination's previous open bank
    // (0), then takes the source's open bank and active range; the amplitude of 11 is not copied,
    // and the data bit is cleared.
    dst->Assign(*src);
    EXPECT_EQ(dst->GetBank(0).harmonicAmplitudes[0], 3.0);  // into its previous open bank
    EXPECT_EQ(dst->GetBank(0).harmonicPhases[0], 30.0);
    EXPECT_EQ(dst->GetBank(1).harmonicAmplitudes[0], 0.0);
    EXPECT_EQ(dst->GetOpenBank(), 1u);
    EXPECT_EQ(dst->GetActiveRange(), 2u);
    EXPECT_EQ(dst->GetBank(0).amplitude, 11.0);
    EXPECT_FALSE(dst->TestStatus(SG_SB_DATA_RAM));
    // To itself: nothing changes but the data bit.
    const sgx::SignalBank before = src->GetBank(1);
    src->Assign(*src);
    EXPECT_EQ(src->GetBank(1).harmonicAmplitudes, before.harmonicAmplitudes);
    EXPECT_EQ(src->GetOpenBank(), 1u);
}

TEST_F(Outputs, OutputDataFromThePhaseOn) {
    const auto o = units_.at(0)->GetSignalOutputs().at(0);
    o->SetSignalType(7);  // rising sawtooth: sample i is i * A / (N D)
    o->SetAmplitude(0.5);
    // 90 degrees starts at sample 256 of 1024; with default duty 0.5, N D is 512, so data[0] is
    // 256 * 0.5 / 512 = 0.25.
    o->SetPhaseAngle(90);
    std::vector<double> data(1024);
    uint32_t n = 0;
    o->GetOutputData(data.data(), 1024, &n);
    EXPECT_EQ(n, 1024u);
    EXPECT_EQ(data[0], 256.0 * (0.5 / 512.0));
    // The count written is capped by the buffer size: asking for 3 gives 3.
    o->GetOutputData(data.data(), 3, &n);
    EXPECT_EQ(n, 3u);
    std::vector<uint32_t> codes(2000, 7);
    // DAC codes are written for the 1024 samples only, so codes[1024] keeps its 7.
    o->GetOutputDataDac(codes.data(), 2000, &n);
    EXPECT_EQ(n, 1024u);
    EXPECT_EQ(codes[0], 32768u);  // sample 0 (not shifted): 0.0 in -1..+1
    EXPECT_EQ(codes[1024], 7u);
    o->SetAmplitude(99.0);  // beyond every range of a current output
    o->SetSignalType(3);
    // With amplitude 99, type 3 refuses DAC codes with 0x00000009; type 13 is refused by
    // GetOutputData itself with 0x0003000A.
    EXPECT_EQ(WordOf([&] { o->GetOutputDataDac(codes.data(), 4, &n); }), 0x00000009u);
    o->SetSignalType(13);
    EXPECT_EQ(WordOf([&] { o->GetOutputData(data.data(), 4, &n); }), 0x0003000Au);
}

TEST_F(Outputs, PointInputsFillTheOpenBank) {
    const auto& o = outs_.at(0);
    o->SetSignalType(12);
    const uint32_t points[] = {256, 768};
    const double values[] = {0.0, 100.0};
    o->UpdateStatus(SG_SB_DATA_RAM, 1);
    // The line through (256, 0) and (768, 100) rises 100/512 per sample, so sample 0 is -50 and
    // sample 512 is 50.
    o->ApproximateLinear(points, values, 2);
    EXPECT_FALSE(o->TestStatus(SG_SB_DATA_RAM));
    sgx::SignalBank b = o->GetBank(0);
    ASSERT_EQ(b.samples.size(), 1024u);
    EXPECT_EQ(b.samples[0], -50.0);
    EXPECT_EQ(b.samples[512], 50.0);
    // At 50 Hz a period of 0.02 s spans 1024 samples, so 0.005 s is sample 256 and 0.015 s is
    // sample 768.
    const double times[] = {0.005, 0.015};  // at 50 Hz: samples 256 and 768
    o->ApproximateByTime(*voltage_, times, values, 2);
    EXPECT_EQ(o->GetBank(0).samples, b.samples);
    o->SetFrequency(*voltage_, 0.0);
    // With zero frequency no time maps to a sample (0x00090009); zero points are refused
    // (0x00030009); neither touches the bank.
    EXPECT_EQ(WordOf([&] { o->ApproximateByTime(*voltage_, times, values, 2); }), 0x00090009u);
    EXPECT_EQ(WordOf([&] { o->ApproximateStep(points, values, 0); }), 0x00030009u);
    EXPECT_EQ(o->GetBank(0).samples, b.samples);
}

}  // namespace
