// The insulation pages without windows: the norm check, the input check and the report data
// records of the measuring block and of the transducer sets, byte for byte.
#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "wizard/pages/blockinsulationpage.h"
#include "wizard/pages/transducerinsulationpage.h"

namespace {

// The writers emit Windows-1251 bytes, so the UTF-8 expectations are converted before comparing.
std::string Cp(const std::string& utf8) { return platform::Utf8ToCp1251(utf8); }

// A resistance-like grid: title row, title column, norm column, measured column.
GridSnapshot Norms(std::vector<std::pair<std::string, std::string>> rows) {
    GridSnapshot g(3, static_cast<int>(rows.size()) + 1, 2, 1);
    g.SetCell(0, 0, "Цепь");
    g.SetCell(1, 0, "Норма");
    g.SetCell(2, 0, "Измерено");
    for (size_t i = 0; i < rows.size(); ++i) {
        g.SetCell(0, static_cast<int>(i) + 1, "Ц" + std::to_string(i + 1));
        g.SetCell(1, static_cast<int>(i) + 1, rows[i].first);
        g.SetCell(2, static_cast<int>(i) + 1, rows[i].second);
    }
    return g;
}

TEST(Insulation, MeasuredValuesMeetTheirNorms) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> rows;
        bool meets;
    };
    const Case cases[] = {
        {{{"20", "25"}, {"20", "25"}}, true},
        {{{"20", "25"}, {"20", "19"}}, false},
        {{{"20", ""}, {"20", ""}}, false},  // nothing measured
        {{{"20", "25"}, {"20", ""}}, true},
        {{{"20", "20"}}, true},
        {{{"abc", "25"}}, false},  // a norm that is no number
        {{{"", "25"}}, false},
        {{{"20", "2O"}}, false},
        // A decimal comma in a norm or a measured value, as the shipped norms and a technician write it.
        {{{"0,5", "0.5"}, {"1.5", "1,6"}}, true},
        {{{"1,5", "1,4"}}, false},
        {{{"1,5", "1,5,0"}}, false},
    };
    // Each row with a measured value must be at least its norm, and empty measured rows are passed
    // over. If nothing at all is measured, or a norm is empty or no number, the grid fails.
    for (const Case& c : cases) EXPECT_EQ(GridMeetsMinimum(Norms(c.rows)), c.meets) << ::testing::PrintToString(c.rows);
    // The order is norm, then value: 20.5 is not less than 20, 19.99 is, and inf fails.
    EXPECT_TRUE(NotLessThan("20", "20.5"));
    EXPECT_FALSE(NotLessThan("20", "19.99"));
    EXPECT_FALSE(NotLessThan("20", "inf"));
}

TEST(Insulation, OnlyEmptyCellsOrNumbersNotBelowZeroAreTaken) {
    for (const char* t : {"", "0", "1.5", "1,5", "0123", "25"}) EXPECT_TRUE(InsulationValueAccepts(t)) << t;
    // Negative values, a lone separator, two separators, nan, hex and letters are refused.
    for (const char* t : {"2O", "-1", "-0,5", "-", "abc", "1,5,0", "1.5,0", ",", "nan", "0x10"})
        EXPECT_FALSE(InsulationValueAccepts(t)) << t;
}

struct InsulationWriters : ::testing::Test {
    DatMemory dat;
    ScopedDatStream stream{&dat};
};

TEST_F(InsulationWriters, TheMeasuringBlock) {
    BlockInsulationData d;
    d.Resistance = Norms({{"20", "25"}, {"20", ""}});
    d.Strength = GridSnapshot(4, 2, 3, 1);
    d.Strength.SetCell(0, 0, "Цепь");
    d.Strength.SetCell(3, 0, "Результат");
    d.Strength.SetCell(0, 1, "Входы");
    d.Strength.SetCell(1, 1, "1.5");
    d.Strength.SetCell(3, 1, "Соответствует");
    d.InputCircuits = Norms({{"1", "0.5"}, {"", ""}});
    WriteBlockInsulation(d);
    // Each cell of a data row becomes a record named row_column, followed by a blank line.
    // Resistance passes because its only measured row is at 25 against 20. Input circuits fail
    // with 0.5 against 1, and their second row, with norm and value both empty, gets no records.
    EXPECT_EQ(dat.Bytes, Cp("#IzolaciaBloka\r\n"
                            "|0:IzolaciaBloka_Soprotivlenie_1_0:Ц1\r\n\r\n"
                            "|0:IzolaciaBloka_Soprotivlenie_1_1:20\r\n\r\n"
                            "|0:IzolaciaBloka_Soprotivlenie_1_2:25\r\n\r\n"
                            "|0:IzolaciaBloka_Soprotivlenie_2_0:Ц2\r\n\r\n"
                            "|0:IzolaciaBloka_Soprotivlenie_2_1:20\r\n\r\n"
                            "|0:IzolaciaBloka_Soprotivlenie_2_2:\r\n\r\n"
                            "|0:IzolaciaBloka_Soprotivlenie_IsQuality:Да\r\n"
                            "|0:IzolaciaBloka_Prochnost_1_0:Входы\r\n\r\n"
                            "|0:IzolaciaBloka_Prochnost_1_1:1.5\r\n\r\n"
                            "|0:IzolaciaBloka_Prochnost_1_2:\r\n\r\n"
                            "|0:IzolaciaBloka_Prochnost_1_3:Соответствует\r\n\r\n"
                            "|0:IzolaciaBloka_Prochnost_IsQuality:Да\r\n"
                            "|0:IzolaciaBloka_VhodnyeCepi_1_0:Ц1\r\n\r\n"
                            "|0:IzolaciaBloka_VhodnyeCepi_1_1:1\r\n\r\n"
                            "|0:IzolaciaBloka_VhodnyeCepi_1_2:0.5\r\n\r\n"
                            "|0:IzolaciaBloka_VhodnyeCepi_IsQuality:Нет\r\n"));
}

