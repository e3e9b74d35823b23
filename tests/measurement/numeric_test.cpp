/*
 * Tests the numeric helpers of the measurement code: RoundToFactor, which rounds x to steps of 1/n
 * with halves away from zero, the strict comparison IsGreater, AbsValue, and the
 * locale-independent parsing and printing of settings numbers. Faults are reported as Exception
 * objects whose Message names the floating point fault, and each failing case checks that text.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "platform/exception.h"
#include "testutil.h"
#include "wizard/measurement/numeric.h"

namespace {

// One rounding case: RoundToFactor(x, n) must equal expected exactly.
struct RoundCase {
    double x;
    uint32_t n;
    double expected;
};

TEST(RoundToFactor, RoundsHalvesAwayFromZeroInExtendedPrecision) {
    // For example, 2.0005 * 1000 = 2000.5, which rounds away from zero to 2001 and gives 2.001.
    // The double 50.26 - 50 is slightly below 0.26, and 2.6 + 0.5 floors to 3, giving 0.3.
    const RoundCase cases[] = {
        {2.0005, 1000, 2.001},
        {-2.0005, 1000, -2.001},
        {0.1234, 100, 0.12},
        {0.0005, 1000, 0.001},
        {-0.0005, 1000, -0.001},
        {-0.0004, 1000, 0.0},
        {0.0045, 1000, 0.005},                      // a floor in long double would give 0.004
        {std::nextafter(0.005, 0.0), 100, 0.0},     // plain double arithmetic would give 0.01
        {50.26 - 50, 10, 0.3},
    };
    // The comparison is exact, so the result must be the very double of the decimal shown and not
    // merely close to it.
    for (const RoundCase& c : cases) EXPECT_EQ(RoundToFactor(c.x, c.n), c.expected) << c.x << " / " << c.n;
}

// A factor of 0 must raise the invalid operation exception rather than return a value.
TEST(RoundToFactor, AFactorOfZeroIsAnInvalidOperation) {
    try {
        RoundToFactor(1.5, 0);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Invalid floating point operation");
    }
}

// N * |x| + 0.5 is stored to a double before the floor: beyond the double range that store
// overflows; an infinite x is no overflow.
TEST(RoundToFactor, AProductBeyondTheDoubleRangeIsAnOverflow) {
    // 1e308 * 1000 and DBL_MAX * 2 exceed DBL_MAX (about 1.8e308). DBL_MAX / 999 * 1000 exceeds it
    // by the factor 1000 / 999.
    const RoundCase cases[] = {{1e308, 1000, 0}, {-1e308, 1000, 0}, {DBL_MAX, 2, 0}, {DBL_MAX / 999, 1000, 0}};
    for (const RoundCase& c : cases) {
        try {
            RoundToFactor(c.x, c.n);
            ADD_FAILURE() << "no overflow for " << c.x << " / " << c.n;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "Floating point overflow") << c.x << " / " << c.n;
        }
    }
    // With n of 1 the product stays DBL_MAX, and 1e305 * 1000 = 1e308 is still in range, so these
    // return x unchanged.
    EXPECT_EQ(RoundToFactor(DBL_MAX, 1), DBL_MAX);
    EXPECT_EQ(RoundToFactor(-DBL_MAX, 1), -DBL_MAX);
    EXPECT_EQ(RoundToFactor(1e305, 1000), 1e305);
    EXPECT_EQ(RoundToFactor(HUGE_VAL, 1000), HUGE_VAL);
    EXPECT_EQ(RoundToFactor(-HUGE_VAL, 1000), -HUGE_VAL);
}

// IsGreater is a strict greater-than, and any comparison involving NaN is false.
TEST(Numbers, GreaterIsStrictAndFalseForNan) {
    EXPECT_FALSE(IsGreater(0.2, 0.2));
    EXPECT_TRUE(IsGreater(0.2001, 0.2));
    EXPECT_FALSE(IsGreater(std::nan(""), 0.0));
    EXPECT_FALSE(IsGreater(1.0, std::nan("")));
    EXPECT_EQ(AbsValue(-0.7), 0.7);
}

// Each case checks three things: StrToDouble's flag, the value left in out (0 on rejection,
// overwriting the preset 123), and ParseDouble, which yields the value or 0. Spaces around the
// number and a leading plus sign are accepted; a comma, trailing text, nan, inf and hexadecimal
// are not.
TEST(Numbers, StrToDoubleAcceptsOnlyOneDecimalNumber) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"0.5", true, 0.5},   {" 0.5 ", true, 0.5}, {"+0.5", true, 0.5}, {"1e3", true, 1000},
        {"-2.25", true, -2.25}, {"0.5x", false, 0}, {"0,5", false, 0},   {"0.5 ;c", false, 0},
        {"", false, 0},       {"#", false, 0},      {"nan", false, 0},   {"inf", false, 0},
        {"-inf", false, 0},   {"0x1p3", false, 0},  {"1 2", false, 0},
    };
    for (const Case& c : cases) {
        double out = 123;
        EXPECT_EQ(StrToDouble(std::string(c.text), out), c.ok) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
        EXPECT_EQ(ParseDouble(c.text), c.value) << c.text;
    }
    double out = 1;
    // A null C string is rejected and still sets out to 0.
    EXPECT_FALSE(StrToDouble(static_cast<const char*>(nullptr), out));
    EXPECT_EQ(out, 0.0);
}

TEST(Numbers, SettingsNumbersIgnoreTheProcessLocale) {
    // Qt sets the process locale from the environment; a comma locale must change nothing.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    // Either comma locale will do. If neither exists, the checks run under the current locale and
    // the test is then reported as skipped.
    bool haveComma = std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(FormatDouble(0.5), "0.5");
    EXPECT_EQ(ParseDouble("0.5"), 0.5);
    // Even under a comma locale, 0,5 is rejected and reads as 0.
    EXPECT_EQ(ParseDouble("0,5"), 0.0);
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!haveComma) GTEST_SKIP() << "no comma locale installed; checked under the C locale only";
}

// Six significant digits, with exponent form once the decimal exponent is below -4 or at least 6.
TEST(Numbers, FormatDoubleIsPrintfLg) {
    EXPECT_EQ(FormatDouble(57.8), "57.8");
    EXPECT_EQ(FormatDouble(0.113), "0.113");
    EXPECT_EQ(FormatDouble(127.017059), "127.017");
    EXPECT_EQ(FormatDouble(1e-6), "1e-06");
    EXPECT_EQ(FormatDouble(1234567), "1.23457e+06");
}

TEST(Numbers, IniReadAndWriteDouble) {
    // Section s finds [S], so section names match regardless of case. B (comma), C (trailing
    // text), E (nan) and the missing key read as 0, while D, quoted with spaces, reads as 1.5.
    mtest::TempIni f("[S]\nA=0.25\nB=0,5\nC=220 ;x\nD=\" 1.5 \"\nE=nan\n");
    struct Case {
        const char* key;
        double value;
    } cases[] = {{"A", 0.25}, {"B", 0}, {"C", 0}, {"D", 1.5}, {"E", 0}, {"missing", 0}};
    for (const Case& c : cases) EXPECT_EQ(IniReadDouble(f.ini(), "s", c.key), c.value) << c.key;
    // 0.1 + 0.2 is 0.30000000000000004 as a double, yet the written text must be 0.3.
    IniWriteDouble(f.ini(), "S", "W", 0.1 + 0.2);
    EXPECT_EQ(f.ini().ReadString("S", "W", ""), "0.3");
}

}  // namespace
