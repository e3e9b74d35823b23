#pragma once
// The real main window with the report page on view, the stages and folders of a report run, and a
// desktop opener that records the reports it is given.
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "tests/report/reporthost.h"
#include "tests/wizard/formfixture.h"
#include "wizard/appdata.h"
#include "wizard/controls/edit.h"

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
    void PressReport(const std::string& protocol = "37") {
        form->Frame131->Edit6->SetText(protocol);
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

}  // namespace
