// "Отчёт" on the report page in the real main window: the run under the progress dialog builds the
// chosen stages' reports from what the pages hold and opens them on the GUI thread.
#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <filesystem>

#include "platform/shell.h"
#include "tests/report/reporthost.h"
#include "tests/wizard/formfixture.h"
#include "wizard/appdata.h"
#include "wizard/controls/edit.h"
#include "wizard/controls/stringgrid.h"

namespace {

struct RecordingOpener : platform::ShellOpener {
    std::vector<std::string> Paths;
    std::vector<bool> OnGui;
    bool Opens = true;  // false: the desktop has no program for the file
    bool Open(const std::string& target) override {
        Paths.push_back(target);
        OnGui.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
        return Opens;
    }
};

struct ReportButton : FormFixture {
    RecordingOpener opener;
    platform::ShellOpener* previous = nullptr;
    TApplicationData savedFolders = ApplicationData;

    void SetUp() override { previous = platform::SetShellOpener(&opener); }
    // The stages chosen, the folders and the recorder of a report run.
    void Prepare(bool u, bool dips, bool header, const std::string& programFolder) {
        ApplicationData.WorkingFolder = dir.path + "/";
        ApplicationData.ProgramFolder = programFolder;
        DeviceRecord.SerialNumber = 4;
        form->Frame111->Stage_U = u;
        form->Frame111->Stage_ProvalPerenapr = dips;
        form->Frame111->Stage_I = false;
        form->Frame111->Stage_ReportHeader = header;
    }
    // A mouse click on "Отчёт" for protocol 37 of recorder 4; the run ends before the click returns.
    void PressReport() {
        form->Frame131->Edit6->SetText("37");
        form->Frame131->Edit1->SetText("4");
        Show(form->Frame131);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        QTest::mouseClick(form->Frame131->BitBtn2, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        ReleaseParameterSets();
        platform::SetShellOpener(previous);
        ApplicationData = savedFolders;
        FormFixture::TearDown();
    }
};

TEST_F(ReportButton, BuildsTheChosenStagesAndOpensThem) {
    Open();
    rtest::Sets sets;
    sets.MeasureAll();
    Prepare(true, true, false, rtest::OutDir() + "/");
    PressReport();
    const std::string folder = dir.path + "/Result/4/37/";
    EXPECT_TRUE(Texts().empty()) << Texts()[0];
    EXPECT_EQ(opener.Paths, (std::vector<std::string>{folder + "Report_4_37_U_F_Ph.rtf",
                                                      folder + "Report_4_37_ProvalPerenapr.rtf"}));
    EXPECT_EQ(opener.OnGui, (std::vector<bool>{true, true}));
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/DAT.txt"));
    const std::string report = rtest::ReadBytes(folder + "Report_4_37_U_F_Ph.rtf");
    EXPECT_EQ(report.rfind("{\\rtf1", 0), 0u);
    EXPECT_EQ(report.find('#'), std::string::npos);
}

TEST_F(ReportButton, AMissingTemplateIsShownAsAWarning) {
    Open();
    rtest::Sets sets;
    Prepare(true, false, false, dir.path + "/no-templates/");
    PressReport();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Не открыт файл шаблона");
    EXPECT_EQ(boxes.Boxes()[0].flags, platform_qt::MB_ICONWARNING);
    EXPECT_TRUE(opener.Paths.empty());
}

// A desktop without a program for RTF: every report is still written and kept, and the technician
// is told where each one is.
TEST_F(ReportButton, AReportTheDesktopCannotOpenIsShownWithItsFullPath) {
    Open();
    rtest::Sets sets;
    sets.MeasureAll();
    opener.Opens = false;
    Prepare(true, true, false, rtest::OutDir() + "/");
    ASSERT_NO_FATAL_FAILURE(PressReport());
    const std::string folder = dir.path + "/Result/4/37/";
    const std::vector<std::string> reports = {folder + "Report_4_37_U_F_Ph.rtf", folder + "Report_4_37_ProvalPerenapr.rtf"};
    EXPECT_EQ(opener.Paths, reports);
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    for (size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE(reports[i]);
        EXPECT_EQ(boxes.Boxes()[i].text, "Не удалось открыть отчёт. Отчёт сохранён в файле\n" + reports[i]);
        EXPECT_EQ(boxes.Boxes()[i].flags, platform_qt::MB_ICONWARNING);
        EXPECT_EQ(rtest::ReadBytes(reports[i]).rfind("{\\rtf1", 0), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/DAT.txt"));
}

// The header kind through the pages' own writers: every appendix of the chosen stages is listed.
TEST_F(ReportButton, HeaderThroughThePagesWritersListsTheChosenAppendices) {
    Open();
    IsPrimaryPoverka = true;
    rtest::Sets sets(2, true);
    sets.MeasureAll();
    Prepare(true, true, true, rtest::OutDir() + "/");
    form->Frame121->StringGrid2->SetCell(0, 2, "ИПТ300");
    form->Frame121->StringGrid2->SetCell(1, 2, "1001");
    form->Frame121->StringGrid2->SetCell(3, 2, "1003");
    PressReport();
    EXPECT_TRUE(Texts().empty()) << Texts()[0];
    ASSERT_EQ(opener.Paths.size(), 3u);
    const std::string header = rtest::ReadBytes(opener.Paths[2]);
    EXPECT_EQ(opener.Paths[2], dir.path + "/Result/4/37/Report_4_37_Header.rtf");
    EXPECT_EQ(header.find('#'), std::string::npos);
    // Static texts of a template stand as \'xx escapes; values as Windows-1251 bytes.
    auto esc = [](const std::string& utf8) {
        std::string out;
        for (unsigned char c : platform::Utf8ToCp1251(utf8)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, c < 0x80 ? "%c" : "\\'%02x", c);
            out += buf;
        }
        return out;
    };
    auto has = [&](const std::string& bytes) { return header.find(bytes) != std::string::npos; };
    const std::string ipt300 = platform::Utf8ToCp1251("ИПТ300");
    EXPECT_TRUE(has(esc("первичной поверки")));
    EXPECT_TRUE(has(esc("фазовых углов между напряжениями ") + "\\u8212? " + esc("в приложении 1;")));
    EXPECT_TRUE(has(esc("временных перенапряжений ") + "\\u8212? " + esc("в приложении 2;")));
    EXPECT_TRUE(has(esc("с ") + ipt300 + " \\u8212? " + esc("в приложении ") + "3;"));
    EXPECT_TRUE(has(ipt300 + esc(" (результаты поверки ") + "\\u8212? " + esc("в приложении ") + "3)"));
    EXPECT_TRUE(has(esc("Заводской номер регистратора: ") + "{\\b 4}"));
}

// Currents measured with a transducer type that the header's transducer grid holds no serials for:
// "Отчёт" says so once, with a warning, before any report is written, and then builds every report
// (the appendix without a number). A type the grid lists gives no box.
TEST_F(ReportButton, AMeasuredTransducerTypeTheHeaderGridLacksIsToldOnceBeforeTheReports) {
    // Records whether any report of the protocol existed when a box was shown.
    struct RecordingBoxes : platform_qt::ScriptedMessageBoxes {
        std::string Folder;
        std::vector<bool> ReportsExisted;
        int Show(QWidget* owner, const std::string& text, const std::string& caption, unsigned flags) override {
            std::error_code ec;
            ReportsExisted.push_back(!std::filesystem::is_empty(Folder, ec) && !ec);
            return ScriptedMessageBoxes::Show(owner, text, caption, flags);
        }
    };
    struct Case {
        int listedRow;  // the header grid's row with serials
        size_t boxes;
    };
    const Case cases[] = {{2, 1}, {4, 0}};  // ИПТ300 listed for ИПТ3000 currents; ИПТ3000 listed
    Open();
    RecordingBoxes seen;
    seen.Folder = dir.path + "/Result/4/37/";
    platform_qt::SetMessageBoxService(&seen);
    rtest::Sets sets(4);
    sets.MeasureAll();
    Prepare(false, false, true, rtest::OutDir() + "/");
    form->Frame111->Stage_I = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listedRow);
        std::filesystem::remove_all(dir.path + "/Result");
        seen.Clear();
        seen.ReportsExisted.clear();
        opener.Paths.clear();
        for (int r = 1; r <= 4; ++r) form->Frame121->StringGrid2->SetCell(1, r, r == c.listedRow ? "1001" : "");
        PressReport();
        const auto shown = seen.Boxes();
        ASSERT_EQ(shown.size(), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(shown[0].text,
                      "В заголовке отчёта, в таблице «Измерительные преобразователи тока», нет заводских номеров "
                      "ИПТ3000.\nПриложение с результатами измерения тока с ИПТ3000 будет без номера, и в протоколе "
                      "поверки оно не будет упомянуто.");
            EXPECT_EQ(shown[0].flags, platform_qt::MB_ICONWARNING);
            EXPECT_EQ(shown[0].caption, platform_qt::ApplicationTitle());
            EXPECT_EQ(seen.ReportsExisted, std::vector<bool>{false});
        }
        EXPECT_EQ(opener.Paths, (std::vector<std::string>{seen.Folder + "Report_4_37_IPT3000_I_Ph.rtf",
                                                          seen.Folder + "Report_4_37_Header.rtf"}));
    }
    platform_qt::SetMessageBoxService(&boxes);
}

}  // namespace
