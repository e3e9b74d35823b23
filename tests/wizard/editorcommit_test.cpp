// Text typed and pasted into a cell of the header page's grid, without Enter or leaving the cell,
// is in the settings file as the cell's editor shows it, however the program ends: the window's
// close command, "Отмена", or the end of the session. The cell follows the editor at every edit,
// except that a pasted second line stays in the cell while the editor keeps one line: only the
// editor's text handed over to the cell saves what the technician sees. The first two ways take the
// focus from the editor on some platforms (offscreen among them), and the editor then hands its
// text over by itself; the end of the session moves no focus, so there only the window's own
// commit of open editors does it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "formfixture.h"
#include "platform/inifile.h"
#include "wizard/progress/progress.h"
#include "wizard/controls/stringgrid.h"
#include "wizard/pages/headerpage.h"
#include "windowinput.h"

using namespace windowinput;

namespace {

// Qt's messages (warnings and the like) while it lives, instead of the standard error.
class QtMessages {
public:
    QtMessages() {
        current_ = this;
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            current_->messages_.push_back(text.toStdString());
        });
    }
    ~QtMessages() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    QtMessages(const QtMessages&) = delete;
    QtMessages& operator=(const QtMessages&) = delete;
    const std::vector<std::string>& Messages() const { return messages_; }

private:
    static inline QtMessages* current_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    std::vector<std::string> messages_;
};

}  // namespace

TEST_F(FormFixture, TextTypedIntoAnOpenCellIsSavedWhenTheWindowGoes) {
    struct Case {
        const char* name;
        std::function<void(TForm1*)> leave;
        bool windowCloses;
    } cases[] = {
        {"the window's close command", [](TForm1* f) { WSI::handleCloseEvent<WSI::SynchronousDelivery>(f->windowHandle()); }, true},
        {"Отмена", [](TForm1* f) { Click<WSI::SynchronousDelivery>(f->Frame121->BitBtn3); }, true},
        // A terminating signal ends the program on the GUI thread through the program's exit
        // call, which saves the pages as the program's entry installs it; the window stays up
        // until the process is gone.
        {"the end of the session",
         [](TForm1* f) {
             const ProgramExit previous = SetProgramExit([f](int) { f->FormDestroy(f); });
             EndProgramOnGuiThread();
             SetProgramExit(previous);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        form->resize(960, 640);
        PageList->clear();
        AddPage(form->Frame121);
        Show(form->Frame121);
        form->show();
        QApplication::processEvents();

        // A click on the equipment grid's cell of row 2, column 1, then the keys, as the window
        // system hands them over; no Enter, no other cell.
        TStringGrid* grid = form->Frame121->StringGrid1;
        const QRect cell = grid->visualItemRect(grid->item(2, 1));
        Click<WSI::SynchronousDelivery>(PointOf(grid->viewport(), cell.center()));
        for (char key : std::string("PENDING2")) QTest::keyClick(form->windowHandle(), key);
        // Two lines copied from a list of the laboratory's equipment.
        QApplication::clipboard()->setText(QStringLiteral(" A-17\nB-18"));
        QTest::keyClick(form->windowHandle(), Qt::Key_V, Qt::ControlModifier);
        QApplication::clipboard()->clear();
        ASSERT_NE(grid->InplaceEditor(), nullptr);
        ASSERT_EQ(grid->InplaceEditor()->text().toStdString(), "PENDING2 A-17");

        // What Qt says meanwhile: nothing (an editor handed over twice draws a warning).
        QtMessages said;
        c.leave(form);
        QApplication::processEvents();
        EXPECT_EQ(said.Messages(), std::vector<std::string>{});
        EXPECT_EQ(form->isVisible(), !c.windowCloses);
        platform::IniFile saved(dir / "TLVerify.INI");
        EXPECT_EQ(saved.ReadString("ReportHeader_SredstvoPoverki", "2_1", ""), "PENDING2 A-17");
        TearDown();
        boxes.Clear();
    }
}
