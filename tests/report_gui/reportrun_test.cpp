// "Отчёт" on the report page in the real main window: the run under the progress dialog builds the
// chosen stages' reports from what the pages hold and opens them on the GUI thread.
#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <climits>
#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>

#include "platform/clock.h"
#include "platform/qt/application.h"
#include "tests/measurement/testfifo.h"
#include "tests/report/reportfixture.h"
#include "tests/report_gui/reportbutton.h"
#include "wizard/controls/stringgrid.h"

namespace {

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

// The largest number the protocol field takes names the reports.
TEST_F(ReportButton, TheLargestProtocolNumberTheFieldTakesNamesTheReport) {
    Open();
    rtest::Sets sets;
    sets.MeasureAll();
    Prepare(true, false, false, rtest::OutDir() + "/");
    PressReport("2147483647");
    EXPECT_EQ(Texts(), std::vector<std::string>{});
    EXPECT_EQ(opener.Paths, std::vector<std::string>{dir.path + "/Result/4/2147483647/Report_4_2147483647_U_F_Ph.rtf"});
}

// What stands under the data file's name in the working folder and the program does not write
// there: "Отчёт" fails at once with the reason in Russian, as the settings save gives it, never
// waiting for a reader; the thing under the name stays, and no report or result folder is left.
TEST_F(ReportButton, WhatTheDataFileCannotBeFailsTheRunAndLeavesNoFolder) {
    const std::string dat = dir.path + "/DAT.txt";
    struct Case {
        const char* name;
        std::string text;
        unsigned flags;
    };
    const Case cases[] = {
        {"fifo", "Не удалось создать файл " + dat + ": На месте файла находится не обычный файл.",
         platform_qt::MB_ICONERROR},
        {"no permission", "Не удалось создать файл " + dat + ": Отказано в доступе (нет разрешения на запись).",
         platform_qt::MB_ICONERROR},
    };
    Open();
    rtest::Sets sets;
    sets.MeasureAll();
    Prepare(true, true, false, rtest::OutDir() + "/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.Clear();
        std::unique_ptr<testfifo::TestFifo> fifo;
        if (c.name == std::string("fifo")) {
            fifo = std::make_unique<testfifo::TestFifo>(dat);
            ASSERT_TRUE(fifo->Made());
        } else {
            rtest::WriteBytes(dat, "old records");
            std::filesystem::permissions(dat, std::filesystem::perms::owner_read);
        }
        PressReport();
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, c.text);
        EXPECT_EQ(boxes.Boxes()[0].flags, c.flags);
        EXPECT_TRUE(opener.Paths.empty());
        EXPECT_FALSE(std::filesystem::exists(dir.path + "/Result"));
        if (fifo) {
            EXPECT_TRUE(fifo->StillThere());
        } else {
            EXPECT_EQ(rtest::ReadBytes(dat), "old records");
        }
        fifo.reset();
        std::filesystem::remove(dat);
    }
}

