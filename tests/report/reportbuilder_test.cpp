// The report builder against the shipped settings file's parameter sets with points measured:
// order and stop, the overwrite question, names, the records of each kind, cancellation.
#include <filesystem>

#include "tests/platform/otherprocess.h"
#include "tests/report/reportfixture.h"
#include "wizard/trace/tracelog.h"

using namespace rtest;
using platform_qt::IDNO;
using platform_qt::MB_ICONERROR;
using platform_qt::MB_ICONWARNING;
using platform_qt::MB_YESNO;

namespace {

class Builder : public ReportTest {
protected:
    void SetUp() override {
        ReportTest::SetUp();
        host.Header.SetSerials(2, "1001", "1002", "1003");
    }

    // Kind k's report data, as CP1251 bytes.
    std::string Records(int kind) {
        DatMemory mem;
        ScopedDatStream stream(&mem);
        WriteStageRecords(kind, host, in);
        return mem.Bytes;
    }
    std::string Report(const std::string& suffix) {
        return work.path + "Result/4/37/Report_4_37" + suffix + ".rtf";
    }
    static std::string Cp(const std::string& utf8) { return platform::Utf8ToCp1251(utf8); }
};

TEST_F(Builder, AllKindsInTheOrderVoltagesDipsCurrentsHeader) {
    Sets sets(2, true);
    sets.MeasureAll();
    in.IsPrimaryPoverka = true;
    in.Stages = {true, true, true, true};
    ReportRun(host, in);
    EXPECT_TRUE(host.Boxes.empty()) << host.Boxes[0].text;
    EXPECT_EQ(host.Opened, (std::vector<std::string>{Report("_U_F_Ph"), Report("_ProvalPerenapr"),
                                                     Report("_IPT300_I_Ph"), Report("_Header")}));
    EXPECT_EQ(host.Ends, 1);
    EXPECT_FALSE(std::filesystem::exists(work.path + "DAT.txt"));
    for (const std::string& r : host.Opened) ExpectSoundRtf(ReadBytes(r), r);
}

TEST_F(Builder, MissingTemplateStopsTheRunAndKeepsTheDataFile) {
    Sets sets;
    sets.MeasureAll();
    TempFolder program;
    for (const char* t : {"TPL_U_F_Ph.rtf", "TPL_I_Ph.rtf", "TPL_HeaderSecond.rtf", "TPL_HeaderPrime.rtf"})
        std::filesystem::copy_file(OutDir() + "/" + t, program.path + t);
    in.ProgramFolder = program.path;
    in.Stages = {true, true, true, true};
    ReportRun(host, in);
    EXPECT_EQ(host.Opened, std::vector<std::string>{Report("_U_F_Ph")});
    ASSERT_EQ(host.Boxes.size(), 1u);
    EXPECT_EQ(host.Boxes[0].text, "Не открыт файл шаблона");
    EXPECT_EQ(host.Boxes[0].flags, MB_ICONWARNING);
    EXPECT_TRUE(std::filesystem::exists(work.path + "DAT.txt"));
    EXPECT_FALSE(std::filesystem::exists(Report("_IPT300_I_Ph")));
    EXPECT_FALSE(std::filesystem::exists(Report("_Header")));
    EXPECT_EQ(host.Ends, 1);
}

TEST_F(Builder, NoToTheOverwriteQuestionOpensTheOldReport) {
    Sets sets;
    sets.MeasureAll();
    std::filesystem::create_directories(work.path + "Result/4/37");
    WriteBytes(Report("_U_F_Ph"), "old report");
    host.Answers = {IDNO};
    in.Stages.U = true;
    ReportRun(host, in);
    ASSERT_EQ(host.Boxes.size(), 1u);
    EXPECT_EQ(host.Boxes[0].text, "ВНИМАНИЕ!!! Файл отчёта:\n " + Report("_U_F_Ph") +
                                      "\n уже существует. Вы можете заменить его новым, при этом старый файл будет "
                                      "потерян.\n В противном случае будет открыт старый файл.\n\nЗаменить новым?");
    EXPECT_EQ(host.Boxes[0].flags, MB_YESNO | MB_ICONWARNING);
    EXPECT_EQ(ReadBytes(Report("_U_F_Ph")), "old report");
    EXPECT_EQ(host.Opened, std::vector<std::string>{Report("_U_F_Ph")});
    EXPECT_FALSE(std::filesystem::exists(work.path + "DAT.txt"));
}

TEST_F(Builder, CurrentReportOfType5WithProtocol007) {
    Sets sets(5);
    sets.MeasureAll();
    host.Protocol = "007";
    in.Stages.I = true;
    ReportRun(host, in);
    EXPECT_TRUE(host.Boxes.empty());
    const std::string path = work.path + "Result/4/7/Report_4_7_IPT5_I_Ph.rtf";
    ASSERT_EQ(host.Opened, std::vector<std::string>{path});
    // The report shows the Cyrillic type text and the relative captions (as \'xx escapes in RTF,
    // they reach the report as raw Windows-1251 bytes).
    const std::string report = ReadBytes(path);
    EXPECT_NE(report.find(Cp("Относительные погрешности измерения, %")), std::string::npos);
    EXPECT_NE(report.find(Cp("Пределы допускаемой относительной ПГ, %")), std::string::npos);
    EXPECT_NE(report.find(Cp("ИПТ5")), std::string::npos);
}

TEST_F(Builder, CurrentRecordsOfAbsoluteAndRelativeTypes) {
    for (uint8_t type : {1, 2, 3, 4, 5}) {
        Sets sets(type);
        const std::string r = Records(ReportKindI);
        const bool absolute = type <= 3;
        EXPECT_NE(r.find(Cp(absolute ? "|0:IPT_PogreshnostType:Абсолютные погрешности измерения, A\r\n"
                                     : "|0:IPT_PogreshnostType:Относительные погрешности измерения, %\r\n")),
                  std::string::npos)
            << int(type);
        EXPECT_NE(r.find(Cp(absolute ? "|0:IPT_PogreshnostPredelType:Пределы допускаемой абсолютной  ПГ, A\r\n"
                                     : "|0:IPT_PogreshnostPredelType:Пределы допускаемой относительной ПГ, %\r\n")),
                  std::string::npos)
            << int(type);
    }
}

TEST_F(Builder, OnlyThePresentPhasesSerialNumbers) {
    Sets sets(2, false, true, false, false);
    const std::string r = Records(ReportKindI);
    EXPECT_NE(r.find("|0:IPT_SerialNumber_A:1001\r\n"), std::string::npos);
    EXPECT_EQ(r.find("IPT_SerialNumber_B"), std::string::npos);
    EXPECT_EQ(r.find("IPT_SerialNumber_C"), std::string::npos);
    // The appendix number is the transducer row's number in the header (row 2 is the only filled one).
    EXPECT_EQ(Count(r, "|0:IPT_PrilojenieNumber:3\r\n"), 2u);
    EXPECT_EQ(Count(r, Cp("|0:IPT_UserName:ИПТ300\r\n")), 2u);
}

TEST_F(Builder, VoltageVerdictCoversBothSets) {
    Sets sets;
    sets.MeasureAll();
    SpoilParameter(*ParamsU3, 0, "U_A");
    const std::string r = Records(ReportKindU);
    EXPECT_NE(r.find(Cp("|0:G_U__IsQuality:Нет\r\n")), std::string::npos);
    EXPECT_NE(r.find(Cp("|0:G_F_usr_1__IsQuality:Да\r\n")), std::string::npos);
    EXPECT_NE(r.find(Cp("|0:G_Ph_UU_usr__IsQuality:Да\r\n")), std::string::npos);
    // Nothing measured in either set: no verdict of "Да".
    Sets none;
    EXPECT_NE(Records(ReportKindU).find(Cp("|0:G_U__IsQuality:Нет\r\n")), std::string::npos);
}

// A frequency out of tolerance marks the signal only in the frequency table.
TEST_F(Builder, ErrorFlagOfARowBelongsToItsTable) {
    Sets sets;
    sets.MeasureAll();
    SpoilParameter(*ParamsU3, 0, "F_usr_1");
    const std::string number = std::to_string(ParamsU3->Signals[0].Number);
    const std::string r = Records(ReportKindU);
    EXPECT_NE(r.find("#G_U__\r\n|1:G_U__N:" + number + "|"), std::string::npos);
    EXPECT_NE(r.find("#G_F_usr_1__\r\n|1:G_F_usr_1__N__Error:" + number + "|"), std::string::npos);
    EXPECT_NE(r.find("#G_Ph_UU_usr__\r\n|1:G_Ph_UU_usr__N:" + number + "|"), std::string::npos);
    EXPECT_NE(r.find("G_F_usr_1__F_usr_1__Pogreshnost__Error:"), std::string::npos);
    EXPECT_NE(r.find(Cp("|0:G_F_usr_1__IsQuality:Нет\r\n")), std::string::npos);
    EXPECT_NE(r.find(Cp("|0:G_U__IsQuality:Да\r\n")), std::string::npos);
}

// A table of more signals than fit a page for sure is told where its middle rows and its last two
// signals begin, the voltage tables over the signals of both sets; a table of up to 12 signals (the
// shipped ones, and the dip table of a laboratory with twice as many) is told nothing.
TEST_F(Builder, LongTablesAreToldWhereTheirMiddleAndTheirLastRowsBegin) {
    struct Case {
        int times;
        int kind;
        const char* table;
        size_t rowCount;  // 0: the table is written without those records
    };
    const Case cases[] = {
        {1, ReportKindU, "G_U", 0},           {1, ReportKindProvalPerenapr, "G_Proval_Value", 0},
        {2, ReportKindU, "G_U", 20},          {2, ReportKindU, "G_Ph_UU_usr", 20},
        {2, ReportKindProvalPerenapr, "G_Proval_Time", 0},
        {3, ReportKindProvalPerenapr, "G_Proval_Time", 18}, {3, ReportKindProvalPerenapr, "G_Perenapr_Value", 15},
        {3, ReportKindI, "Ph_UI_usr", 18},    {3, ReportKindI, "I", 15},
    };
    for (const Case& c : cases) {
        Sets sets(2, false, true, true, true, c.times > 1 ? LaboratorySettings(work.path, c.times) : "");
        const std::string r = Records(c.kind);
        const std::string what = std::to_string(c.times) + "x " + c.table;
        const std::string n = std::string("|1:") + (c.kind == ReportKindI ? "" : std::string(c.table) + "__") + "N";
        auto signalRows = [&](const std::string& text) { return Count(text, n + ":") + Count(text, n + "__Error:"); };
        // The table's rows: the rows of the block after its comment line, up to its verdict.
        const size_t from = c.kind == ReportKindI ? r.find(c.table == std::string("I") ? "|0:IPT_SerialNumber_C" : "|0:I__IsQuality")
                                                  : r.find(std::string("#") + c.table + "__");
        const size_t to = r.find(std::string("|0:") + c.table + "__IsQuality:");
        ASSERT_NE(from, std::string::npos) << what;
        ASSERT_NE(to, std::string::npos) << what;
        const std::string rows = r.substr(from, to - from);
        const std::string middle = std::string("\r\n|0:") + c.table + "__MiddleRows:\r\n";
        const std::string last = std::string("\r\n|0:") + c.table + "__LastRows:\r\n";
        if (c.rowCount == 0) {
            EXPECT_EQ(r.find("MiddleRows"), std::string::npos) << what;
            EXPECT_EQ(r.find("LastRows"), std::string::npos) << what;
            continue;
        }
        EXPECT_EQ(signalRows(rows), c.rowCount) << what;
        ASSERT_EQ(Count(rows, middle), 1u) << what;
        ASSERT_EQ(Count(rows, last), 1u) << what;
        EXPECT_EQ(signalRows(rows.substr(0, rows.find(middle))), 2u) << what;
        EXPECT_EQ(signalRows(rows.substr(rows.find(last))), 2u) << what;
    }
}

// A cancel while a report is written (in the merge, or while a large template is prepared, which
// the progress callback sees with line 0) leaves the report that was there before, or none, and
// nothing beside it; no further kind is built.
TEST_F(Builder, CancelWhileAReportIsWrittenLeavesTheOldReportOrNone) {
    Sets sets;
    sets.MeasureAll();
    // The voltage template with a picture of 1 MB embedded after its first paragraph.
    TempFolder program;
    std::string big = ReadBytes(OutDir() + "/TPL_U_F_Ph.rtf");
    big.insert(big.find("\\par") + 4, "{\\pict\\pngblip " + std::string(1024 * 1024, 'f') + "}");
    WriteBytes(program.path + "TPL_U_F_Ph.rtf", big);
    for (int cancelAt : {3, 0}) {
        for (bool old : {false, true}) {
            SCOPED_TRACE(std::to_string(cancelAt) + (old ? ", old report" : ", no report"));
            std::filesystem::remove_all(work.path + "Result");
            std::filesystem::create_directories(work.path + "Result/4/37");
            if (old) WriteBytes(Report("_U_F_Ph"), "old report");
            host.Boxes.clear();
            host.Cancelled = false;
            host.Ends = 0;
            host.CancelAtLine = cancelAt;
            in.ProgramFolder = cancelAt == 0 ? program.path : OutDir() + "/";
            in.Stages = {true, true, true, true};
            ReportRun(host, in);
            ASSERT_EQ(host.Boxes.size(), old ? 2u : 1u);  // the overwrite question (Yes), then the cancel
            EXPECT_EQ(host.Boxes.back().text, "Процесс вычислений прерван пользователем.");
            EXPECT_EQ(host.Boxes.back().flags, MB_ICONWARNING);
            EXPECT_TRUE(host.Opened.empty());
            std::vector<std::string> left;
            for (const auto& e : std::filesystem::directory_iterator(work.path + "Result/4/37"))
                left.push_back(e.path().filename().string());
            EXPECT_EQ(left, old ? std::vector<std::string>{"Report_4_37_U_F_Ph.rtf"} : std::vector<std::string>{});
            if (old) {
                EXPECT_EQ(ReadBytes(Report("_U_F_Ph")), "old report");
            }
            EXPECT_TRUE(std::filesystem::exists(work.path + "DAT.txt"));
            EXPECT_EQ(host.Ends, 1);
        }
    }
}

// A cancel (or a quit request) that comes while a finished report is being opened starts no
// further report: no data file is written again, no report file is made.
TEST_F(Builder, CancelAfterAReportStartsNoFurtherReport) {
    struct CancelOnOpen : FakeHost {
        void OpenReport(const std::string& path) override {
            FakeHost::OpenReport(path);
            Cancelled = true;
        }
    } cancelling;
    cancelling.WorkingFolder = work.path;
    cancelling.Header.SetSerials(2, "1001", "1002", "1003");
    Sets sets;
    sets.MeasureAll();
    in.Stages = {true, true, true, true};
    ReportRun(cancelling, in);
    EXPECT_EQ(cancelling.Opened, std::vector<std::string>{Report("_U_F_Ph")});
    ASSERT_EQ(cancelling.Boxes.size(), 1u);
    EXPECT_EQ(cancelling.Boxes[0].text, "Процесс вычислений прерван пользователем.");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(work.path + "Result/4/37"))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"Report_4_37_U_F_Ph.rtf"});
    ExpectSoundRtf(ReadBytes(Report("_U_F_Ph")), "the first report");
    EXPECT_FALSE(std::filesystem::exists(work.path + "DAT.txt"));  // deleted after the first report
    EXPECT_EQ(cancelling.Ends, 1);
}

