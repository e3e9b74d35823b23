// The insulation pages under the offscreen platform: the per-keystroke number check, the in-place
// pass/fail combo over a verdict cell, the shared combo of the transducer tabs and the settings.
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <tuple>

#include "formfixture.h"
#include "wizard/controls/combobox.h"
#include "wizard/controls/pagecontrol.h"
#include "wizard/controls/stringgrid.h"
#include "wizard/pages/blockinsulationpage.h"

namespace {

struct InsulationPages : FormFixture {
    void SetUp() override {
        Open();
        form->show();
        QApplication::setActiveWindow(form);
    }
    // The block page on view: the page, its strength grid and the verdict combo.
    std::tuple<TFrame17*, TStringGrid*, TComboBox*> StrengthPage() {
        Show(form->Frame171);
        QApplication::processEvents();
        return {form->Frame171, form->Frame171->StringGrid2, form->Frame171->ComboBox1};
    }
    static void Pick(TComboBox* combo, int index) {
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
};

TEST_F(InsulationPages, TheVerdictComboEditsTheStrengthCellInPlace) {
    Show(form->Frame171);
    QApplication::processEvents();
    TFrame17* p = form->Frame171;
    TStringGrid* g = p->StringGrid2;
    EXPECT_EQ(g->Cell(0, 1), "Входы - корпус");  // from the shipped settings
    g->setFocus();
    g->setCurrentCell(1, 3);
    EXPECT_TRUE(p->ComboBox1->isHidden());
    p->StringGrid2DblClick(g);
    ASSERT_FALSE(p->ComboBox1->isHidden());
    EXPECT_EQ(p->ComboBox1->geometry(), g->CellRect(3, 1).translated(g->pos()));
    EXPECT_GE(p->ComboBox1->width(), p->ComboBox1->sizeHint().width());  // "Не соответствует" whole
    EXPECT_EQ(QApplication::focusWidget(), p->ComboBox1);
    EXPECT_EQ(p->ComboBox1->ItemIndex(), 0);  // an empty cell shows "Не соответствует"
    Pick(p->ComboBox1, 1);
    EXPECT_EQ(g->Cell(3, 1), "Соответствует");
    QTest::keyClick(p->ComboBox1, Qt::Key_Return);
    EXPECT_TRUE(p->ComboBox1->isHidden());
    EXPECT_EQ(QApplication::focusWidget(), g);
    EXPECT_EQ(g->Cell(3, 1), "Соответствует");

    // Enter on the grid opens the combo showing the cell; Esc then keeps the verdict.
    QTest::keyClick(g, Qt::Key_Return);
    ASSERT_FALSE(p->ComboBox1->isHidden());
    EXPECT_EQ(p->ComboBox1->ItemIndex(), 1);
    QTest::keyClick(p->ComboBox1, Qt::Key_Escape);
    EXPECT_TRUE(p->ComboBox1->isHidden());
    EXPECT_EQ(g->Cell(3, 1), "Соответствует");

    // A stray double click and Esc on an empty cell leave "Не соответствует" there.
    g->SetCell(3, 1, "");
    p->StringGrid2DblClick(g);
    QTest::keyClick(p->ComboBox1, Qt::Key_Escape);
    EXPECT_EQ(g->Cell(3, 1), "Не соответствует");
}

// A technician's mouse on the verdict combo: a double click on the cell, a click on the arrow,
// a click on the verdict in the opened list; then a click into the next table and typing there.
TEST_F(InsulationPages, AVerdictIsPickedWithTheMouseAndTheNextClickedCellTakesTheTyping) {
    auto [p, g, combo] = StrengthPage();
    const QPoint cell = g->visualItemRect(g->item(1, 3)).center();
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, cell);
    ASSERT_TRUE(combo->isVisible());
    ASSERT_EQ(QApplication::focusWidget(), combo);

    QTest::mouseClick(combo, Qt::LeftButton, {}, QPoint(combo->width() - 6, combo->height() / 2));
    QAbstractItemView* list = combo->view();
    ASSERT_TRUE(list->isVisible()) << "the list did not open";
    EXPECT_TRUE(combo->isVisible());
    EXPECT_EQ(g->Cell(3, 1), "") << "opening the list wrote a verdict";
    const QRect pass = list->visualRect(list->model()->index(1, 0));
    // The list ignores a release within the double-click time of its opening (the opening
    // click's own): the technician's pick comes after that pause.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, pass.center());
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(g->Cell(3, 1), "Соответствует");
    EXPECT_TRUE(combo->isVisible());

