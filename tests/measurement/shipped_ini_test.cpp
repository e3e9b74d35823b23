// The shipped settings file: every verification operation's test signals load into their sets for
// primary and periodic verification, and the signals obey the rules the program and the recorder
// impose (numbering, tolerances, calibrator channels, dip timing).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>

#include "platform/inifile.h"
#include "wizard/measurement/numeric.h"
#include "wizard/measurement/paramsets.h"

namespace {

std::string ShippedIniPath() {
    const char* out = std::getenv("TLV_OUT_DIR");
    return std::string(out ? out : ".") + "/TLVerify.INI";
}

class ShippedIni : public ::testing::Test {
protected:
    void SetUp() override {
        std::ifstream probe(ShippedIniPath());
        ASSERT_TRUE(probe.good()) << ShippedIniPath();
        ini = std::make_unique<platform::IniFile>(ShippedIniPath());
    }
    std::unique_ptr<platform::IniFile> ini;
};

// The band is 220 V ±10%: 220 × 0.9 = 198 and 220 × 1.1 = 242. Voltage-set nominals must fall
// inside it, dip levels below it and overvoltage levels above it.
constexpr double kBandLow = 198, kBandHigh = 242, kRecorderNominal = 220;

// The transducer types and the names of their sets.
struct TransducerType {
    uint8_t type;
    const char* name;
};
// Types 1 and 2 share the name IPT300, so both read the same IPT300_* sections. Only the current
// set's IsAbsolute result differs between types: it is expected true for types 1 to 3.
const TransducerType kTypes[] = {{1, "IPT300"}, {2, "IPT300"}, {3, "IPT800"}, {4, "IPT3000"}, {5, "IPT5"}};

// A set's sections are named Name_1 through Name_N, one per loaded signal, and each must hold
// exactly `keys` keys. For example, U4 with 3 signals needs U4_1, U4_2 and U4_3 with 51 keys each.
// A set with no signals fails the ASSERT, which returns from this helper only.
void ExpectCompleteSections(const platform::IniFile& ini, const MeasurePointArray& set, size_t keys) {
    ASSERT_GE(set.Signals.size(), 1u) << set.Name;
    for (size_t k = 1; k <= set.Signals.size(); ++k) {
        const std::string section = set.Name + "_" + std::to_string(k);
        EXPECT_EQ(ini.ReadSection(section).size(), keys) << section;
    }
}

// Numbers unique, at least 1, never the "missing" markers.
void ExpectNumbers(const MeasurePointArray& set, std::set<int>& used) {
    // `used` is passed by reference so callers can check uniqueness across several sets.
    // insert().second is false when the number was already present.
    for (const SignalIface& s : set.Signals) {
        EXPECT_GE(s.Number, 1) << set.Name;
        EXPECT_NE(s.Number, 999) << set.Name;
        EXPECT_TRUE(used.insert(s.Number).second) << set.Name << " repeats number " << s.Number;
    }
}

// Tolerances above 0 and the same for the three phases; in a primary verification at least `minimum`
// (two counts of the recorder's resolution) is left.
template <class Kind>
void ExpectTolerances(const MeasurePointArray& set, Parameter_ABC<Kind>& g, double minimum, bool primary) {
    // Signal i maps to point i of each phase's parameter. With minimum 0 the primary check reduces
    // to a > -1e-12, so only positivity applies. For minimum 0.02 it demands at least 0.016; the
    // 1e-12 absorbs rounding in 0.02 × 0.8.
    for (size_t i = 0; i < set.Signals.size(); ++i) {
        const double a = g.A.Points()[i].NominalPogreshnost;
        EXPECT_GT(a, 0) << set.Name << " " << g.A.GetName() << " point " << i;
        EXPECT_EQ(g.B.Points()[i].NominalPogreshnost, a) << set.Name << " point " << i;
        EXPECT_EQ(g.C.Points()[i].NominalPogreshnost, a) << set.Name << " point " << i;
        if (primary) {
            EXPECT_GE(a, minimum * 0.8 - 1e-12) << set.Name << " " << g.A.GetName() << " point " << i;
        }
    }
}

// Every one of the six channels must share Ua's frequency and have zero offset, with Ua/Ub/Uc at
// 0/240/120 degrees. Channels 3 to 5 carry the voltage amplitude. Passing voltage 0 skips the
// amplitude check, which is how the voltage sets use it.
void ExpectChannelBasics(const MeasurePointArray& set, double voltage) {
    for (const SignalIface& s : set.Signals) {
        const double f = s.Channels.Ua.dFrequency;
        EXPECT_GT(f, 0) << set.Name << " " << s.Number;
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(s.Channels[k].dFrequency, f) << set.Name << " " << s.Number << " channel " << k;
            EXPECT_EQ(s.Channels[k].dOffset, 0) << set.Name << " " << s.Number;
        }
        EXPECT_EQ(s.Channels.Ua.dPhaseAngle, 0) << set.Name;
        EXPECT_EQ(s.Channels.Ub.dPhaseAngle, 240) << set.Name;
        EXPECT_EQ(s.Channels.Uc.dPhaseAngle, 120) << set.Name;
        if (voltage > 0) {
            for (int k = 3; k < 6; ++k) EXPECT_EQ(s.Channels[k].dAmplitude, voltage) << set.Name << " " << s.Number;
        }
    }
}

