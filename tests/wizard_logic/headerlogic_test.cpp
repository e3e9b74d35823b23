// The header and report pages without windows: their input checks, the clock-error numbers under
// a point and a comma locale, and the report data records of the header writers, byte for byte.
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>

#include "platform/codepage.h"
#include "platform/numbers.h"
#include "wizard/measurement/numeric.h"
#include "wizard/pages/headerpage.h"
#include "wizard/pages/reportpage.h"

namespace {

// Both bounds are inclusive and an empty field is accepted. A leading "+" passes, while a leading
// space, a fraction or a hex prefix is refused.
TEST(HeaderChecks, RangesAtTheirBoundsAndWholeNumbersOnly) {
    struct Case {
        const char* text;
        long long min, max;
        bool accepted;
    };
    const Case cases[] = {
        {"25", 15, 25, true},  {"26", 15, 25, false}, {"15", 15, 25, true},   {"14", 15, 25, false},
        {"20.5", 15, 25, false}, {"", 15, 25, true},  {"abc", 15, 25, false}, {"0x14", 15, 25, false},
        {"84", 84, 106, true}, {"83", 84, 106, false}, {"106", 84, 106, true}, {"107", 84, 106, false},
        {"30", 30, 80, true},  {"29", 30, 80, false}, {"80", 30, 80, true},   {"81", 30, 80, false},
        {" 20", 15, 25, false}, {"+20", 15, 25, true},
    };
    for (const Case& c : cases) EXPECT_EQ(RangeAccepts(c.text, c.min, c.max), c.accepted) << c.text;
}

TEST(HeaderChecks, TransducerSerialsAndProtocolNumbers) {
    // An empty serial is accepted and leading zeros are kept; zero, a sign, a letter O in place of
    // a digit, or a fraction is refused.
    for (const char* t : {"", "1", "100001", "0123"}) EXPECT_TRUE(TransducerSerialAccepts(t)) << t;
    for (const char* t : {"0", "-1", "2O", "abc", "1.5", "-"}) EXPECT_FALSE(TransducerSerialAccepts(t)) << t;
    // Unlike a serial, an empty protocol number is refused.
    for (const char* t : {"1", "007", "37"}) EXPECT_TRUE(ProtocolNumberAccepts(t)) << t;
    for (const char* t : {"0", "abc", "", "-5", "3.0", "0x10"}) EXPECT_FALSE(ProtocolNumberAccepts(t)) << t;
    // The report takes the number as a 32-bit integer.
    for (const char* t : {"2147483647", "+2147483647"}) EXPECT_TRUE(ProtocolNumberAccepts(t)) << t;
    for (const char* t : {"2147483648", "99999999999", "99999999999999999999"}) EXPECT_FALSE(ProtocolNumberAccepts(t)) << t;
}

// The clock numbers keep one syntax, whatever the process locale.
class ClockNumbers : public ::testing::TestWithParam<const char*> {
protected:
    // The previous locale is saved before anything can skip, so TearDown, which gtest still runs
    // after a skip in SetUp, restores a valid name.
    void SetUp() override {
        previous_ = std::setlocale(LC_ALL, nullptr);
        if (!std::setlocale(LC_ALL, GetParam())) GTEST_SKIP() << GetParam() << " is not installed";
    }
    void TearDown() override { std::setlocale(LC_ALL, previous_.c_str()); }
    std::string previous_;
};

TEST_P(ClockNumbers, LimitFactQualityAgree) {
    struct Limit {
        const char* nominal;
        bool primary;
        const char* shown;
    };
    // A stored nominal with a decimal comma reads too; the limit is shown with a point.
    const Limit limits[] = {{"5", true, "4"},         {"3", true, "2.4"},       {"2.5", true, "2"},
                            {"2,5", true, "2"},       {"5", false, "5"},        {"2.5", false, "2.5"},
                            {"2,50", false, "2.50"},  {"abc", false, "abc"},    {"", false, ""},
                            {"2,5,0", false, "2,5,0"}};
    // Periodic returns the text unchanged, even when it is no number. Primary multiplies by 0.8
    // and prints the shortest form with a point: "3" gives 2.4, and "2,5" gives 2.
    for (const Limit& l : limits) EXPECT_EQ(ClockErrorLimit(l.nominal, l.primary), l.shown) << l.nominal;
    // For primary, a text that cannot be read as one finite decimal number throws: empty, letters,
    // nan, inf, a hex float, or two separators.
    for (const char* bad : {"abc", "", "nan", "inf", "0x1p2", "2,4,1", "1.2,4", ",", "nan,0"})
        EXPECT_ANY_THROW(ClockErrorLimit(bad, true)) << bad;

    struct Quality {
        const char* fact;
        const char* limit;
        bool quality;
    };
    // By the table above this is "2.4".
    const std::string primaryLimit = ClockErrorLimit("3", true);
    // A fact passes when its magnitude is at most the limit: -3 against 3 passes and 3.1 fails. An
    // empty or unreadable fact or limit fails, and a comma is read in either.
    const Quality q[] = {{"-3", "3", true}, {"3,1", "3", false}, {"", "3", false}, {"abc", "3", false},
                         {"3.1", "3", false}, {"2", primaryLimit.c_str(), true}, {"-2.4", primaryLimit.c_str(), true},
                         {"2.5", primaryLimit.c_str(), false}, {"1", "", false}, {"nan", "3", false},
                         // A comma, as the fields take it (and a settings file may hold it).
                         {"1,5", "3", true}, {"-2,4", primaryLimit.c_str(), true}, {"2,5", "2,4", false},
                         {"2", "2,5", true}, {"1,5,0", "3", false}};
    for (const Quality& c : q) EXPECT_EQ(ClockIsQuality(c.fact, c.limit), c.quality) << c.fact << " " << c.limit;

    // What the technician types: a decimal point or comma, rewritten with a point.
    struct Typed {
        const char* text;
        std::optional<std::string> stored;
    };
    const Typed typed[] = {{"1.50", "1.5"},  {"1,50", "1.5"},       {"-0.25", "-0.25"},   {"-0,25", "-0.25"},
                           {" 3 ", "3"},     {"3,1", "3.1"},         {",5", "0.5"},         {"inf", std::nullopt},
                           {"1,5,0", std::nullopt}, {"1.5,0", std::nullopt}, {"abc", std::nullopt}};
    // Surrounding spaces are trimmed, a comma becomes a point, trailing zeros are dropped and a
    // missing integer part gets a 0 (",5" gives "0.5"). inf, two separators or letters give no
    // value.
    for (const Typed& t : typed) EXPECT_EQ(ClockErrorText(t.text), t.stored) << t.text;

    // The report data carries the stored numbers with the report's decimal separator.
    struct Report {
        char separator;
        const char* stored;
        const char* written;
    };
    const Report report[] = {{',', "2.4", "2,4"}, {'.', "2.4", "2.4"}, {',', "-1.5", "-1,5"},
                             {',', "3", "3"},     {',', "", ""},       {',', "abc", "abc"},
                             {'.', "1,5", "1.5"}, {',', "1,5", "1,5"}, {'.', "1,5,0", "1,5,0"}};
    // Only a single readable decimal number gets the regional separator; empty text, letters and
    // "1,5,0" pass through unchanged.
    for (const Report& r : report) {
        SetRegionalDecimalSeparator(r.separator);
        EXPECT_EQ(ClockReportText(r.stored), r.written) << r.stored << " " << r.separator;
    }
    // The separator is reset to 0, as the Writers fixture also does on teardown, so later tests do
    // not inherit ','.
    SetRegionalDecimalSeparator(0);
}

// "C" uses a decimal point; ru_RU.UTF-8 uses a decimal comma in its numeric locale.
INSTANTIATE_TEST_SUITE_P(Locales, ClockNumbers, ::testing::Values("C", "ru_RU.UTF-8"));

// The texts of the report data file are Windows-1251; the expectations are written in UTF-8.
std::string Cp(const std::string& utf8) { return platform::Utf8ToCp1251(utf8); }

// Row 0 and column 0 of the transducer grid hold titles and types. With `transducers`, row 2 has
// serials in phases A and C only, and row 4 has all three. Equipment row 1 is complete, while row
// 2 holds just a number.
HeaderPageData Header(bool transducers) {
    HeaderPageData d;
    d.Transducers = GridSnapshot(4, 5);
    const char* titles[4] = {"Тип ИПТ", "Фаза A", "Фаза B", "Фаза C"};
    for (int c = 0; c < 4; ++c) d.Transducers.SetCell(c, 0, titles[c]);
    const char* types[4] = {"ИПТ5", "ИПТ300", "ИПТ800", "ИПТ3000"};
    for (int r = 1; r <= 4; ++r) d.Transducers.SetCell(0, r, types[r - 1]);
    if (transducers) {
        d.Transducers.SetCell(1, 2, "11");
        d.Transducers.SetCell(3, 2, "13");
        d.Transducers.SetCell(1, 4, "41");
        d.Transducers.SetCell(2, 4, "42");
        d.Transducers.SetCell(3, 4, "43");
    }
    d.Equipment = GridSnapshot(4, 11);
    d.Equipment.SetCell(0, 0, "№");
    d.Equipment.SetCell(1, 0, "Наименование");
    d.Equipment.SetCell(0, 1, "1");
    d.Equipment.SetCell(1, 1, "Калибратор");
    d.Equipment.SetCell(3, 1, "77");
    d.Equipment.SetCell(0, 2, "2");  // a number alone is no equipment row
    d.Owner = "ООО \"Сеть\"";
    d.Temperature = "20";
    d.Pressure = "100";
    d.Humidity = "";
    d.VisualInspection = "Да";
    d.FunctionalTest = "Нет";
    d.ClockLimit = "2.4";
    d.ClockFact = "-2";
    return d;
}

// DatMemory receives every record the writers emit while `stream` lives. A '.' separator keeps the
// numbers as they are stored.
struct Writers : ::testing::Test {
    DatMemory dat;
    ScopedDatStream stream{&dat};
    Writers() { SetRegionalDecimalSeparator('.'); }
    ~Writers() override { SetRegionalDecimalSeparator(0); }
};

TEST_F(Writers, HeaderWithTransducersInRowsTwoAndFour) {
    WriteReportHeader(Header(true), "4321");
    // Each of the two rows with serials gets a complete line and an appendix number (3 and 4, in
    // grid order); the empty phase B becomes an empty field. Equipment row 2 is left out, and the
    // empty humidity is still written.
    EXPECT_EQ(dat.Bytes, Cp("#ReportHeader\r\n"
                            "|1:ReportHeader_IsIPT:\r\n|0:ReportHeader_Delimiter:\r\n"
                            "|1:ReportHeaderIPTComplect:ИПТ300|1:ReportHeaderPrilojenieNumber:3\r\n"
                            "|1:ReportHeaderIPTComplect:ИПТ3000|1:ReportHeaderPrilojenieNumber:4\r\n"
                            "|0:ReportHeader_SerialNumber:4321\r\n"
                            "|1:ReportHeader_TransducerType_0:ИПТ300|1:ReportHeader_TransducerType_1:11"
                            "|1:ReportHeader_TransducerType_2:|1:ReportHeader_TransducerType_3:13\r\n"
                            "|1:ReportHeader_TransducerType_0:ИПТ3000|1:ReportHeader_TransducerType_1:41"
                            "|1:ReportHeader_TransducerType_2:42|1:ReportHeader_TransducerType_3:43\r\n"
                            "|0:ReportHeader_Prinadlejit:ООО \"Сеть\"\r\n"
                            "|1:ReportHeader_SredstvoPoverki_0:1|1:ReportHeader_SredstvoPoverki_1:Калибратор"
                            "|1:ReportHeader_SredstvoPoverki_2:|1:ReportHeader_SredstvoPoverki_3:77\r\n"
                            "|0:ReportHeader_Temperatura:20\r\n"
                            "|0:ReportHeader_Davlenie:100\r\n"
                            "|0:ReportHeader_Vlajnost:\r\n"
                            "|0:ReportHeader_VytshnijOsmotr:Да\r\n"));
}

TEST_F(Writers, HeaderWithoutTransducersHasNoTransducerRows) {
    WriteReportHeader(Header(false), "4321");
    EXPECT_EQ(dat.Bytes.find("IsIPT"), std::string::npos);
    EXPECT_EQ(dat.Bytes.find("Delimiter"), std::string::npos);
    EXPECT_EQ(dat.Bytes.find("IPTComplect"), std::string::npos);
    EXPECT_EQ(dat.Bytes.find("TransducerType"), std::string::npos);
    // Without serials the serial number record follows the section marker directly.
    EXPECT_EQ(dat.Bytes.rfind(Cp("#ReportHeader\r\n|0:ReportHeader_SerialNumber:4321\r\n"), 0), 0u);
}

// Both delimiters for every stage choice; the heading row of the measurements' appendices (block 4)
// exactly when the tail lists one of them.
TEST_F(Writers, TheTailKeepsBothDelimitersForEveryStageChoice) {
    // The fact -2 lies within the limit 2.4, hence "Да".
    const std::string first = Cp("#ReportHeader\r\n|0:ReportHeader_Oprobovanie:Нет\r\n"
                                 "|0:ReportHeader_PogreshnostChasov_nominal:2.4\r\n"
                                 "|0:ReportHeader_PogreshnostChasov_facts:-2\r\n"
                                 "|0:ReportHeader_PogreshnostChasov_IsQuality:Да\r\n");
    const std::string rows = Cp("|1:ReportHeaderIPTComplect:ИПТ300|1:ReportHeaderPrilojenieNumber:3\r\n"
                                "|1:ReportHeaderIPTComplect:ИПТ3000|1:ReportHeaderPrilojenieNumber:4\r\n");
    const std::string serial = "|0:ReportHeader_SerialNumber:4321\r\n";
    const std::string heading = "|4:ReportHeader_IsPogreshnostIzmerenia:\r\n";
    const std::string u = "|1:ReportHeader_IsU:\r\n", dips = "|1:ReportHeader_IsProvalPerenapr:\r\n",
                      delimiter = "|0:ReportHeader_Delimiter:\r\n";
    struct Case {
        bool voltage, dips, transducers;
        std::string rest;
    };
    // Each delimiter is written in its slot whether or not the U or dips record before it is
    // present. The transducer rows come after both delimiters, and the serial is always last.
    const Case cases[] = {
        {true, true, true, heading + u + delimiter + dips + delimiter + rows + serial},
        {true, false, true, heading + u + delimiter + delimiter + rows + serial},
        {false, true, true, heading + delimiter + dips + delimiter + rows + serial},
        {false, false, true, heading + delimiter + delimiter + rows + serial},
        {true, false, false, heading + u + delimiter + delimiter + serial},
        {false, true, false, heading + delimiter + dips + delimiter + serial},
        {false, false, false, delimiter + delimiter + serial},
    };
    for (const Case& c : cases) {
        dat.Bytes.clear();
        WriteReportHeaderTail(Header(c.transducers), c.voltage, c.dips, "4321");
        EXPECT_EQ(dat.Bytes, first + c.rest) << c.voltage << c.dips << c.transducers;
    }
    // Under a comma locale the clock numbers carry a comma like every other number of the report.
    SetRegionalDecimalSeparator(',');
    dat.Bytes.clear();
    HeaderPageData fraction = Header(false);
    fraction.ClockFact = "-1.5";
    WriteReportHeaderTail(fraction, false, false, "1");
    // Both clock numbers take the comma, while the verdict for -1.5 against 2.4 stays "Да".
    EXPECT_EQ(dat.Bytes.rfind(Cp("#ReportHeader\r\n|0:ReportHeader_Oprobovanie:Нет\r\n"
                                 "|0:ReportHeader_PogreshnostChasov_nominal:2,4\r\n"
                                 "|0:ReportHeader_PogreshnostChasov_facts:-1,5\r\n"
                                 "|0:ReportHeader_PogreshnostChasov_IsQuality:Да\r\n"),
                              0),
              0u);
    SetRegionalDecimalSeparator('.');
    // A fact beyond the limit (with a point or a comma), or one that is no number, is "Нет".
    HeaderPageData h = Header(false);
    // 2.5 exceeds 2.4, "" is no number, "2,5" is the comma form of 2.5, and "2,0,0" has two
    // separators.
    for (const char* fact : {"2.5", "", "2,5", "2,0,0"}) {
        h.ClockFact = fact;
        dat.Bytes.clear();
        WriteReportHeaderTail(h, false, false, "1");
        EXPECT_NE(dat.Bytes.find(Cp("|0:ReportHeader_PogreshnostChasov_IsQuality:Нет\r\n")), std::string::npos) << fact;
    }
}

TEST_F(Writers, TheTransducerAppendixHasTheNumberOfItsHeaderRow) {
    struct Case {
        const char* type;
        std::string bytes;
    };
    const Case cases[] = {{"ИПТ300", "|0:IPT_PrilojenieNumber:3\r\n"},
                          {"ИПТ3000", "|0:IPT_PrilojenieNumber:4\r\n"},
                          {"ИПТ800", ""},  // its row has no serials
                          {"IPT300", ""}};
    for (const Case& c : cases) {
        dat.Bytes.clear();
        WriteTransducerAppendix(Header(true), c.type);
        EXPECT_EQ(dat.Bytes, c.bytes) << c.type;
    }
}

TEST_F(Writers, ProtocolNumberDateAndSerial) {
    // The date fields are year, month, day.
    ReportPageData p{"007", {2024, 12, 15}, "4321"};
    WriteProtocolNumber(p);
    WriteProtocolDate(p);
    WriteSerialNumber(p);
    // The number as the reports name their files: "007" makes Report_<serial>_7_....
    EXPECT_EQ(dat.Bytes, Cp("|0:ReportHeader_ProtocolNumber:7\r\n"
                            "|0:ReportHeader_ProtocolDate:15 декабря 2024 г.\r\n"
                            "|0:ReportHeader_SerialNumber:4321\r\n"));
}

TEST(DecimalIntegers, SignAndDigitsOnly) {
    EXPECT_EQ(platform::ParseDecimalInteger("-3"), -3);
    EXPECT_EQ(platform::ParseDecimalInteger("+7"), 7);
    EXPECT_EQ(platform::ParseDecimalInteger("007"), 7);
    // 99999999999999999999 lies beyond the 64-bit range, so it is refused as an overflow; signs,
    // prefixes, exponents and padding are refused too.
    for (const char* bad : {"", "+", "-", "+-5", " 5", "5 ", "0x1F", "$1F", "1e3", "99999999999999999999"})
        EXPECT_FALSE(platform::ParseDecimalInteger(bad)) << bad;
}

}  // namespace