    TStringGrid* next = p->StringGrid3;
    QTest::mouseClick(next->viewport(), Qt::LeftButton, {}, next->visualItemRect(next->item(1, 2)).center());
    EXPECT_TRUE(combo->isHidden());
    EXPECT_EQ(g->Cell(3, 1), "Соответствует");
    // Typed into the window, so that every key goes wherever the focus is.
    for (char key : {'1', '5', '\r'}) QTest::keyClick(form->windowHandle(), key);
    EXPECT_EQ(next->Cell(2, 1), "15");
    EXPECT_TRUE(boxes.Boxes().empty());
}

// Alt+Down opens the list from the keyboard and the wheel turns the verdict over, as in any combo.
TEST_F(InsulationPages, TheVerdictComboOpensWithAltDownAndTurnsWithTheWheel) {
    auto [p, g, combo] = StrengthPage();
    g->setFocus();
    g->setCurrentCell(1, 3);
    QTest::keyClick(g, Qt::Key_Return);
    ASSERT_EQ(QApplication::focusWidget(), combo);

    QTest::keyClick(combo, Qt::Key_Down, Qt::AltModifier);
    QAbstractItemView* list = combo->view();
    ASSERT_TRUE(list->isVisible()) << "Alt+Down did not open the list";
    EXPECT_TRUE(combo->isVisible());
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(g->Cell(3, 1), "Соответствует");
    EXPECT_EQ(QApplication::focusWidget(), combo);

    // One notch up turns it back to "Не соответствует".
    const QPoint centre = combo->rect().center();
    QWheelEvent up(centre, combo->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(combo, &up);
    EXPECT_EQ(g->Cell(3, 1), "Не соответствует");
    EXPECT_TRUE(combo->isVisible());
    QTest::keyClick(combo, Qt::Key_Return);
    EXPECT_TRUE(combo->isHidden());
    EXPECT_EQ(QApplication::focusWidget(), g);
    EXPECT_EQ(g->Cell(3, 1), "Не соответствует");
}

TEST_F(InsulationPages, NoComboWhereItWouldStickOutOfTheGrid) {
    Show(form->Frame171);
    TFrame17* p = form->Frame171;
    TStringGrid* g = p->StringGrid2;
    g->setFixedSize(150, 30);  // the verdict column lies outside
    QApplication::processEvents();
    g->setCurrentCell(1, 3);
    p->StringGrid2DblClick(g);
    EXPECT_TRUE(p->ComboBox1->isHidden());
    EXPECT_EQ(g->Cell(3, 1), "");
    // Title cells open nothing either.
    g->setCurrentCell(0, 3);
    p->StringGrid2DblClick(g);
    EXPECT_TRUE(p->ComboBox1->isHidden());
}

TEST_F(InsulationPages, MeasuredValuesAreCheckedAsTheyAreTyped) {
    Show(form->Frame171);
    TStringGrid* g = form->Frame171->StringGrid1;
    EXPECT_EQ(g->Cell(1, 1), "20");
    EXPECT_FALSE(g->item(1, 1)->flags() & Qt::ItemIsEditable);  // the norm is a title cell
    struct Case {
        const char* keys;
        size_t messages;
        const char* cell;
    };
    const Case cases[] = {{"25", 0, "25"}, {"2O", 1, ""}, {"-1", 1, "1"}, {"1.5", 0, "1.5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        boxes.Clear();
        g->SetCell(2, 1, "");
        g->setCurrentCell(1, 2);
        g->editItem(g->item(1, 2));
        ASSERT_NE(g->InplaceEditor(), nullptr);
        QTest::keyClicks(g->InplaceEditor(), QString::fromUtf8(c.keys));
        EXPECT_EQ(boxes.Boxes().size(), c.messages);
        for (auto& b : boxes.Boxes()) EXPECT_EQ(b.text, "Требуется положительное число или пусто.");
        EXPECT_EQ(g->Cell(2, 1), c.cell);
    }
}

// A box that is modal as the real one is: it takes the focus while its own loop runs.
struct ModalBoxes : platform_qt::ScriptedMessageBoxes {
    int Show(QWidget* owner, const std::string& text, const std::string& caption, unsigned flags) override {
        const int answer = ScriptedMessageBoxes::Show(owner, text, caption, flags);
        QDialog box;
        box.setModal(true);
        QTimer::singleShot(0, &box, &QDialog::accept);
        box.exec();
        return answer;
    }
};

TEST_F(InsulationPages, ARefusedKeystrokeKeepsTheEditorOpenBehindItsModalBox) {
    // The box took the focus from the editor inside the editor's key press; the grid closed and
    // deleted the editor there, and the key press went on in freed memory.
    ModalBoxes modal;
    platform_qt::SetMessageBoxService(&modal);
    Show(form->Frame171);
    TStringGrid* g = form->Frame171->StringGrid1;
    g->setFocus();
    g->setCurrentCell(1, 2);
    g->editItem(g->item(1, 2));
    QPointer<QLineEdit> editor = g->InplaceEditor();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "2O");
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].text, "Требуется положительное число или пусто.");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "");
    EXPECT_EQ(g->Cell(2, 1), "");
    QTest::keyClicks(editor, "25");
    EXPECT_EQ(g->Cell(2, 1), "25");
    platform_qt::SetMessageBoxService(&boxes);
}

TEST_F(InsulationPages, TheSharedComboFollowsTheGridThatHasTheFocus) {
    TFrame18* p = form->Frame181;
    Show(p);
    p->PageControl1->setCurrentIndex(1);
    p->PageControl3->setCurrentIndex(2);
    QApplication::processEvents();
    TStringGrid* g = p->Grids[5];  // ИПТ300, phase C
    ASSERT_TRUE(g->isVisible());
    EXPECT_EQ(g->Cell(1, 1), "не менее 20 МОм");
    g->setFocus();
    EXPECT_EQ(CurrentInsulationGrid, g);
    EXPECT_EQ(p->ComboBox1->parentWidget(), g->parentWidget());
    g->setCurrentCell(2, 3);
    p->StringGrid1DblClick(g);
    ASSERT_FALSE(p->ComboBox1->isHidden());
    EXPECT_GE(p->ComboBox1->width(), p->ComboBox1->sizeHint().width());  // "Не соответствует" whole
    Pick(p->ComboBox1, 1);
    QTest::keyClick(p->ComboBox1, Qt::Key_Return);
    EXPECT_EQ(g->Cell(3, 2), "Соответствует");
    EXPECT_EQ(p->Grids[4]->Cell(3, 2), "");
    // The verdict is saved with its tab's section.
    p->SaveSettings(*IniFile, "Frame181");
    EXPECT_EQ(IniFile->ReadString("IPT-300_3", "2_3", ""), "Соответствует");
}

}  // namespace
