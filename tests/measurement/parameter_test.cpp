/*
 * Tests the three parameter kinds (absolute, absolute angle and relative) on single MeasurePoint
 * values: how each computes the error Pogreshnost from the nominal and measured value, when a
 * point is judged out of tolerance, how its cell text is built, and how points load from and save
 * to settings sections. A parameter constructed with a MeasurePointArray registers with it;
 * ResizeSignals sets the signal count, and ResizePoints then sizes the parameter's points to
 * match. Failing arithmetic raises Exception and leaves the point as it was, and each computation
 * writes trace lines while a log is open.
 */
#include <cfloat>

#include <gtest/gtest.h>

#include "platform/exception.h"
#include "testutil.h"
#include "wizard/measurement/measurearray.h"
#include "wizard/measurement/parameter.h"

namespace {

// Only the nominal, the value and the round factor are set; the tolerance, error and IsError keep
// their defaults.
MeasurePoint<double> Point(double nominal, double value, double factor) {
    MeasurePoint<double> p;
    p.NominalValue = nominal;
    p.Value = value;
    p.RoundFactor = factor;
    return p;
}

TEST(MeasurePointTest, ANewPointIsZeroWithFactor1000) {
    MeasurePoint<double> p;
    EXPECT_EQ(p.NominalValue, 0);
    EXPECT_EQ(p.NominalPogreshnost, 0);
    EXPECT_EQ(p.Value, 0);
    EXPECT_EQ(p.Pogreshnost, 0);
    EXPECT_FALSE(p.IsError);
    EXPECT_EQ(p.RoundFactor, 1000);
}

// One parameter of each kind.
struct Kinds {
    // A null array means these parameters are registered with no set, which is enough for
    // computations on a single point.
    AbsoluteParameter abs{nullptr, "F_usr_1", "F", ""};
    AbsoluteParameterAngle angle{nullptr, "Ph_UU_usr_A", "φU ab", ""};
    RelativeParameter rel{nullptr, "U_A", "U a", ""};
};

TEST(ParameterKinds, ErrorsOfTheThreeKinds) {
    // Absolute errors round the difference with the point's factor: 50.26 - 50 to tenths is 0.3,
    // and -0.0004 to thousandths is -0.0. Angle errors fold the difference back by 360 (359.9
    // gives -0.1, -190 gives 170), but 180 and -180 are kept as they are.
    Kinds k;
    auto& [abs, angle, rel] = k;
    struct Case {
        ParameterIface* kind;
        double factor, nominal, value, expected;
    } cases[] = {
        {&abs, 10, 50, 50.26, 0.3},
        {&abs, 1000, 50, 49.9996, -0.0},
        {&angle, 1000, 0, 359.9, -0.1},
        {&angle, 1000, 0, 180, 180},
        {&angle, 1000, 0, -180, -180},
        {&angle, 1000, 0, -190, 170},
        {&angle, 1000, 120, 240.05, 120.05},
        {&rel, 1000, 220, 220.5, 0.227},
        {&rel, 7, 220, 220.5, 0.227},  // the point's factor plays no part
        {&rel, 1000, 57.735, 57.8, 0.113},
    };
    // Relative errors come out with three decimals whatever the point's factor, for example 0.5 /
    // 220 * 100 = 0.2273 gives 0.227.
    for (const Case& c : cases) {
        MeasurePoint<double> p = Point(c.nominal, c.value, c.factor);
        c.kind->CalculatePogreshnost(p);
        EXPECT_EQ(p.Pogreshnost, c.expected) << c.kind->GetName() << " " << c.value;
    }
}

// A zero nominal divides by zero, or makes 0/0 when the value is 0 too. Each case raises its own
// message and leaves the preset error 4.5 and IsError untouched.
TEST(ParameterKinds, RelativeErrorOfANominalOfZeroRaisesAndChangesNothing) {
    RelativeParameter rel(nullptr, "U_A", "U a", "");
    struct Case {
        double value;
        const char* text;
    } cases[] = {{220, "Floating point division by zero"}, {0, "Invalid floating point operation"}};
    for (const Case& c : cases) {
        MeasurePoint<double> p = Point(0, c.value, 1000);
        p.Pogreshnost = 4.5;
        p.IsError = true;
        try {
            rel.CalculatePogreshnost(p);
            ADD_FAILURE() << "no exception for " << c.value;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, c.text);
        }
        EXPECT_EQ(p.Pogreshnost, 4.5);
        EXPECT_TRUE(p.IsError);
    }
}

