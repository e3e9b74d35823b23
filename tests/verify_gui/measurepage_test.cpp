// The measurement page and the main form's handlers offscreen: the layout, "Измерить" following
// the selection, Enter and double-click, the request for a selection, and check boxes that always
// show the done flag.
#include <QCheckBox>
#include <QPushButton>
#include <QLabel>
#include <QTest>
#include <QTreeWidgetItem>

#include "tests/wizard/formfixture.h"
#include "wizard/controls/combobox.h"
#include "wizard/measurement/listwidget.h"
#include "wizard/measurement/paramsets.h"
#include "wizard/pages/kindpage.h"
#include "wizard/pages/measurepage.h"

namespace {

// The parameter sets are globals built by the kind page, so TearDown releases them before the base
// teardown and no test sees another's sets.
struct MeasurePage : FormFixture {
    // The kind page's "Далее >" builds the voltage and dip sets into their pages' lists.
    void OpenWithSets() {
        Open();
        form->show();
        // Item 1 of the kind page's combo box, then "Далее >", creates the sets and fills the
        // measurement pages' lists.
        form->Frame161->ComboBox1->SetItemIndex(1);
        form->Frame161->BitBtn2->click();
        ASSERT_TRUE(ParamsU4);
        Show(form->Frame91);
        // The mouse tests compute click points from visualItemRect, which needs the form shown and
        // laid out.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    }
    void TearDown() override {
        ReleaseParameterSets();
        FormFixture::TearDown();
    }
};

TEST_F(MeasurePage, LayoutOfTheSixPages) {
    // Open() alone is enough here: the layout is checked without any sets, so the lists are empty.
    Open();
    struct Case {
        TFrame9* page;
        const char* scheme;
    } cases[] = {{form->Frame91, "4-х проводная схема"}, {form->Frame92, "3-х проводная схема"},
                 {form->Frame93, ""}, {form->Frame94, ""}, {form->Frame95, ""}, {form->Frame96, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page->Name());
        EXPECT_EQ(c.page->Button2->text().toStdString(), "Измерить");
        EXPECT_FALSE(c.page->Button2->isEnabled());  // until a signal is selected
        // isVisibleTo(page) checks the check box's own visibility even though the form is never
        // shown in this test.
        EXPECT_FALSE(c.page->CheckBox1->isVisibleTo(c.page));
        EXPECT_EQ(c.page->CheckBox1->text().toStdString(), "Автомат.");
        EXPECT_EQ(c.page->Label3->text().toStdString(), c.scheme);
        EXPECT_TRUE(c.page->Label3->font().bold());
        EXPECT_EQ(c.page->Label3->font().pixelSize(), 17);
        EXPECT_EQ(c.page->ListView1->selectionMode(), QAbstractItemView::ExtendedSelection);
        EXPECT_EQ(c.page->ListView1->font().pixelSize(), 13);
    }
}

TEST_F(MeasurePage, MeasureFollowsTheSelection) {
    ASSERT_NO_FATAL_FAILURE(OpenWithSets());
    MeasureListWidget* list = form->Frame91->ListView1;
    ASSERT_GE(list->ItemCount(), 2);
    // Selecting any row enables "Измерить". Extended selection then lets a second row join, and
    // clearing the selection disables the button again.
    list->topLevelItem(1)->setSelected(true);
    EXPECT_TRUE(form->Frame91->Button2->isEnabled());
    list->topLevelItem(0)->setSelected(true);
    EXPECT_EQ(list->SelCount(), 2);
    list->clearSelection();
    EXPECT_FALSE(form->Frame91->Button2->isEnabled());
}

TEST_F(MeasurePage, EnterWithNothingSelectedAsksForASelectionAndRunsNothing) {
    ASSERT_NO_FATAL_FAILURE(OpenWithSets());
    for (TFrame9* page : {form->Frame91, form->Frame93}) {
        // The box record is cleared for each page, so the assertion sees only that page's box.
        boxes.Clear();
        Show(page);
        page->ListView1->clearSelection();
        page->ListView1->setFocus();
        QTest::keyClick(page->ListView1, Qt::Key_Return);
        ASSERT_EQ(Texts(), std::vector<std::string>{"Выделите элемент списка"});
        EXPECT_EQ(boxes.Boxes()[0].flags, platform_qt::MB_OK | platform_qt::MB_ICONWARNING);
        EXPECT_FALSE(form->ProgressDialog1->GetHandle()->isVisible());
    }
    EXPECT_FALSE(ParamsU4->Signals[0].IsDone);
}

TEST_F(MeasurePage, DoubleClickAndEnterPressMeasureEvenWhenItIsDisabled) {
    ASSERT_NO_FATAL_FAILURE(OpenWithSets());
    TFrame9* page = form->Frame91;
    int presses = 0;
    // The handler is replaced by a counter, so no run starts and only the presses are counted.
    page->Button2OnClick = [&](QObject* sender) {
        EXPECT_EQ(sender, page->Button2);
        ++presses;
    };
    ASSERT_FALSE(page->Button2->isEnabled());
    page->ListView1DblClick(page->ListView1);
    char enter = 13, other = 'a';
    // Key code 13 (Enter) presses the button, while 'a' does not: two presses from one double
    // click and one Enter.
    page->ListView1KeyPress(page->ListView1, enter);
    page->ListView1KeyPress(page->ListView1, other);
    EXPECT_EQ(presses, 2);
    const QPoint row = page->ListView1->visualItemRect(page->ListView1->topLevelItem(0)).center();
    // The press selects row 0 before the real double click, which adds the third press.
    QTest::mousePress(page->ListView1->viewport(), Qt::LeftButton, Qt::NoModifier, row);
    QTest::mouseDClick(page->ListView1->viewport(), Qt::LeftButton, Qt::NoModifier, row);
    EXPECT_EQ(presses, 3);
}

TEST_F(MeasurePage, ADoubleClickOnEmptyListSpaceAsksForASelectionAndRunsNothing) {
    ASSERT_NO_FATAL_FAILURE(OpenWithSets());
    TFrame9* page = form->Frame91;
    MeasureListWidget* list = page->ListView1;
    const int last = list->ItemCount() - 1;
    ASSERT_GE(last, 0);
    const QRect bottom = list->visualItemRect(list->topLevelItem(last));
    // The point lies 20 px below the last row. The assertion after it makes sure that point is
    // still inside the viewport.
    const QPoint empty(bottom.center().x(), bottom.bottom() + 20);
    ASSERT_LT(empty.y(), list->viewport()->height()) << "no empty space below the rows";
    list->clearSelection();
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, empty);
    ASSERT_EQ(Texts(), std::vector<std::string>{"Выделите элемент списка"});
    EXPECT_EQ(boxes.Boxes()[0].flags, platform_qt::MB_OK | platform_qt::MB_ICONWARNING);
    EXPECT_FALSE(form->ProgressDialog1->GetHandle()->isVisible());
    for (const auto& s : ParamsU4->Signals) EXPECT_FALSE(s.IsDone);