TEST_F(Builder, InvalidProtocolNumberIsAnError) {
    Sets sets;
    host.Protocol = "abc";
    in.Stages = {true, false, true, false};
    ReportRun(host, in);
    ASSERT_EQ(host.Boxes.size(), 1u);
    EXPECT_EQ(host.Boxes[0].text, "Требуется целое положительное число.");
    EXPECT_EQ(host.Boxes[0].flags, MB_ICONERROR);
    EXPECT_TRUE(host.Opened.empty());
}

// The recorder's serial number is an unsigned 32-bit number: the whole range names the folder
// and the report; one above it is no serial number.
TEST_F(Builder, SerialNumbersOfTheWholeUnsignedRange) {
    Sets sets;
    sets.MeasureAll();
    in.Stages.U = true;
    struct {
        const char* text;
        uint32_t recorder;
        const char* report;  // relative to the working folder; null: refused
    } cases[] = {{"3000000000", 3000000000u, "Result/3000000000/37/Report_3000000000_37_U_F_Ph.rtf"},
                 {"4294967295", 4294967295u, "Result/4294967295/37/Report_4294967295_37_U_F_Ph.rtf"},
                 {"4294967296", 0, nullptr},
                 {"-1", 0, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        host.Boxes.clear();
        host.Opened.clear();
        host.Serial = c.text;
        in.Recorder.SerialNumber = c.recorder;
        ReportRun(host, in);
        if (c.report) {
            EXPECT_TRUE(host.Boxes.empty()) << host.Boxes[0].text;
            EXPECT_EQ(host.Opened, std::vector<std::string>{work.path + c.report});
            EXPECT_TRUE(std::filesystem::exists(work.path + c.report));
        } else {
            ASSERT_EQ(host.Boxes.size(), 1u);
            EXPECT_EQ(host.Boxes[0].text, std::string("\"") + c.text + "\" не является целым числом.");
            EXPECT_EQ(host.Boxes[0].flags, MB_ICONERROR);
            EXPECT_TRUE(host.Opened.empty());
        }
    }
}

// A report that cannot be written (a full disk behind its path): the write error is shown as a
// warning, the report is not opened, the data file stays and the later kinds are not built.
TEST_F(Builder, ReportThatCannotBeWrittenStopsTheRun) {
    Sets sets;
    sets.MeasureAll();
    std::filesystem::create_directories(work.path + "Result/4/37");
    std::filesystem::create_symlink("/dev/full", Report("_U_F_Ph"));
    in.Stages = {true, true, true, false};
    ReportRun(host, in);
    ASSERT_EQ(host.Boxes.size(), 2u);  // the overwrite question (answered Yes), then the failure
    EXPECT_EQ(host.Boxes[0].flags, MB_YESNO | MB_ICONWARNING);
    EXPECT_EQ(host.Boxes[1].text, "Ошибка записи в файл отчета");
    EXPECT_EQ(host.Boxes[1].flags, MB_ICONWARNING);
    EXPECT_TRUE(host.Opened.empty());
    EXPECT_TRUE(std::filesystem::exists(work.path + "DAT.txt"));
    EXPECT_FALSE(std::filesystem::exists(Report("_ProvalPerenapr")));
    EXPECT_FALSE(std::filesystem::exists(Report("_IPT300_I_Ph")));
    EXPECT_EQ(host.Ends, 1);
    // The link still leads to the device, and nothing else was left beside it.
    EXPECT_EQ(std::filesystem::read_symlink(Report("_U_F_Ph")), "/dev/full");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.path + "Result/4/37"),
                            std::filesystem::directory_iterator()),
              1);
}