// Each set is loaded twice from the same file: as a periodic verification (false), then as a
// primary one (true).
TEST_F(ShippedIni, VoltageSets) {
    for (bool primary : {false, true}) {
        Params_U u4("U4", nullptr, *ini, primary);
        Params_U u3("U3", nullptr, *ini, primary);
        std::set<int> numbers;  // U4 and U3 share the report tables
        for (Params_U* u : {&u4, &u3}) {
            ExpectCompleteSections(*ini, *u, 51);
            ExpectNumbers(*u, numbers);
            ExpectChannelBasics(*u, 0);
            // Minimum 0 makes the voltage tolerance check only positivity and phase equality. The
            // phase-to-phase angle tolerance must reach 0.016 in a primary verification.
            ExpectTolerances(*u, u->U, 0, primary);
            ExpectTolerances(*u, u->Ph_UU_usr, 0.02, primary);
            // U3 channels hold phase amplitudes while its nominals are line values, so the factor
            // is √3. For example, a 127.017 amplitude gives 127.017 × 1.73205 ≈ 220.0, which lies
            // inside the band.
            const double wires = u == &u3 ? std::sqrt(3.0) : 1.0;
            for (size_t i = 0; i < u->Signals.size(); ++i) {
                const SignalIface& s = u->Signals[i];
                // The frequency tolerance floor is 0.02 for periodic and 0.016 (80% of that) for
                // primary verification.
                EXPECT_GE(u->F_usr_1.Points()[i].NominalPogreshnost, primary ? 0.016 : 0.02);
                EXPECT_EQ(u->F_usr_1.Points()[i].NominalValue, s.Channels.Ua.dFrequency);
                for (int k = 0; k < 3; ++k) {
                    const double un = u->U[k].Points()[i].NominalValue;
                    EXPECT_NE(un, 0) << u->Name << " " << s.Number;  // a relative error needs a nominal
                    EXPECT_GE(un, kBandLow) << u->Name << " " << s.Number;
                    EXPECT_LE(un, kBandHigh) << u->Name << " " << s.Number;
                    EXPECT_NEAR(s.Channels[3 + k].dAmplitude * wires, un, 1e-5) << u->Name << " " << s.Number;
                    // Channels 0 to 2 must have zero amplitude in the voltage sets, and every
                    // phase-to-phase nominal must be 120.
                    EXPECT_EQ(s.Channels[k].dAmplitude, 0);
                    EXPECT_EQ(u->Ph_UU_usr[k].Points()[i].NominalValue, 120);
                }
            }
        }
    }
}