// An error whose arithmetic leaves the double range raises the overflow and changes nothing. The
// arithmetic is that of extended precision: an intermediate value beyond the double range is no
// overflow, only a value stored as a double is.
TEST(ParameterKinds, AnErrorBeyondTheDoubleRangeIsAnOverflowAndChangesNothing) {
    Kinds k;
    auto& [abs, angle, rel] = k;
    struct Case {
        ParameterIface* kind;
        double factor, nominal, value;
    } cases[] = {
        {&rel, 1000, 1e-310, 1},       // the quotient
        {&rel, 1000, 1e-310, -1},
        {&rel, 1000, 1e-306, 1},       // 1e308 %: the rounding's product
        {&abs, 1000, -1e308, 1e308},   // the difference
        {&abs, 1000, 0, 1e308},        // the rounding's product
        {&abs, 1, -DBL_MAX, DBL_MAX},
        {&angle, 1000, 0, 1e308},
        {&angle, 1, 1e308, -1e308},
    };
    // The point starts with an error of 4.5 and IsError set, so any write made before the throw
    // would show.
    for (const Case& c : cases) {
        MeasurePoint<double> p = Point(c.nominal, c.value, c.factor);
        p.Pogreshnost = 4.5;
        p.IsError = true;
        try {
            c.kind->CalculatePogreshnost(p);
            ADD_FAILURE() << "no overflow for " << c.kind->GetName() << " " << c.nominal << " " << c.value;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "Floating point overflow");
        }
        EXPECT_EQ(p.Pogreshnost, 4.5);
        EXPECT_TRUE(p.IsError);
    }
    // A difference beyond the double range whose quotient is within it: -200 %.
    MeasurePoint<double> p = Point(-1.5e308, 1.5e308, 1000);
    rel.CalculatePogreshnost(p);
    // (1.5e308 - -1.5e308) / -1.5e308 * 100 = 3e308 / -1.5e308 * 100 = -200.
    EXPECT_EQ(p.Pogreshnost, -200);
}

// The absolute error is rounded with the point's factor, so a factor of 0 raises, and the error
// keeps its default 0.
TEST(ParameterKinds, AbsoluteErrorWithAFactorOfZeroRaises) {
    AbsoluteParameter abs(nullptr, "F_usr_1", "F", "");
    MeasurePoint<double> p = Point(50, 50.1, 0);
    EXPECT_THROW(abs.CalculatePogreshnost(p), Exception);
    EXPECT_EQ(p.Pogreshnost, 0);
}

// IsError is set only when the error's magnitude is strictly above NominalPogreshnost. An error
// equal to the tolerance passes, and any nonzero error fails a tolerance of 0.
TEST(ParameterKinds, VerdictIsStrict) {
    MeasurePointArray a("T", nullptr);
    AbsoluteParameter p(&a, "X", "X", "");
    a.ResizeSignals(1);
    p.ResizePoints(a);
    struct Case {
        double value, tolerance;
        bool error;
    } cases[] = {{0.2, 0.2, false}, {0.2001, 0.2, true}, {-0.2001, 0.2, true}, {-0.2, 0.2, false},
                 {0.001, 0, true},  {-0.001, 0, true},   {0, 0, false}};
    for (const Case& c : cases) {
        MeasurePoint<double>& pt = p.Points()[0];
        // A factor of 10000 keeps four decimals, so 0.2001 survives the rounding. With a nominal
        // of 0, the error equals the value.
        pt = Point(0, c.value, 10000);
        pt.NominalPogreshnost = c.tolerance;
        p.EvaluatePoint(a, 0);
        EXPECT_EQ(pt.IsError, c.error) << c.value << " against " << c.tolerance;
    }
}

// PogreshnostText appends /value/error to the string it is given, and the relative kind adds a
// percent sign. For a point factor of 1000 the relative kind's GetRoundFactor gives 100, while the
// absolute kinds return the point's own factor.
TEST(ParameterKinds, PointTexts) {
    AbsoluteParameter abs(nullptr, "F_usr_1", "F", "");
    AbsoluteParameterAngle angle(nullptr, "Ph", "φ", "");
    RelativeParameter rel(nullptr, "U_A", "U a", "");
    MeasurePoint<double> p = Point(57.735, 57.8, 1000);
    p.Pogreshnost = 0.113;
    std::string t = "x";
    rel.PogreshnostText(p, t);
    EXPECT_EQ(t, "x/57.8/0.113%");
    t.clear();
    abs.PogreshnostText(p, t);
    EXPECT_EQ(t, "/57.8/0.113");
    t.clear();
    angle.PogreshnostText(p, t);
    EXPECT_EQ(t, "/57.8/0.113");
    EXPECT_EQ(rel.GetRoundFactor(p), 100);
    p.RoundFactor = 10;
    EXPECT_EQ(abs.GetRoundFactor(p), 10);
    EXPECT_EQ(angle.GetRoundFactor(p), 10);
}