// The run's own engine environment: a FONT= field cannot install a font for other programs, so
// it writes a trace line as it disappears.
TEST_F(Builder, FontFieldOfTheRunIsTraced) {
    struct Viewer : TraceTransport {
        std::string texts;
        intptr_t FindWindow() override { return 1; }
        bool SendCopyData(intptr_t, uint16_t, uint32_t, const void* data, uint32_t size) override {
            // A line goes piece by piece, each piece a text packet ending in NUL.
            for (uint32_t i = 0; data && i < size; ++i)
                if (static_cast<const char*>(data)[i] != '\0') texts += static_cast<const char*>(data)[i];
            return true;
        }
        void ReleaseWindow(intptr_t) override {}
    } viewer;
    TraceTransport* previous = SetTraceTransport(&viewer);
    DestroyLog();
    CreateLog("T");
    const auto env = host.TReportHost::EngineEnvironment();
    const std::string report =
        RepoRTF_interface::MakeReportFromBytes("{\\rtf1 a#FONT=fonts/Gost.ttf#b}", "", nullptr, {}, env);
    DestroyLog();
    SetTraceTransport(previous);
    EXPECT_EQ(report, "{\\rtf1 ab}");
    EXPECT_NE(viewer.texts.find("FONT=fonts/Gost.ttf not registered"), std::string::npos) << viewer.texts;
}

