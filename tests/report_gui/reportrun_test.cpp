// "Отчёт" on the report page in the real main window: the run under the progress dialog builds the
// chosen stages' reports from what the pages hold and opens them on the GUI thread.
#include <QCoreApplication>
#include <QPushButton>
#include <QThread>
#include <filesystem>

#include "platform/shell.h"
#include "tests/report/reporthost.h"
#include "tests/wizard/formfixture.h"
#include "wizard/appdata.h"
#include "wizard/controls/edit.h"

namespace {

struct RecordingOpener : platform::ShellOpener {
    std::vector<std::string> Paths;
    std::vector<bool> OnGui;
    void Open(const std::string& target) override {
        Paths.push_back(target);
        OnGui.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
    }
};

struct ReportButton : FormFixture {
    RecordingOpener opener;
    platform::ShellOpener* previous = nullptr;
    TApplicationData savedFolders = ApplicationData;

    void SetUp() override { previous = platform::SetShellOpener(&opener); }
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
    ApplicationData.WorkingFolder = dir.path + "/";
    ApplicationData.ProgramFolder = rtest::OutDir() + "/";
    DeviceRecord.SerialNumber = 4;
    form->Frame111->Stage_U = true;
    form->Frame111->Stage_ProvalPerenapr = true;
    form->Frame111->Stage_I = false;
    form->Frame111->Stage_ReportHeader = false;
    form->Frame131->Edit6->SetText("37");
    form->Frame131->Edit1->SetText("4");
    Show(form->Frame131);
    form->Frame131->BitBtn2->click();
    QCoreApplication::processEvents();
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
    ApplicationData.WorkingFolder = dir.path + "/";
    ApplicationData.ProgramFolder = dir.path + "/no-templates/";
    form->Frame111->Stage_U = true;
    form->Frame131->Edit6->SetText("37");
    form->Frame131->Edit1->SetText("4");
    Show(form->Frame131);
    form->Frame131->BitBtn2->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Не открыт файл шаблона");
    EXPECT_EQ(boxes.Boxes()[0].flags, platform_qt::MB_ICONWARNING);
    EXPECT_TRUE(opener.Paths.empty());
}

}  // namespace
