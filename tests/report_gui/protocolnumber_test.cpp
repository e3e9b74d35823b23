// The protocol number as the technician leaves it: typed into the report page's field, and the
// window closed by the window system while the field still holds it (the field's check runs only
// when the field is left), so the settings file keeps the text as typed. At the next start
// "Отчёт" takes the number by the field's own rule: a text the field refuses stops the run with
// the field's message before any file or folder is made; a number the field takes names the
// folder and the files, and the rendered protocol prints that very number.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "platform/inifile.h"
#include "tests/report/reportfixture.h"
#include "tests/report_gui/reportbutton.h"
#include "tests/wizard/windowinput.h"

namespace {

using namespace windowinput;

struct ProtocolNumberAcrossAStart : ReportButton {
    std::string work;  // the working folder, apart from the settings file

    // The report page on view in the window on the screen.
    void ShowReportPage() {
        Show(form->Frame131);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        QApplication::processEvents();
    }
    // A click into the field, the keys that replace its text, then the window's close command.
    void TypeAndCloseTheWindow(const std::string& text) {
        ASSERT_NO_FATAL_FAILURE(ShowReportPage());
        Click<WSI::SynchronousDelivery>(form->Frame131->Edit6);
        QTest::keyClick(form->windowHandle(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(form->windowHandle(), Qt::Key_Delete);
        for (char key : text) QTest::keyClick(form->windowHandle(), key);
        ASSERT_EQ(form->Frame131->Edit6->Text(), text);
        WSI::handleCloseEvent<WSI::SynchronousDelivery>(form->windowHandle());
        QApplication::processEvents();
        ASSERT_FALSE(form->isVisible());
    }
    // The protocol header of recorder 4, periodic verification; a click on "Отчёт".
    void PressReport() {
        IsPrimaryPoverka = false;
        Prepare(false, false, true, rtest::OutDir() + "/");
        ApplicationData.WorkingFolder = work;
        form->Frame131->Edit1->SetText("4");
        ASSERT_NO_FATAL_FAILURE(ShowReportPage());
        ASSERT_NE(QApplication::focusWidget(), form->Frame131->Edit6) << "the field would be left by the click";
        Click<WSI::SynchronousDelivery>(form->Frame131->BitBtn2);
        QApplication::processEvents();
    }
};

// The number printed after "ПРОТОКОЛ №" in a page's text.
std::string PrintedNumber(const std::string& text) {
    const std::string mark = "ПРОТОКОЛ №";
    size_t at = text.find(mark);
    if (at == std::string::npos) return "(no protocol title)";
    at += mark.size();
    while (at < text.size() && (text[at] == ' ' || static_cast<unsigned char>(text[at]) == 0xC2 ||
                                static_cast<unsigned char>(text[at]) == 0xA0))
        ++at;
    size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    return text.substr(at, end - at);
}

TEST_F(ProtocolNumberAcrossAStart, TheReportRunTakesTheNumberByTheFieldsRule) {
    const std::string refused = "Требуется целое положительное число.";
    struct Case {
        const char* typed;
        const char* refusal;  // the run's message; null: the number is taken
        const char* number;   // the folder's, the files' and the printed number
    };
    const Case cases[] = {
        {"0x10", refused.c_str(), nullptr},       {"-3", refused.c_str(), nullptr},
        {"0", refused.c_str(), nullptr},          {" 7", refused.c_str(), nullptr},
        {"7 ", refused.c_str(), nullptr},         {"2147483648", refused.c_str(), nullptr},
        {"", "\"\" не является целым числом.", nullptr},
        {"+5", nullptr, "5"},                     {"013", nullptr, "13"},
        {"2147483647", nullptr, "2147483647"},
    };
    const std::string render = dir.path + "/render/";
    std::filesystem::create_directory(render);
    std::vector<std::string> taken;  // the numbers whose reports were copied to `render`
    work = dir.path + "/work/";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
        std::filesystem::remove_all(work);
        std::filesystem::create_directory(work);
        delete form;
        form = nullptr;
        Open();
        ASSERT_NO_FATAL_FAILURE(TypeAndCloseTheWindow(c.typed));
        ASSERT_EQ(platform::IniFile(dir / "TLVerify.INI").ReadString("ReportHeader", "ProtocolNumber", "(none)"), c.typed);
        Reopen();
        boxes.Clear();
        opener.Paths.clear();
        ASSERT_NO_FATAL_FAILURE(PressReport());
        if (c.refusal) {
            EXPECT_EQ(Texts(), std::vector<std::string>{c.refusal});
            if (!boxes.Boxes().empty()) {
                EXPECT_EQ(boxes.Boxes()[0].flags, platform_qt::MB_ICONERROR);
            }
            EXPECT_TRUE(opener.Paths.empty());
            EXPECT_TRUE(std::filesystem::is_empty(work)) << "a file or folder was written";
            continue;
        }
        EXPECT_EQ(Texts(), std::vector<std::string>{});
        const std::string report = work + "Result/4/" + c.number + "/Report_4_" + c.number + "_Header.rtf";
        ASSERT_EQ(opener.Paths, std::vector<std::string>{report});
        std::filesystem::copy_file(report, render + "Report_4_" + c.number + "_Header.rtf");
        taken.push_back(c.number);
    }
    delete form;
    form = nullptr;

    // The printed number on the rendered page.
    if (!rtest::HaveProgram("soffice") || !rtest::HaveProgram("pdftotext")) GTEST_SKIP() << "no soffice or pdftotext";
    std::vector<std::string> files;
    for (const std::string& n : taken) files.push_back(render + "Report_4_" + n + "_Header.rtf");
    ASSERT_TRUE(rtest::ConvertWithLibreOffice(files, "pdf", render, dir.path + "/lo-profile"));
    for (const std::string& n : taken) {
        SCOPED_TRACE(n);
        const std::string pdf = render + "Report_4_" + n + "_Header.pdf";
        ASSERT_EQ(rtest::RunProgram({"pdftotext", "-layout", pdf, pdf + ".txt"}), 0);
        EXPECT_EQ(PrintedNumber(rtest::ReadBytes(pdf + ".txt")), n);
    }
}

}  // namespace