// With primary set, the stored tolerance is cut to 80 % and rounded to three decimals: 0.5 gives
// 0.4, and 0.018125 gives 0.0145, which becomes 0.015. A comma or a missing key gives 0 in both
// modes.
TEST(ParameterLoad, ReadsItsSectionAndReducesPrimaryTolerances) {
    struct Case {
        const char* prec;  // nullptr: key missing
        double periodic, primary;
    } cases[] = {{"0.5", 0.5, 0.4},          {"0.25", 0.25, 0.2}, {"0.1", 0.1, 0.08},
                 {"0.018125", 0.018125, 0.015},  // 0.014 with a double 0.8
                 {"0,5", 0, 0},              {nullptr, 0, 0}};
    for (const Case& c : cases) {
        // Point 2 reads section U4_3. U4_1 holds different values, so reading the wrong section
        // would show.
        std::string text = "[U4_3]\nU_A=220\n";
        if (c.prec) text += std::string("U_A__prec=") + c.prec + "\n";
        text += "[U4_1]\nU_A=1\nU_A__prec=9\n";
        mtest::TempIni f(text);
        for (bool primary : {false, true}) {
            MeasurePointArray a("U4", nullptr);
            RelativeParameter u(&a, "U_A", "U a", "");
            a.ResizeSignals(3);
            u.ResizePoints(a);
            u.LoadPoint(a, 2, f, primary);
            EXPECT_EQ(u.Points()[2].NominalValue, 220);
            EXPECT_EQ(u.Points()[2].NominalPogreshnost, primary ? c.primary : c.periodic)
                << (c.prec ? c.prec : "(missing)") << (primary ? " primary" : " periodic");
            EXPECT_EQ(u.Points()[0].NominalValue, 0);  // only point 2 was loaded
        }
    }
}

TEST(ParameterLoad, SavePointWritesBothKeys) {
    mtest::TempIni f("");
    MeasurePointArray a("U4", nullptr);
    RelativeParameter u(&a, "U_A", "U a", "");
    a.ResizeSignals(2);
    u.ResizePoints(a);
    u.Points()[1].NominalValue = 57.735;
    u.Points()[1].NominalPogreshnost = 0.2;
    // Point 1 is written to U4_2: the array's name followed by the one-based signal number, with
    // both the value key and its __prec key.
    u.SavePoint(a, 1, f.ini());
    EXPECT_EQ(f.ini().ReadString("U4_2", "U_A", ""), "57.735");
    EXPECT_EQ(f.ini().ReadString("U4_2", "U_A__prec", ""), "0.2");
}

// Constructing a parameter with an array registers it in Parameters. Growing keeps the existing
// points and adds fresh ones (value 0, factor 1000), and shrinking drops points from the end.
TEST(ParameterPoints, ResizeAddsFreshPointsAndDropsFromTheEnd) {
    MeasurePointArray a("T", nullptr);
    AbsoluteParameter p(&a, "X", "X", "");
    ASSERT_EQ(a.Parameters, std::vector<ParameterIface*>{&p});
    a.ResizeSignals(2);
    p.ResizePoints(a);
    p.Points()[0].Value = 1;
    p.Points()[1].Value = 2;
    p.Points()[1].RoundFactor = 10;
    a.ResizeSignals(4);
    p.ResizePoints(a);
    ASSERT_EQ(p.Points().size(), 4u);
    EXPECT_EQ(p.Points()[1].RoundFactor, 10);
    EXPECT_EQ(p.Points()[3].RoundFactor, 1000);
    EXPECT_EQ(p.Points()[3].Value, 0);
    a.ResizeSignals(1);
    p.ResizePoints(a);
    ASSERT_EQ(p.Points().size(), 1u);
    EXPECT_EQ(p.Points()[0].Value, 1);
}

// Each computation traces its error as an integer, truncated toward zero and clamped to the 32-bit
// range. The angle kind traces its raw difference under the absolute name before the folded one:
// 359.9 gives 359, then -0.1 gives 0.
TEST(ParameterTrace, ErrorsAreTracedTruncatedAndSaturated) {
    AbsoluteParameter abs(nullptr, "X", "X", "");
    AbsoluteParameterAngle angle(nullptr, "Y", "Y", "");
    RelativeParameter rel(nullptr, "Z", "Z", "");
    {
        mtest::TraceLines trace;
        MeasurePoint<double> p = Point(50, 49.3, 10);
        abs.CalculatePogreshnost(p);
        p = Point(0, 359.9, 1000);
        angle.CalculatePogreshnost(p);
        p = Point(1, 1e12, 1);
        abs.CalculatePogreshnost(p);
        p = Point(1, -1e12, 1);
        abs.CalculatePogreshnost(p);
        p = Point(1e-9, 1, 1);
        rel.CalculatePogreshnost(p);
        // 1e12 - 1 and -1e12 - 1 are clamped to 2147483647 and -2147483648; (1 - 1e-9) / 1e-9 *
        // 100, about 1e11, is clamped as well.
        EXPECT_EQ(trace.lines, (std::vector<std::string>{
                                   "TAbsoluteParameter::CalculatePogreshnost=0",
                                   "TAbsoluteParameter::CalculatePogreshnost=359",
                                   "TAbsoluteParameterAngle::CalculatePogreshnost=0",
                                   "TAbsoluteParameter::CalculatePogreshnost=2147483647",
                                   "TAbsoluteParameter::CalculatePogreshnost=-2147483648",
                                   "TRelativeParameter::CalculatePogreshnost=2147483647",
                               }));
    }
    // The log opened by TraceLines is gone once its scope ends.
    ASSERT_EQ(Log, nullptr);
    MeasurePoint<double> p = Point(50, 49.3, 10);
    abs.CalculatePogreshnost(p);  // no log: nothing is written, nothing fails
    EXPECT_EQ(p.Pogreshnost, -0.7);
}

}  // namespace
