/*
 * Tests the platform's number conversions. FormatLg and ParseLf write and read doubles with a
 * point whatever the process locale is. FormatGeneral and ParseGeneral use the separator given as
 * an argument. ParseInteger reads integers, and TimeSeparatorOfFormat finds the hour-minute
 * separator of a time format. Each test stands alone; the locale test puts LC_NUMERIC back as it
 * found it.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "platform/numbers.h"

using namespace platform;

TEST(Numbers, FormatLgMatchesPrintfWithAPoint) {
    // Six significant digits: 999999.5 rounds to 1000000, whose exponent 6 is not below the
    // precision 6, so it is written as "1e+06".
    struct Case { double v; const char* text; } cases[] = {
        {0, "0"}, {0.5, "0.5"}, {220, "220"}, {-1.25, "-1.25"}, {57.7350269, "57.735"},
        {1e-5, "1e-05"}, {0.0001, "0.0001"}, {123456, "123456"}, {1234567, "1.23457e+06"},
        {1e100, "1e+100"}, {0.1 + 0.2, "0.3"}, {999999.5, "1e+06"},
    };
    for (auto& c : cases) EXPECT_EQ(FormatLg(c.v), c.text) << c.v;
}

TEST(Numbers, FormatLgIgnoresTheProcessLocale) {
    // A null locale only queries the current one, and the returned pointer may be overwritten by
    // the next setlocale call, so it is copied at once.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    // Both locales use a comma as their decimal separator; when neither is installed, the checks
    // are skipped and the test passes.
    if (std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        EXPECT_EQ(FormatLg(0.5), "0.5");
        EXPECT_EQ(ParseLf("0.5").value_or(-1), 0.5);
        // Beyond the range of a double: an overflow is refused, an underflow reads as 0, never
        // as the digits before the point.
        EXPECT_FALSE(ParseLf("1.5e999").has_value());
        EXPECT_EQ(ParseLf("2.5e-400").value_or(-1), 0.0);
    }
    // Restored so that the tests that run after this one see the process locale again.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Numbers, ParseLfAcceptsWhatScanfAcceptsAndNothingElse) {
    struct Case { const char* text; bool ok; double v; } cases[] = {
        {"0.5", true, 0.5}, {" 0.5 ", true, 0.5}, {"+0.5", true, 0.5}, {"-2", true, -2},
        {"1e3", true, 1000}, {".5", true, 0.5}, {"5.", true, 5}, {"\t7\r\n", true, 7},
        {"0.5x", false, 0}, {"0,5", false, 0}, {"0.5 ;c", false, 0}, {"", false, 0},
        {"#", false, 0}, {"nan", false, 0}, {"inf", false, 0}, {"-inf", false, 0},
        {"0x1p3", false, 0}, {"1e999", false, 0}, {"+", false, 0}, {"e5", false, 0},
    };
    for (auto& c : cases) {
        auto r = ParseLf(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << '"' << c.text << '"';
        // The value is compared only when one was both expected and produced; a mismatch in
        // presence was already reported above.
        if (c.ok && r) {
            EXPECT_DOUBLE_EQ(*r, c.v) << c.text;
        }
    }
}

TEST(Numbers, GeneralFormatWithEitherSeparator) {
    // Per these cases, -0.0 loses its sign, 1.0/3 keeps 15 digits, 1e15 takes an unsigned "E"
    // exponent, and 123456789012345 (15 digits) stays plain.
    struct Case { double v; char sep; const char* text; } cases[] = {
        {57.735, ',', "57,735"}, {57.735, '.', "57.735"}, {220, ',', "220"}, {0, ',', "0"},
        {-0.0, ',', "0"}, {-1.5, '.', "-1.5"}, {0.1 + 0.2, ',', "0,3"}, {1.0 / 3, '.', "0.333333333333333"},
        {1e-6, ',', "1E-6"}, {0.0001, '.', "0.0001"}, {1e15, '.', "1E15"}, {123456789012345.0, '.', "123456789012345"},
        {2.5e20, ',', "2,5E20"}, {100.04, ',', "100,04"},
    };
    for (auto& c : cases) EXPECT_EQ(FormatGeneral(c.v, c.sep), c.text) << c.v;
}

TEST(Numbers, ParseGeneralUsesTheGivenSeparator) {
    EXPECT_EQ(ParseGeneral("2,4", ',').value_or(-1), 2.4);
    EXPECT_FALSE(ParseGeneral("2.4", ','));
    EXPECT_EQ(ParseGeneral(" 2.4 ", '.').value_or(-1), 2.4);
    EXPECT_EQ(ParseGeneral("1E-6", '.').value_or(-1), 1e-6);
    EXPECT_FALSE(ParseGeneral("", '.'));
    // A second separator makes the text invalid rather than cutting it off after "1,2".
    EXPECT_FALSE(ParseGeneral("1,2,3", ','));
    EXPECT_FALSE(ParseGeneral("nan", '.'));
}

TEST(Numbers, ParseInteger) {
    EXPECT_EQ(ParseInteger("12").value_or(-99), 12);
    EXPECT_EQ(ParseInteger(" -3 ").value_or(-99), -3);
    // A "0x" prefix is read as hexadecimal, so "0x10" gives 16.
    EXPECT_EQ(ParseInteger("0x10").value_or(-99), 16);
    EXPECT_FALSE(ParseInteger("12a"));
    EXPECT_FALSE(ParseInteger(""));
    EXPECT_FALSE(ParseInteger("1.5"));
}

// The time formats of the C library's locale data: the separator between hours and minutes.
TEST(Numbers, TimeSeparatorOfFormat) {
    const struct {
        const char* format;
        char separator;
    } cases[] = {
        {"%H:%M:%S", ':'},    // most locales
        {"%T", ':'},          // ru_RU, de_DE
        {"%H.%M.%S", '.'},    // fi_FI
        {"%k.%M.%S", '.'},    // a blank-padded hour
        {"%OH:%OM", ':'},     // an alternative digits modifier
        {"%I:%M:%S %p", ':'}, // en_US
        {"%r", ':'},          // no hour shown: the default
        {"", ':'},
    };
    // A format that shows no hour, even an empty one, falls back to ':'.
    for (const auto& c : cases) EXPECT_EQ(platform::TimeSeparatorOfFormat(c.format), c.separator) << c.format;
}
