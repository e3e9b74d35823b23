/*
 * Tests loading and saving grid cells, combo indices and control texts through IniFile. Grid cells
 * live in a section named from the two names joined by "_", keyed "row_column". A combo's index
 * reads back as -1 unless it is a number within the items. Text round-trips with Cyrillic intact,
 * with section and key case ignored on lookup.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>

#include "platform/codepage.h"
#include "platform/inifile.h"
#include "testdir.h"
#include "wizard/report/controlserialize.h"

TEST(ControlSerialize, GridCellsUseRowColumnKeysAndEmptiedCellsLoseTheirKeys) {
    TempDir d;
    std::string f = d / "g.INI";
    // The file is written in Windows-1251, so loading must convert the cell text to UTF-8.
    WriteFile(f, platform::Utf8ToCp1251("[IzolaciaBloka_Soprotivlenie]\r\n0_0=Цепь\r\n2_2=500\r\n1_1=old\r\n"));
    platform::IniFile ini(f);
    QTableWidget grid(3, 3);
    LoadGrid(ini, "IzolaciaBloka", "Soprotivlenie", &grid);
    EXPECT_EQ(GridCell(&grid, 0, 0), "Цепь");
    EXPECT_EQ(GridCell(&grid, 2, 2), "500");
    EXPECT_EQ(GridCell(&grid, 0, 1), "");
    // Emptying 1_1 and filling 0_2 checks that saving drops an emptied cell's key and appends a
    // new one after those kept.
    SetGridCell(&grid, 1, 1, "");
    SetGridCell(&grid, 0, 2, ">20");
    SaveGrid(ini, "IzolaciaBloka", "Soprotivlenie", &grid);
    ASSERT_TRUE(ini.UpdateFile());
    platform::IniFile again(f);
    // Kept keys stay in their order, with the new key 0_2 last.
    EXPECT_EQ(again.ReadSection("IzolaciaBloka_Soprotivlenie"), (std::vector<std::string>{"0_0", "2_2", "0_2"}));
    EXPECT_EQ(again.ReadString("IzolaciaBloka_Soprotivlenie", "0_2", ""), ">20");
}

TEST(ControlSerialize, ComboIndexIsMinusOneUnlessAValidNumber) {
    TempDir d;
    std::string f = d / "c.INI";
    WriteFile(f, "[PoverkaType]\r\nGood=1\r\nText=abc\r\nBig=5\r\nNeg=-3\r\n");
    platform::IniFile ini(f);
    QComboBox combo;
    combo.addItems({"Первичная", "Периодическая"});
    // Only Good=1 is within the two items; a missing key, text, a too-large value and a negative
    // value each give -1.
    struct Case { const char* key; int index; } cases[] = {{"Good", 1}, {"Missing", -1}, {"Text", -1}, {"Big", -1}, {"Neg", -1}};
    for (auto& c : cases) {
        // Each case starts from index 0, so a -1 shows the load changed it.
        combo.setCurrentIndex(0);
        LoadComboIndex(ini, "PoverkaType", c.key, &combo);
        EXPECT_EQ(combo.currentIndex(), c.index) << c.key;
    }
    combo.setCurrentIndex(-1);
    SaveComboIndex(ini, "PoverkaType", "PoverkaType", &combo);
    // No selection is saved as "-1".
    EXPECT_EQ(ini.ReadString("PoverkaType", "PoverkaType", ""), "-1");
}

TEST(ControlSerialize, ControlTextRoundTrips) {
    TempDir d;
    platform::IniFile ini(d / "t.INI");
    QLineEdit edit;
    LoadControlText(ini, "ReportHeader", "Prinadlejit", &edit);
    EXPECT_EQ(edit.text().toStdString(), "");
    edit.setText("ООО «Энерго»");
    SaveControlText(ini, "ReportHeader", "Prinadlejit", &edit);
    QLineEdit other;
    // The lower- and upper-case names find the entry saved above, so lookups here ignore case.
    LoadControlText(ini, "reportheader", "PRINADLEJIT", &other);
    EXPECT_EQ(other.text().toStdString(), "ООО «Энерго»");
}