    // With a row selected the same double click presses "Измерить" for that row.
    int presses = 0;
    page->Button2OnClick = [&](QObject*) { ++presses; };
    // Clicking the last row selects it. The double click on empty space then presses once and
    // leaves one row selected.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, bottom.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, empty);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(list->SelCount(), 1);
}

TEST_F(MeasurePage, ACheckBoxAlwaysShowsTheDoneFlag) {
    ASSERT_NO_FATAL_FAILURE(OpenWithSets());
    MeasureListWidget* list = form->Frame91->ListView1;
    QTreeWidgetItem* item = list->topLevelItem(0);
    // A click that ticks a point not measured is undone at once.
    item->setCheckState(0, Qt::Checked);
    EXPECT_EQ(item->checkState(0), Qt::Unchecked);
    // And a click that unticks a measured point.
    ParamsU4->Signals[0].IsDone = true;
    // The row's box is first brought in line with IsDone, so the untick below has a ticked box to
    // undo.
    list->SetChecked(0, true);
    item->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(item->checkState(0), Qt::Checked);
    // Outside the set's signals, or without a set, nothing changes.
    SyncCheckMark(list, 99, ParamsU4.get());
    SyncCheckMark(list, 1, nullptr);
    SyncCheckMark(list, -1, ParamsU4.get());
    EXPECT_EQ(list->topLevelItem(1)->checkState(0), Qt::Unchecked);
}

}  // namespace
