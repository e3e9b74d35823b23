/*
 * Tests the about dialog. It opens modally from a page's button through the hook given to
 * SetAboutBox, and OK or reject closes it. A click on its address label passes the label's text to
 * the desktop opener. It is shown centred on the screen with the credits in full. Each test resets
 * the page framework and points the settings file into a temporary folder before building the main
 * window, then resets the framework again after deleting it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>

#include "platform/shell.h"
#include "testdir.h"
#include "wizard/aboutbox.h"
#include "wizard/mainform.h"

namespace {
// Records each target it is given and reports success without launching anything, so the test can
// compare what a click on the address label passed on.
class RecordingOpener : public platform::ShellOpener {
public:
    std::vector<std::string> opened;
    bool Open(const std::string& target) override {
        opened.push_back(target);
        return true;
    }
};
}  // namespace

TEST(AboutBox, OpensModallyFromAPageAndReturnsToIt) {
    TempDir dir;
    ResetPageFramework();
    SetSettingsFileName(dir / "TLVerify.INI");
    auto* form = new TForm1();
    form->FormCreate(form);
    auto* about = new TOKBottomDlg(form);
    // The hook runs the dialog's exec, so the page button's click blocks in a nested event loop
    // until the timer below closes the dialog.
    SetAboutBox([about] { about->exec(); });
    EXPECT_EQ(about->windowTitle().toStdString(), "О программе");
    EXPECT_EQ(about->Label1->text().toStdString(), "Мастер поверки ТЛ3.14К");
    EXPECT_EQ(about->Label2->text().toStdString(), "Версия: 1.2.1");
    EXPECT_FALSE(about->CancelBtn->isVisibleTo(about));
    ShowNeighbourPage(form->Frame161, true);
    bool wasModal = false;
    // The timer fires inside exec's event loop, 50 ms after the click below starts it; it records
    // modality while the dialog is up and then accepts it, which lets the click return.
    QTimer::singleShot(50, [&] {
        wasModal = about->isModal() && about->isVisible();
        about->OKBtn->click();
    });
    // The click returns only after the dialog has closed, so the checks below see its final
    // result.
    form->Frame81->BitBtn4->click();
    EXPECT_TRUE(wasModal);
    EXPECT_EQ(about->result(), QDialog::Accepted);
    EXPECT_TRUE(form->Frame81->isVisibleTo(form));
    // Esc closes it as well.
    QTimer::singleShot(50, [&] { about->reject(); });
    form->Frame81->BitBtn4->click();
    EXPECT_EQ(about->result(), QDialog::Rejected);
    // A click on the address hands it to the desktop.
    RecordingOpener opener;
    // SetShellOpener returns the opener it replaced, which is put back before any assertion can
    // end the test early.
    platform::ShellOpener* prev = platform::SetShellOpener(&opener);
    // A left press and release at (2, 2), inside the label, make a full click; the press carries
    // the held button and the release none.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(about->Label4, &press);
    QApplication::sendEvent(about->Label4, &release);
    platform::SetShellOpener(prev);
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0], about->Label4->text().toStdString());
    // Clearing the hook keeps later tests from calling into a dialog whose parent is deleted
    // below.
    SetAboutBox(nullptr);
    delete form;
    ResetPageFramework();
}

TEST(AboutBox, CentredOnTheScreenWithItsCreditsInFull) {
    TempDir dir;
    ResetPageFramework();
    SetSettingsFileName(dir / "TLVerify.INI");
    auto* form = new TForm1();
    form->FormCreate(form);
    form->move(0, 0);
    auto* about = new TOKBottomDlg(form);
    about->show();
    // processEvents lets the show settle before the geometry is read.
    QApplication::processEvents();
    const QRect screen = about->screen()->availableGeometry();
    const QPoint centre = about->frameGeometry().center();
    // One pixel of tolerance allows for an odd size difference between screen and frame being
    // rounded either way.
    EXPECT_LE(std::abs(centre.x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(centre.y() - screen.center().y()), 1);
    EXPECT_EQ(about->windowTitle().toStdString(), "О программе");
    // Every line of the credits shows; there is nothing to scroll.
    EXPECT_EQ(about->Memo1->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(about->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(about->Memo1->document()->blockCount(), 2);
    about->hide();
    delete form;
    ResetPageFramework();
}