GridSnapshot Verdicts(const char* first, const char* second) {
    // Row 1 has a norm and a verdict, while row 2 has only a verdict in column 3.
    GridSnapshot g(4, 3, 3, 1);
    g.SetCell(0, 0, "Испытание");
    g.SetCell(0, 1, "R");
    g.SetCell(1, 1, "20");
    g.SetCell(3, 1, first);
    g.SetCell(0, 2, "U");
    g.SetCell(3, 2, second);
    return g;
}

TEST_F(InsulationWriters, TheTransducerSetsOfOneTypeOnPhasesAAndC) {
    TransducerInsulationData d;
    // Twelve entries at index type*3+phase: index 3 is type 1 phase A, and index 5 is type 1 phase
    // C.
    d.FilledMap.assign(12, 0);
    d.FilledMap[3] = d.FilledMap[5] = 1;  // ИПТ300, phases A and C
    d.Grids[3] = Verdicts("Соответствует", "");
    d.Grids[5] = Verdicts("Соответствует", "Соответствует");
    d.Grids[4] = Verdicts("Не соответствует", "");  // phase B has no transducer: not written
    d.Serials[3] = "100001";
    d.Serials[5] = "100003";
    WriteTransducerInsulation(d);
    // One line per type, with each present phase numbered 0 to 2. The closing record line holds
    // the joint verdict of all present phases.
    EXPECT_EQ(dat.Bytes, Cp("#ReportHeader\r\n|1:ReportHeader_IPT_Is_Any:true\r\n"
                            "|2:ReportHeader_IPT_Name:ИПТ300"
                            "|2:ReportHeader_IPT_Number_0:100001"
                            "|2:ReportHeader_IPT_0_1_0:R|2:ReportHeader_IPT_0_1_1:20|2:ReportHeader_IPT_0_1_2:"
                            "|2:ReportHeader_IPT_0_1_3:Соответствует"  // its row 2 holds nothing
                            "|2:ReportHeader_IPT_Number_2:100003"
                            "|2:ReportHeader_IPT_2_1_0:R|2:ReportHeader_IPT_2_1_1:20|2:ReportHeader_IPT_2_1_2:"
                            "|2:ReportHeader_IPT_2_1_3:Соответствует"
                            "|2:ReportHeader_IPT_2_2_0:U|2:ReportHeader_IPT_2_2_1:|2:ReportHeader_IPT_2_2_2:"
                            "|2:ReportHeader_IPT_2_2_3:Соответствует\r\n"
                            "|3:ReportHeader_IPT_IsQuality:Да|3:ReportHeader_IPT_Is_Any:true\r\n"));

    // One failed check of a present phase fails them all; an empty map writes nothing.
    dat.Bytes.clear();
    d.Grids[5] = Verdicts("Соответствует", "Не соответствует");
    WriteTransducerInsulation(d);
    EXPECT_NE(dat.Bytes.find(Cp("|3:ReportHeader_IPT_IsQuality:Нет")), std::string::npos);
    dat.Bytes.clear();
    d.FilledMap.assign(12, 0);
    // With an empty map not even the section marker is written.
    WriteTransducerInsulation(d);
    EXPECT_EQ(dat.Bytes, "");
}

TEST_F(InsulationWriters, TwoTypesGiveOneLineEach) {
    TransducerInsulationData d;
    d.FilledMap.assign(12, 0);
    d.FilledMap[0] = d.FilledMap[11] = 1;
    d.Grids[0] = Verdicts("Соответствует", "");
    d.Grids[11] = Verdicts("Соответствует", "");
    WriteTransducerInsulation(d);
    // ИПТ5 sits at index 0 and ИПТ3000 at index 11 (phase C), so each starts its own line, in
    // index order.
    const std::string five = Cp("|2:ReportHeader_IPT_Name:ИПТ5|"), three = Cp("\r\n|2:ReportHeader_IPT_Name:ИПТ3000|");
    const size_t a = dat.Bytes.find(five), b = dat.Bytes.find(three);
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_NE(dat.Bytes.find("|2:ReportHeader_IPT_Number_2:"), std::string::npos);
}

}  // namespace