// A symbolic link under the data file's name, as a user may leave one in the working folder: the
// data file is the run's own scratch file, so "Отчёт" puts it in the link's place and removes it
// after the merge. Whatever the link pointed at stays as it was (a file of the user's keeps its
// content, a missing one stays missing, a device is not written), no link is left, and the report
// is whole: the rendered page prints the protocol's number and the measured values.
TEST_F(ReportButton, ALinkUnderTheDataFilesNameIsReplacedAndWhatItPointsAtIsKept) {
    const std::string dat = dir.path + "/DAT.txt";
    const std::string mine = dir.path + "/mine/notes.txt";  // a file of the user's in another folder
    const std::string notes = "заметки техника\r\n";
    struct Case {
        const char* name;
        std::string target;  // what the link names
    };
    const Case cases[] = {
        {"file", mine},
        {"file, relative", "mine/notes.txt"},
        {"missing file", dir.path + "/mine/absent.txt"},
        {"device", "/dev/null"},
        {"itself", "DAT.txt"},
    };
    std::filesystem::create_directory(dir.path + "/mine");
    const std::string render = dir.path + "/render/";
    std::filesystem::create_directory(render);
    Open();
    rtest::Sets sets;
    sets.MeasureAll();
    Prepare(true, false, false, rtest::OutDir() + "/");
    std::vector<std::string> reports;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        boxes.Clear();
        opener.Paths.clear();
        std::filesystem::remove_all(dir.path + "/Result");
        rtest::WriteBytes(mine, notes);
        std::filesystem::create_symlink(c.target, dat);
        PressReport();
        EXPECT_EQ(Texts(), std::vector<std::string>{});
        const std::string report = dir.path + "/Result/4/37/Report_4_37_U_F_Ph.rtf";
        ASSERT_EQ(opener.Paths, std::vector<std::string>{report});
        std::error_code ec;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dat, ec))) << "left under the name";
        EXPECT_EQ(rtest::ReadBytes(mine), notes);
        std::vector<std::string> names;  // nothing made beside the user's file, no missing one made
        for (const auto& e : std::filesystem::directory_iterator(dir.path + "/mine")) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"notes.txt"});
        reports.push_back(render + "Report_" + std::to_string(k) + ".rtf");
        std::filesystem::copy_file(report, reports.back());
    }

    if (!rtest::HaveProgram("soffice") || !rtest::HaveProgram("pdftotext")) GTEST_SKIP() << "no soffice or pdftotext";
    ASSERT_TRUE(rtest::ConvertWithLibreOffice(reports, "pdf", render, dir.path + "/lo-profile"));
    for (size_t k = 0; k < reports.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        const std::string pdf = render + "Report_" + std::to_string(k) + ".pdf";
        ASSERT_EQ(rtest::RunProgram({"pdftotext", "-layout", "-enc", "UTF-8", pdf, pdf + ".txt"}), 0);
        const std::string text = rtest::ReadBytes(pdf + ".txt");
        EXPECT_NE(text.find("к протоколу поверки № 37"), std::string::npos) << text;
        EXPECT_NE(text.find("заводской № 4"), std::string::npos) << text;
        // Signals 11 (U3) and 1 (U4), phase A: 200 V measured a quarter of the ±0,2 % limit high.
        const std::regex row(R"(^ *1?1 +A +200 +200[.,]1 +0[.,]05 +±0[.,]2 *$)");
        size_t rows = 0;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) rows += std::regex_match(line, row);
        EXPECT_EQ(rows, 2u) << text;
        EXPECT_EQ(rtest::Count(text, "находится в допускаемых пределах: Да"), 3u) << text;
    }
}

// A working folder so deep that the folder of the protocol cannot be named any more (its path
// would pass the system's limit), while the data file, its temporary file and the serial number's
// folder still can: "Отчёт" fails at the folder step with its message and the reason in Russian,
// and none of the folders the run made is left.
TEST_F(ReportButton, AResultFolderThatCannotBeMadeLeavesNoneOfTheFoldersTheRunMade) {
    const std::string protocol = "2147483647";
    // The working folder's path, with its '/', is as long as the data file's temporary file
    // (DAT.txt.tmp-XXXXXX) lets it be; the protocol's folder is then one byte too long.
    const size_t length = PATH_MAX - 1 - std::string("DAT.txt.tmp-XXXXXX").size();
    std::string deep = dir.path + "/";
    while (deep.size() < length) {
        deep += std::string(std::min<size_t>(200, length - deep.size() - 1), 'd') + "/";
        ASSERT_TRUE(std::filesystem::create_directory(deep)) << deep.size();
    }
    ASSERT_EQ(deep.size(), length);
    ASSERT_GT((deep + "Result/4/" + protocol).size(), static_cast<size_t>(PATH_MAX - 1));
    Open();
    rtest::Sets sets;
    sets.MeasureAll();
    Prepare(true, false, false, rtest::OutDir() + "/");
    ApplicationData.WorkingFolder = deep;
    PressReport(protocol);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Ошибка создания каталога:\n" + deep + "Result/4/" + protocol +
                                                "\nСлишком длинное имя файла."});
    EXPECT_TRUE(opener.Paths.empty());
    EXPECT_FALSE(std::filesystem::exists(deep + "Result"));
}

// The desktop's own opener, with a stand-in for its launcher (xdg-open) on PATH.
struct DesktopOpener : ReportButton {
    std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::string bin, launched;