TEST_F(Builder, DataFileThatCannotBeMadeIsAnError) {
    Sets sets;
    in.WorkingFolder = work.path + "missing/";
    in.Stages.U = true;
    ReportRun(host, in);
    ASSERT_EQ(host.Boxes.size(), 1u);
    EXPECT_EQ(host.Boxes[0].flags, MB_ICONERROR);
    EXPECT_EQ(host.Boxes[0].text.rfind("Не удалось создать файл", 0), 0u) << host.Boxes[0].text;
}

// The data file's bytes only reach the disk when it is closed before the merge: a full disk then
// stops the report instead of merging a truncated file.
// A data file whose records cannot be written (here: past a file-size limit, in a child process)
// stops the run with the reason, before any report.
TEST_F(Builder, DataFileThatCannotBeWrittenStopsTheReport) {
    Sets sets;
    sets.MeasureAll();
    in.Stages = {true, false, true, false};
    const testsupport::ChildEnd end = testsupport::RunInChild(100, [&] {
        ReportRun(host, in);
        std::string told;
        for (const auto& b : host.Boxes) told += b.text + (b.flags == MB_ICONERROR ? " (error)\n" : "\n");
        return told + (host.Opened.empty() ? "" : "opened\n");
    });
    EXPECT_EQ(end.told + end.How(),
              "Не удалось записать файл " + work.path + "DAT.txt: Файл слишком велик. (error)\nended 0");
    EXPECT_FALSE(std::filesystem::exists(Report("_U_F_Ph")));
}

TEST_F(Builder, AChosenStageWithoutItsSetsIsAnError) {
    ReleaseParameterSets();
    in.Stages = {true, false, true, false};
    ReportRun(host, in);
    ASSERT_EQ(host.Boxes.size(), 1u);
    EXPECT_EQ(host.Boxes[0].text, "Нет результатов измерений для отчёта.");
    EXPECT_EQ(host.Boxes[0].flags, MB_ICONERROR);
    EXPECT_TRUE(host.Opened.empty());
}

TEST_F(Builder, UnknownFailureShowsTheFixedText) {
    struct Throwing : FakeHost {
        void WriteProtocolNumber() override { throw 42; }
    } throwing;
    throwing.WorkingFolder = work.path;
    in.Stages.U = true;
    Sets sets;
    ReportRun(throwing, in);
    ASSERT_EQ(throwing.Boxes.size(), 1u);
    EXPECT_EQ(throwing.Boxes[0].text, "{35807823-970C-45b0-99A2-6D59666B7E34}");
    EXPECT_EQ(throwing.Boxes[0].flags, MB_ICONERROR);
    EXPECT_EQ(throwing.Ends, 1);
}

}  // namespace