TEST_F(ShippedIni, DipAndOvervoltageSets) {
    for (bool primary : {false, true}) {
        // The dip and overvoltage sets each keep their own `numbers` set, created inside the loop,
        // so their numbers may coincide with each other's.
        Params_ProvalPerenapr dip("Proval", ProvalValueCaption, ProvalTimeCaption, nullptr, *ini, primary);
        Params_ProvalPerenapr over("Perenapr", PerenaprValueCaption, PerenaprTimeCaption, nullptr, *ini, primary);
        for (Params_ProvalPerenapr* set : {&dip, &over}) {
            const bool isDip = set == &dip;
            std::set<int> numbers;
            ExpectCompleteSections(*ini, *set, 49);
            ExpectNumbers(*set, numbers);
            ExpectChannelBasics(*set, kRecorderNominal);
            // Primary floors come to 0.16 for the dip value, 0.0016 for the overvoltage value and
            // 16 for the time.
            ExpectTolerances(*set, set->Value, isDip ? 0.2 : 0.002, primary);
            ExpectTolerances(*set, set->Time, 20, primary);
            for (size_t i = 0; i < set->Signals.size(); ++i) {
                const SignalIface& s = set->Signals[i];
                const double value = set->Value.A.Points()[i].NominalValue;
                const double time = set->Time.A.Points()[i].NominalValue;
                for (int k = 1; k < 3; ++k) {  // the whole voltage unit switches
                    EXPECT_EQ(set->Value[k].Points()[i].NominalValue, value) << set->Name << " " << s.Number;
                    EXPECT_EQ(set->Time[k].Points()[i].NominalValue, time) << set->Name << " " << s.Number;
                }
                // A dip value is a depth in percent, while an overvoltage value is a ratio. A dip
                // of 30 gives 220 × 0.7 = 154 < 198; an overvoltage of 1.2 gives 264 > 242. The
                // recorder channels 3 to 5 must carry this level.
                const double level = isDip ? kRecorderNominal * (1 - value / 100) : kRecorderNominal * value;
                if (isDip) {
                    EXPECT_LT(level, kBandLow) << s.Number;
                } else {
                    EXPECT_GT(level, kBandHigh) << s.Number;
                }
                for (int k = 3; k < 6; ++k) EXPECT_NEAR(s.Channels[k].dAmplitudeProvalPerenapr, level, 1e-9) << s.Number;
                // The trigger comes at least 20 s into the measured minute; two minutes from 40 s on.
                EXPECT_TRUE(time <= 35000 || (time >= 40000 && time <= 95000)) << set->Name << " " << time;
                EXPECT_LE(time, 163830);
                // Ten times the number of periods of the event.
                const double dTime = s.Channels.Ua.dTimeProvalPerenapr;
                // dTime is time × frequency / 100. For 100 at 50 Hz: 100 × 50 / 100 = 50, giving
                // trunc(5.0) = 5 periods, and 5 × 10 = 50 matches. Any time yielding a fractional
                // period count fails this check.
                EXPECT_EQ(dTime, time * s.Channels.Ua.dFrequency / 100) << set->Name << " " << s.Number;
                const double periods = std::trunc(dTime * 0.1);
                EXPECT_GE(periods, 1);
                EXPECT_LE(periods, 65534);
                EXPECT_EQ(periods * 10, dTime) << "a whole number of periods";
            }
        }
    }
}

// Adds a TransducerType parameter to the ShippedIni fixture, so SetUp's file check and `ini` are
// inherited.
class ShippedIniTypes : public ShippedIni, public ::testing::WithParamInterface<TransducerType> {};