    void SetUp() override {
        ReportButton::SetUp();
        platform_qt::InstallQtShellOpener();
        bin = dir.path + "/bin";
        launched = dir.path + "/launched";
        std::filesystem::create_directory(bin);
        ::setenv("PATH", bin.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", savedPath.c_str(), 1);
        ReportButton::TearDown();
    }
    // A launcher that notes the address it was given, waits until the test lets it go on and
    // ends with `code`; the voltage report's launcher ends only after the dip report's one has, so
    // the two answers come in reverse order. (Each wait gives up after half a minute.)
    void Launcher(int code) {
        const std::string script = "#!/bin/sh\necho \"$1\" >> '" + launched + "'\n" +
                                   "await() { i=0; while [ ! -e \"$1\" ] && [ $i -lt 600 ]; do /bin/sleep 0.05; "
                                   "i=$((i + 1)); done; }\n" +
                                   "await '" + dir.path + "/go'\n" +
                                   "case \"$1\" in\n*_U_F_Ph.rtf) await '" + dir.path + "/second-ended' ;;\n" +
                                   "*) : > '" + dir.path + "/second-ended' ;;\nesac\nexit " + std::to_string(code) + "\n";
        WriteLauncher(script);
    }
    void LetTheLaunchersGoOn() { rtest::WriteBytes(dir.path + "/go", ""); }
    void WriteLauncher(const std::string& script) {
        rtest::WriteBytes(bin + "/xdg-open", script);
        std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    }
    // The run has ended with the click; the desktop's answers come later, from the event loop.
    void WaitForTheAnswers() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form->ReportOpeningsPending(); }, 60000));
    }
    std::vector<std::string> Launched() {
        std::vector<std::string> lines;
        std::istringstream in(rtest::ReadBytes(launched));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

// A launcher that ends with a failure (xdg-open exits 3 when no program handles the file) gives
// the same message as a refused request, one per report in the reports' order; one that succeeds
// shows nothing; without a launcher the desktop refuses.
TEST_F(DesktopOpener, ALauncherThatFailsIsToldWithTheReportsFullPath) {
    const std::string folder = dir.path + "/Result/4/37/";
    const std::vector<std::string> reports = {folder + "Report_4_37_U_F_Ph.rtf", folder + "Report_4_37_ProvalPerenapr.rtf"};
    struct Case {
        const char* name;
        int code;  // the launcher's exit code; -1: none on PATH
        bool told;
    };
    const Case cases[] = {{"fails", 3, true}, {"succeeds", 0, false}, {"none", -1, true}};
    Open();
    rtest::Sets sets;
    sets.MeasureAll();
    Prepare(true, true, false, rtest::OutDir() + "/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.Clear();
        std::filesystem::remove_all(dir.path + "/Result");
        std::filesystem::remove(launched);
        std::filesystem::remove(dir.path + "/second-ended");
        std::filesystem::remove(dir.path + "/go");
        std::filesystem::remove(bin + "/xdg-open");
        if (c.code >= 0) Launcher(c.code);
        ASSERT_NO_FATAL_FAILURE(PressReport());
        if (c.code >= 0) {
            // The window is free while the launchers run; nothing is told before they end.
            EXPECT_TRUE(form->ReportOpeningsPending());
            EXPECT_EQ(Texts(), std::vector<std::string>{});
            LetTheLaunchersGoOn();
        }
        WaitForTheAnswers();
        if (c.code >= 0) {
            std::vector<std::string> urls = {"file://" + reports[1], "file://" + reports[0]};
            EXPECT_EQ(Launched(), urls);
        }
        if (!c.told) {
            EXPECT_EQ(Texts(), std::vector<std::string>{});
            continue;
        }
        ASSERT_EQ(boxes.Boxes().size(), reports.size());
        for (size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(boxes.Boxes()[i].text, "Не удалось открыть отчёт. Отчёт сохранён в файле\n" + reports[i]);
            EXPECT_EQ(boxes.Boxes()[i].flags, platform_qt::MB_ICONWARNING);
            EXPECT_TRUE(boxes.Boxes()[i].onGuiThread);
            EXPECT_EQ(rtest::ReadBytes(reports[i]).rfind("{\\rtf1", 0), 0u);
        }
    }
}

// A launcher still running once the watch is over has started the program for the report (the
// generic launcher waits for it): the report counts as opened, and the launcher is left running.
TEST_F(DesktopOpener, ALauncherStillRunningAfterTheWatchCountsAsOpened) {
    platform::FastClock fast(1000);
    platform::ScopedClock clock(&fast);
    const std::string pids = dir.path + "/pids";
    WriteLauncher("#!/bin/sh\necho \"$1\" >> '" + launched + "'\necho $$ >> '" + pids + "'\nexec /bin/sleep 60\n");
    Open();
    rtest::Sets sets;
    sets.MeasureAll();
    Prepare(true, false, false, rtest::OutDir() + "/");
    ASSERT_NO_FATAL_FAILURE(PressReport());
    WaitForTheAnswers();
    EXPECT_EQ(Texts(), std::vector<std::string>{});
    EXPECT_EQ(Launched(), std::vector<std::string>{"file://" + dir.path + "/Result/4/37/Report_4_37_U_F_Ph.rtf"});
    std::istringstream in(rtest::ReadBytes(pids));
    int n = 0;
    for (pid_t pid; in >> pid; ++n) {
        EXPECT_EQ(::kill(pid, 0), 0) << "the launcher was stopped";
        ::kill(pid, SIGTERM);
    }
    EXPECT_EQ(n, 1);
}

}  // namespace
