/*
 * Checks the report data file: how single records are spelled, how parameter tables and grids
 * become rows of records, and how DatFile puts them on disk. A record is "|block:key:value", and
 * only block 0 ends its own line. Reals are written in a general format with the regional decimal
 * separator. DatWrite sends text, converted to Windows-1251, to whatever stream ScopedDatStream
 * has installed, here either memory or a file. A DatFile buffers writes and reports write failures
 * either at the write or at Close. Its target must end up as a regular file of its own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/exception.h"
#include "tests/platform/otherprocess.h"
#include "tests/wizard/testdir.h"
#include "testfifo.h"
#include "testutil.h"
#include "wizard/measurement/datfile.h"
#include "wizard/measurement/paramsets.h"

namespace {

using mtest::ScopedSeparator;
using mtest::TempIni;

TEST(DatRecords, BlockZeroEndsTheLineAndRowRecordsDoNot) {
    // The key is the three middle arguments joined with no separator.
    EXPECT_EQ(DatRecord(0, "ReportHeader_", "Temp", "", "20"), "|0:ReportHeader_Temp:20\r\n");
    EXPECT_EQ(DatRecord(1, "G_U__", "N", "__Error", "3"), "|1:G_U__N__Error:3");
    EXPECT_EQ(DatRecordText(2, "K", "_1", "_0", "x"), "|2:K_1_0:x");
    // A bool is written as one of two fixed words and follows the same block rule.
    EXPECT_EQ(DatRecordBool(1, "", "IsQuality", "", true), "|1:IsQuality:Да");
    EXPECT_EQ(DatRecordBool(0, "", "IsQuality", "", false), "|0:IsQuality:Нет\r\n");
}

TEST(DatRecords, RealsInTheGeneralFormat) {
    struct Case {
        double value;
        const char* comma;
        const char* point;
    } cases[] = {
        {0.2, "0,2", "0.2"},
        {57.735, "57,735", "57.735"},
        {0.113, "0,113", "0.113"},
        {1e-6, "1E-6", "1E-6"},
        {0.0001, "0,0001", "0.0001"},
        {0.1 + 0.2, "0,3", "0.3"},
        {123456789012345, "123456789012345", "123456789012345"},
        {1234567890123456, "1,23456789012346E15", "1.23456789012346E15"},
        {-0.0, "0", "0"},  // a rounded -0.0004 reads as 0
        {-2.001, "-2,001", "-2.001"},
    };
    for (const Case& c : cases) {
        ScopedSeparator s(',');
        EXPECT_EQ(DatRecordReal(1, "", "V", "", c.value), std::string("|1:V:") + c.comma);
        // This changes the separator inside the same scope, which restores it when the iteration
        // ends.
        SetRegionalDecimalSeparator('.');
        EXPECT_EQ(DatRecordReal(1, "", "V", "", c.value), std::string("|1:V:") + c.point);
    }
}

TEST(DatRecords, WritingConvertsToWindows1251) {
    DatMemory out;
    ScopedDatStream use(&out);
    // The array has no list view here, so it only prints.
    MeasurePointArray a("IPT800_I", nullptr);
    a.PrintValue("I__IsQuality", "Да");
    // The prefixed form puts the array's name and "__" before the key; PrintValue writes the key
    // unchanged.
    a.PrintPrefixedValue("Count", "Нет");
    // The expected bytes are the Windows-1251 encoding of the two words, which shows the
    // conversion happens on the way out.
    EXPECT_EQ(out.Bytes, "|0:I__IsQuality:\xC4\xE0\r\n|0:IPT800_I__Count:\xCD\xE5\xF2\r\n");
}

TEST(DatRecords, WritingWithoutAStreamThrows) {
    // No stream may be installed here, so earlier scoped streams must have uninstalled theirs.
    ASSERT_EQ(DatStream, nullptr);
    EXPECT_THROW(DatWrite("x"), Exception);
}

// A voltage set with U_A 57.735 V: the report row of the worked example; the second signal's
// phases have limits of their own.
struct GuSet {
    TempIni ini{
        "[U4]\nSignalCount=2\n"
        "[U4_1]\nNumber=1\nU_A=57.735\nU_A__prec=0.2\nU_B=57.735\nU_B__prec=0.2\nU_C=57.735\nU_C__prec=0.2\n"
        "F_usr_1=50\nF_usr_1__prec=0.02\nPh_UU_usr_A=120\nPh_UU_usr_A__prec=0.1\nPh_UU_usr_B=120\n"
        "Ph_UU_usr_B__prec=0.1\nPh_UU_usr_C=120\nPh_UU_usr_C__prec=0.1\n"
        "[U4_2]\nNumber=3\nU_A=220\nU_A__prec=0.2\nU_B=220\nU_B__prec=0.1\nU_C=220\nU_C__prec=0.3\n"};
    Params_U u{"U4", nullptr, ini, false};
    GuSet() {
        u.U.A.Points()[0].Value = 57.8;
        u.U.B.Points()[0].Value = 57.735;
        // (57.5 - 57.735) / 57.735 * 100 = -0.407 %, beyond the 0.2 limit. The other two phases
        // pass.
        u.U.C.Points()[0].Value = 57.5;  // -0.407 %: out of tolerance
        u.F_usr_1.Points()[0].Value = 50;
        for (int k = 0; k < 3; ++k) u.Ph_UU_usr[k].Points()[0].Value = 120;
        // Only signal 0 is evaluated, so signal 1 goes into the report with nominals and limits
        // only.
        u.SetPointDone(0, true);
        u.PrepareReport();
    }
};

TEST(DatRows, PrefixedRowsOfTheVoltageTableWithBothSeparators) {
    for (char sep : {',', '.'}) {
        ScopedSeparator s(sep);
        GuSet g;
        DatMemory out;
        ScopedDatStream use(&out);
        g.u.G_U.PrintPrefixedRows();
        // The table starts with a header line naming its prefix. A row's N key takes "__Error"
        // when any of its cells failed, and the failing cell's key takes it too.
        std::string expected =
            "#G_U__\r\n"
            "|1:G_U__N__Error:1"
            "|1:G_U__U_A__NominalValue:57,735|1:G_U__NominalPogreshnost:0,2|1:G_U__U_A__NominalPogreshnost:0,2"
            "|1:G_U__U_A__Value:57,8|1:G_U__U_A__Pogreshnost:0,113"
            "|1:G_U__U_B__NominalValue:57,735|1:G_U__NominalPogreshnost:0,2|1:G_U__U_B__NominalPogreshnost:0,2"
            "|1:G_U__U_B__Value:57,735|1:G_U__U_B__Pogreshnost:0"
            "|1:G_U__U_C__NominalValue:57,735|1:G_U__NominalPogreshnost:0,2|1:G_U__U_C__NominalPogreshnost:0,2"
            "|1:G_U__U_C__Value:57,5|1:G_U__U_C__Pogreshnost__Error:-0,407\r\n"
            // Each phase's own limit beside the key without a name, which a row fills with its first.
            "|1:G_U__N:3"
            "|1:G_U__U_A__NominalValue:220|1:G_U__NominalPogreshnost:0,2|1:G_U__U_A__NominalPogreshnost:0,2"
            "|1:G_U__U_B__NominalValue:220|1:G_U__NominalPogreshnost:0,1|1:G_U__U_B__NominalPogreshnost:0,1"
            "|1:G_U__U_C__NominalValue:220|1:G_U__NominalPogreshnost:0,3|1:G_U__U_C__NominalPogreshnost:0,3\r\n";
        // The two separators differ only in the decimal mark, so the comma form is reused with
        // each comma swapped.
        if (sep == '.')
            for (char& c : expected)
                if (c == ',') c = '.';
        EXPECT_EQ(out.Bytes, expected);
    }
}

TEST(DatRows, UnprefixedRowsDropTheArrayPrefix) {
    ScopedSeparator s('.');
    GuSet g;
    DatMemory out;
    ScopedDatStream use(&out);
    g.u.G_F_usr_1.PrintRows();
    EXPECT_EQ(out.Bytes,
              "#\r\n"
              "|1:N:1|1:F_usr_1__NominalValue:50|1:NominalPogreshnost:0.02|1:F_usr_1__NominalPogreshnost:0.02"
              "|1:F_usr_1__Value:50|1:F_usr_1__Pogreshnost:0\r\n"
              "|1:N:3|1:F_usr_1__NominalValue:0|1:NominalPogreshnost:0|1:F_usr_1__NominalPogreshnost:0\r\n");
    out.Bytes.clear();
    g.u.G_U.PrintRows();
    // The U table's first row still carries its error mark when unprefixed.
    EXPECT_EQ(out.Bytes.substr(0, 14), "#\r\n|1:N__Error");
}

TEST(DatRows, AllPrefixedRowsOfOneParameter) {
    ScopedSeparator s('.');
    GuSet g;
    DatMemory out;
    ScopedDatStream use(&out);
    g.u.U.B.PrintAllPrefixedRows(g.u.G_U);
    // One parameter across all signals writes no table header, no N key and no line ends.
    EXPECT_EQ(out.Bytes,
              "|1:G_U__U_B__NominalValue:57.735|1:G_U__NominalPogreshnost:0.2|1:G_U__U_B__NominalPogreshnost:0.2"
              "|1:G_U__U_B__Value:57.735|1:G_U__U_B__Pogreshnost:0"
              "|1:G_U__U_B__NominalValue:220|1:G_U__NominalPogreshnost:0.1|1:G_U__U_B__NominalPogreshnost:0.1");
}

GridSnapshot Grid() {
    // 4 columns, 4 rows, one fixed row and column.
    GridSnapshot g(4, 4, 1, 1);
    // The first argument of SetCell is the column and the second is the row.
    const char* rows[4][4] = {{"№", "Цепь", "Норма", "Итог"},
                              {"1", "", "", ""},  // text only in column 0: skipped
                              {"2", "", "20 МОм", ""},
                              {"3", "a", "b", "Соответствует"}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) g.SetCell(c, r, rows[r][c]);
    return g;
}

TEST(DatGrids, RowsCellsAndBlockTwo) {
    GridSnapshot g = Grid();
    // Rows are written from row 1. Row 1 is dropped because only its first column has text. Each
    // cell's key ends in its column index, and each row ends the line.
    EXPECT_EQ(DatGridRows("IzolaciaBloka", "Soprotivlenie", g),
              "|1:IzolaciaBloka_Soprotivlenie_0:2|1:IzolaciaBloka_Soprotivlenie_1:"
              "|1:IzolaciaBloka_Soprotivlenie_2:20 МОм|1:IzolaciaBloka_Soprotivlenie_3:\r\n"
              "|1:IzolaciaBloka_Soprotivlenie_0:3|1:IzolaciaBloka_Soprotivlenie_1:a"
              "|1:IzolaciaBloka_Soprotivlenie_2:b|1:IzolaciaBloka_Soprotivlenie_3:Соответствует\r\n");
    // Block 0 records carry the row and column in the key, and each gets a blank line after its
    // own line end.
    EXPECT_EQ(DatGridCells("S", "G", g),
              "|0:S_G_2_0:2\r\n\r\n|0:S_G_2_1:\r\n\r\n|0:S_G_2_2:20 МОм\r\n\r\n|0:S_G_2_3:\r\n\r\n"
              "|0:S_G_3_0:3\r\n\r\n|0:S_G_3_1:a\r\n\r\n|0:S_G_3_2:b\r\n\r\n|0:S_G_3_3:Соответствует\r\n\r\n");
    // Block 2 writes the same cells with no line ends at all.
    EXPECT_EQ(DatGridBlock2("S", "G", g),
              "|2:S_G_2_0:2|2:S_G_2_1:|2:S_G_2_2:20 МОм|2:S_G_2_3:"
              "|2:S_G_3_0:3|2:S_G_3_1:a|2:S_G_3_2:b|2:S_G_3_3:Соответствует");
    // Row 0 is skipped even when the grid has no fixed rows.
    g.FixedRows = 0;
    EXPECT_EQ(DatGridRows("S", "G", g).find("Цепь"), std::string::npos);
}

TEST(DatGrids, FilledMapHasThreeEntriesPerRow) {
    GridSnapshot g = Grid();
    std::vector<uint8_t> map(9, 7);
    GridFilledMap(map, g);
    // Prefilled 7s show every entry is overwritten. Each non-fixed row gives three entries, for
    // columns 1 to 3, set to 1 where the cell has text: rows 1, 2 and 3 give 000, 010 and 111.
    EXPECT_EQ(map, (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 1, 1, 1}));
}

TEST(DatGrids, QualityOfACheckGrid) {
    struct Case {
        std::vector<std::string> cells;  // the four non-fixed cells of a 3 x 3 grid
        bool quality;
    } cases[] = {
        {{"", "", "", ""}, false},
        {{"Соответствует", "", "", ""}, true},
        {{"Соответствует", "", "", "Не соответствует"}, false},
        {{"", "Соответствует", "да", ""}, false},
        {{"Соответствует", "Соответствует", "Соответствует", "Соответствует"}, true},
    };
    for (const Case& c : cases) {
        GridSnapshot g(3, 3, 1, 1);
        g.SetCell(0, 1, "Не соответствует");  // fixed cells do not count
        // k walks the four non-fixed cells row by row: (1,1), (2,1), (1,2), (2,2).
        for (int k = 0; k < 4; ++k) g.SetCell(1 + k % 2, 1 + k / 2, c.cells[k]);
        EXPECT_EQ(GridIsQuality(g), c.quality) << c.cells[0] << "," << c.cells[1] << "," << c.cells[2] << "," << c.cells[3];
    }
}

TEST(DatControls, ControlTextsAndTheLongDate) {
    EXPECT_EQ(DatControlRecord("ReportHeader", "Edit1", "23,5"), "|0:ReportHeader_Edit1:23,5\r\n");
    // A date value is written as its long text form: day, month word, year.
    EXPECT_EQ(DatControlRecord("ReportHeader", "Date", CalendarDate{2024, 12, 15}),
              "|0:ReportHeader_Date:15 декабря 2024 г.\r\n");
    EXPECT_EQ(LongDateText({2026, 5, 1}), "1 мая 2026 г.");
}

TEST(DatFiles, TheFileHoldsTheBytesAndAFailedWriteThrows) {
    TempDir scratch;
    const std::string path = scratch / "DAT.txt";
    {
        // The file is opened over old contents, and only the new record must remain afterward.
        std::ofstream(path) << "old contents that must go";
        DatFile f(path);
        ScopedDatStream use(&f);
        DatWrite(DatRecordBool(0, "", "I__IsQuality", "", true));
        f.Close();
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "|0:I__IsQuality:\xC4\xE0\r\n");

    // Writes refused by a file-size limit (as by a full disk), in a child process: the buffered
    // records fail at Close, more than the buffer holds at once.
    for (size_t size : {size_t{40}, size_t{70000}}) {
        SCOPED_TRACE(size);
        const testsupport::ChildEnd end = testsupport::RunInChild(16, [&] {
            DatFile f(scratch / "DAT.txt");
            ScopedDatStream use(&f);
            try {
                DatWrite(std::string(size, 'x'));
            } catch (const Exception& e) {
                return "write: " + e.Message;
            }
            try {
                f.Close();
            } catch (const Exception& e) {
                return "close: " + e.Message;
            }
            return std::string("written");
        });
        // The child reports which step threw, and it must still end with status 0.
        EXPECT_EQ(end.told + ", " + end.How(), std::string(size < 65536 ? "close" : "write") +
                                                   ": Не удалось записать файл " + (scratch / "DAT.txt") +
                                                   ": Файл слишком велик., ended 0");
    }
    // A missing folder makes the constructor throw before any write.
    EXPECT_THROW(DatFile("/nonexistent-folder/DAT.txt"), Exception);
}

// The data file is written by the rules of every file the program writes, for a regular file
// only: a FIFO under its name fails at once and is left as it is, never waited for; a link under
// its name is replaced, never written through (not even into a device, from which the merge could
// read no records back); a file without a write bit is left whole, also for root.
TEST(DatFiles, WhatTheOneWriterDoesNotWriteFailsAtOnce) {
    TempDir scratch;
    const std::string folder = scratch.path;
    const std::string path = folder + "/DAT.txt";
    // Returns the exception message of one whole write-and-close attempt, or "(written)" if it
    // succeeded.
    auto refusal = [&] {
        try {
            DatFile f(path);
            ScopedDatStream use(&f);
            DatWrite("|0:A:1\r\n");
            f.Close();
        } catch (const Exception& e) {
            return e.Message;
        }
        return std::string("(written)");
    };
    {
        testfifo::TestFifo fifo(path);
        ASSERT_TRUE(fifo.Made());
        // Only the prefix of the message is checked; the system's reason after the colon is left
        // open.
        EXPECT_EQ(refusal().rfind("Не удалось создать файл " + path + ":", 0), 0u);
        EXPECT_TRUE(fifo.StillThere());
    }
    std::filesystem::remove(path);
    // A link in its place is the run's own name: the link itself is replaced, what it leads to
    // (here a device) is never written.
    for (const char* device : {"/dev/null", "/dev/full"}) {
        std::filesystem::create_symlink(device, path);
        EXPECT_EQ(refusal(), "(written)") << device;
        // The name must now be a regular file in its own right, not a link.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << device;
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(ss.str(), "|0:A:1\r\n") << device;
        // The device must still be a character device, which shows it was not replaced or removed.
        EXPECT_TRUE(std::filesystem::is_character_file(device)) << device;
        std::filesystem::remove(path);
    }
    {
        std::ofstream(path) << "old records";
        ::chmod(path.c_str(), 0444);
        EXPECT_EQ(refusal().rfind("Не удалось создать файл " + path + ":", 0), 0u);
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        // The refused file keeps its old contents exactly.
        EXPECT_EQ(ss.str(), "old records");
    }
}

}  // namespace