TEST_P(ShippedIniTypes, CurrentAndAngleSets) {
    const TransducerType t = GetParam();
    for (bool primary : {false, true}) {
        {  // the current set of the type
            // The set is named after the type, e.g. IPT800_I. It is returned as a pointer, and its
            // sections must hold 43 keys each.
            auto set = Params_I__Create(std::string(t.name) + "_I", t.type, true, true, true, nullptr, *ini, primary);
            EXPECT_EQ(set->IsAbsolute(), t.type <= 3);
            std::set<int> numbers;
            ExpectCompleteSections(*ini, *set, 43);
            ExpectNumbers(*set, numbers);
            ExpectChannelBasics(*set, kRecorderNominal);
            for (size_t i = 0; i < set->Signals.size(); ++i) {
                const SignalIface& s = set->Signals[i];
                double tolerance = -1;
                for (int k = 0; k < 3; ++k) {
                    // The first three parameters are viewed as Parameter<double, 1>. Their
                    // tolerance at each point must be positive and equal phase A's.
                    auto& p = static_cast<Parameter<double, 1>&>(*set->Parameters[k]);
                    const MeasurePoint<double>& pt = p.Points()[i];
                    EXPECT_GT(pt.NominalValue, 0) << t.name << " " << s.Number;
                    EXPECT_GT(pt.NominalPogreshnost, 0) << t.name << " " << s.Number;
                    if (k == 0) tolerance = pt.NominalPogreshnost;
                    EXPECT_EQ(pt.NominalPogreshnost, tolerance);
                    EXPECT_EQ(s.Channels[k].dAmplitude, s.Channels.Ia.dAmplitude);
                    EXPECT_GT(s.Channels[k].dAmplitude, 0);
                    // A current channel's phase must equal its voltage channel's phase, so the
                    // current sets have no shift between the two.
                    EXPECT_EQ(s.Channels[k].dPhaseAngle, s.Channels[k + 3].dPhaseAngle);
                }
            }

            Params_Ph_UI phi(std::string(t.name) + "_Ph_UI", true, true, true, nullptr, *ini, primary);
            std::set<int> phiNumbers;
            ExpectCompleteSections(*ini, phi, 43);
            ExpectNumbers(phi, phiNumbers);
            ExpectChannelBasics(phi, kRecorderNominal);
            ExpectTolerances(phi, phi.Group, 0.02, primary);
            for (size_t i = 0; i < phi.Signals.size(); ++i) {
                const SignalIface& s = phi.Signals[i];
                for (int k = 0; k < 3; ++k) {
                    const double nominal = phi.Group[k].Points()[i].NominalValue;
                    // The nominal must lie in [0, 360), and the fmod check computes the voltage
                    // phase minus the current phase modulo 360. For voltage 0 and current 330:
                    // fmod(0 − 330 + 360, 360) = 30.
                    EXPECT_GE(nominal, 0);
                    EXPECT_LT(nominal, 360);
                    // φ is the voltage's phase minus the current's.
                    EXPECT_EQ(std::fmod(s.Channels[k + 3].dPhaseAngle - s.Channels[k].dPhaseAngle + 360, 360), nominal)
                        << t.name << " " << s.Number << " phase " << k;
                    EXPECT_GT(s.Channels[k].dAmplitude, 0);
                }
            }
        }
    }
}

// Test names combine number and name, e.g. Type1_IPT300 and Type2_IPT300. The number keeps them
// unique, since two types share a name.
INSTANTIATE_TEST_SUITE_P(EveryTransducerType, ShippedIniTypes, ::testing::ValuesIn(kTypes),
                         [](const ::testing::TestParamInfo<TransducerType>& i) {
                             return "Type" + std::to_string(i.param.type) + "_" + i.param.name;
                         });

// Exact equality: periodic U4 voltage tolerance 0.2 against primary 0.16, and primary frequency
// tolerance 0.016, at every signal of the periodic set.
TEST_F(ShippedIni, PrimaryToleranceIsEightyPercentOfThePeriodicOne) {
    Params_U periodic("U4", nullptr, *ini, false);
    Params_U primary("U4", nullptr, *ini, true);
    for (size_t i = 0; i < periodic.Signals.size(); ++i) {
        EXPECT_EQ(periodic.U.A.Points()[i].NominalPogreshnost, 0.2);
        EXPECT_EQ(primary.U.A.Points()[i].NominalPogreshnost, 0.16);
        EXPECT_EQ(primary.F_usr_1.Points()[i].NominalPogreshnost, 0.016);
    }
}

}  // namespace
