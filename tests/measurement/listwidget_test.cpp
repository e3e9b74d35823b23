/*
 * Tests that MeasureListWidget, filled by a Params_U set read from a temporary settings text,
 * shows the set's columns and rows. It also checks that changes requested from a worker thread
 * reach the widget only once the GUI thread processes events. ModelWatch listens to the model's
 * change signals and notes any that fire off the GUI thread, and Pump drains the event queue so
 * queued changes are applied. Later tests show the list on screen, drive it with simulated mouse
 * and key input, and count the grabbed pixels inside the check indicators to judge how an
 * out-of-tolerance row is drawn.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>

#include "platform/exception.h"
#include "testutil.h"
#include "wizard/measurement/listwidget.h"
#include "wizard/measurement/paramsets.h"

namespace {

// Two signals of set U4. Signal 1 has nominals and tolerances for the three voltages, F_usr_1 and
// the three angles. Signal 2 has only Number and F_usr_1, so its voltage nominals read as 0, which
// the worker test uses to force a division by zero.
const char* const kSet =
    "[U4]\nSignalCount=2\n"
    "[U4_1]\nNumber=1\nU_A=57.735\nU_A__prec=0.2\nU_B=57.735\nU_B__prec=0.2\nU_C=57.735\nU_C__prec=0.2\n"
    "F_usr_1=50\nF_usr_1__prec=0.02\nPh_UU_usr_A=120\nPh_UU_usr_A__prec=0.1\nPh_UU_usr_B=120\n"
    "Ph_UU_usr_B__prec=0.1\nPh_UU_usr_C=120\nPh_UU_usr_C__prec=0.1\n"
    "[U4_2]\nNumber=2\nF_usr_1=50\nF_usr_1__prec=0.02\n";

// Counts the widget model's changes and notes whether any came from another thread.
struct ModelWatch {
    // These are atomic because a connection without a context object is direct, so the lambda runs
    // in whichever thread emits the signal.
    std::atomic<int> changes{0};
    std::atomic<bool> offThread{false};
    explicit ModelWatch(QAbstractItemModel* m) {
        auto note = [this] {
            ++changes;
            // A true here means the model emitted a change outside the application's main thread.
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) offThread = true;
        };
        // Only these four kinds of change are counted; removals of rows or columns are not
        // watched.
        QObject::connect(m, &QAbstractItemModel::dataChanged, note);
        QObject::connect(m, &QAbstractItemModel::rowsInserted, note);
        QObject::connect(m, &QAbstractItemModel::columnsInserted, note);
        QObject::connect(m, &QAbstractItemModel::modelReset, note);
    }
};

// Several short passes let events posted while earlier ones are handled run as well, each pass
// being limited to 5 ms.
void Pump() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Built on the GUI thread, the set fills the list at once, so no Pump is needed before checking
// the eight columns (N, three voltages, F, three angles) and the two rows.
TEST(MeasureList, BuildsColumnsAndItemsOnTheGuiThread) {
    mtest::TempIni ini(kSet);
    MeasureListWidget list;
    Params_U u("U4", &list, ini, false);
    ASSERT_EQ(list.columnCount(), 8);
    EXPECT_EQ(list.headerItem()->text(0), "N");
    EXPECT_EQ(list.headerItem()->text(4), "F");
    EXPECT_EQ(list.headerItem()->text(5), QString::fromUtf8("φU ab"));
    ASSERT_EQ(list.topLevelItemCount(), 2);
    QTreeWidgetItem* item = list.topLevelItem(0);
    EXPECT_EQ(item->text(0), "1");
    EXPECT_EQ(item->text(1), "57.735");
    EXPECT_EQ(item->checkState(0), Qt::Unchecked);
    EXPECT_FALSE(item->flags() & Qt::ItemIsUserCheckable);  // only the program sets the mark
}

TEST(MeasureList, SetPointDoneFromAWorkerChangesTheListOnlyOnTheGuiThread) {
    // The comma separator shows only in the nominal part of a cell text (57,735), while the
    // measured value and the error keep the point.
    mtest::ScopedSeparator sep(',');
    mtest::TempIni ini(kSet);
    MeasureListWidget list;
    Params_U u("U4", &list, ini, false);
    ModelWatch watch(list.model());
    // 57.8 against 57.735 is (0.065 / 57.735) * 100 = 0.1126 %, shown as 0.113 and within 0.2.
    // U_C's 57.5 gives -0.407 %, which is outside it.
    u.U.A.Points()[0].Value = 57.8;
    u.U.B.Points()[0].Value = 57.735;
    u.U.C.Points()[0].Value = 57.5;  // out of tolerance
    u.F_usr_1.Points()[0].Value = 50;
    for (int k = 0; k < 3; ++k) u.Ph_UU_usr[k].Points()[0].Value = 120;
    u.U.A.Points()[1].Value = 219;

    std::string failure;
    std::thread worker([&] {
        // Signal 1 is finished before signal 2 throws. The exception is caught inside the worker
        // because an exception leaving a std::thread body terminates the program.
        u.SetPointDone(0, true);
        try {
            u.SetPointDone(1, true);  // U_A of signal 2 has nominal 0
        } catch (const Exception& e) {
            failure = e.Message;
        }
    });
    worker.join();
    EXPECT_EQ(failure, "Floating point division by zero");
    // Nothing has touched the widget yet: every change waits for the GUI thread.
    EXPECT_EQ(watch.changes.load(), 0);
    EXPECT_EQ(list.topLevelItem(0)->checkState(0), Qt::Unchecked);
    // Pump applies the queued changes, and the watch must then have seen them, all emitted on the
    // GUI thread.
    Pump();
    EXPECT_GT(watch.changes.load(), 0);
    EXPECT_FALSE(watch.offThread.load());

    QTreeWidgetItem* item = list.topLevelItem(0);
    // The row is checked as done and marked because its U_C cell is out of tolerance. The failing
    // cell becomes bold and red, and column 0 becomes bold for the row mark.
    EXPECT_EQ(item->checkState(0), Qt::Checked);
    EXPECT_TRUE(list.ItemMark(0));
    EXPECT_EQ(item->text(1), QString::fromUtf8("57,735/57.8/0.113%"));
    EXPECT_EQ(item->text(3), QString::fromUtf8("57,735/57.5/-0.407%"));
    EXPECT_FALSE(list.CellMark(0, 1));
    EXPECT_TRUE(list.CellMark(0, 3));
    EXPECT_TRUE(item->font(3).bold());
    EXPECT_EQ(item->foreground(3).color(), QColor(Qt::red));
    EXPECT_FALSE(item->font(1).bold());
    EXPECT_TRUE(item->font(0).bold());

    // SetPointDone threw for signal 2, so its row stays unchecked and unmarked, keeping the
    // nominal texts 0 for U_A and 50 for F.
    QTreeWidgetItem* failed = list.topLevelItem(1);
    EXPECT_EQ(failed->checkState(0), Qt::Unchecked);
    EXPECT_FALSE(list.ItemMark(1));
    EXPECT_EQ(failed->text(1), "0");
    EXPECT_EQ(failed->text(4), "50");

    // A passing re-measure on the GUI thread takes the red marks away again.
    u.U.C.Points()[0].Value = 57.7;
    // 57.7 gives (-0.035 / 57.735) * 100 = -0.061 %, within 0.2, so re-evaluating clears both the
    // row mark and the cell mark.
    u.SetPointDone(0, true);
    Pump();
    EXPECT_FALSE(list.ItemMark(0));
    EXPECT_FALSE(list.CellMark(0, 3));
    EXPECT_FALSE(item->font(3).bold());
    EXPECT_NE(item->foreground(3).color(), QColor(Qt::red));
}

// After the set is destroyed and events are pumped, the widget has no rows and no columns. A new
// set on the same widget therefore builds its eight columns from scratch instead of appending to
// old ones.
TEST(MeasureList, DestroyingTheSetClearsTheList) {
    mtest::TempIni ini(kSet);
    MeasureListWidget list;
    auto u = std::make_unique<Params_U>("U4", &list, ini, false);
    u.reset();
    Pump();
    EXPECT_EQ(list.topLevelItemCount(), 0);
    EXPECT_EQ(list.columnCount(), 0);
    u = std::make_unique<Params_U>("U4", &list, ini, false);
    EXPECT_EQ(list.columnCount(), 8);
    EXPECT_EQ(list.headerItem()->text(0), "N");
    EXPECT_EQ(list.topLevelItemCount(), 2);
}

// A worker queues a row and a check for a widget that is destroyed before the queue runs. The test
// passes if draining the queue afterwards does not crash.
TEST(MeasureList, QueuedChangesForADestroyedListAreDropped) {
    auto list = std::make_unique<MeasureListWidget>();
    list->AddColumn("N");
    std::thread worker([&] {
        list->AddItem("1", false);
        list->SetChecked(0, true);
    });
    worker.join();
    list.reset();
    Pump();  // must not touch the destroyed widget
    SUCCEED();
}

}  // namespace

namespace {

// A list of three test signals numbered 1, 2 and 7, on view.
struct ShownList {
    // No nominals are given. The tests use only the three rows, whose captions come from Number.
    mtest::TempIni ini{"[U4]\nSignalCount=3\n[U4_1]\nNumber=1\n[U4_2]\nNumber=2\n[U4_3]\nNumber=7\n"};
    MeasureListWidget list;
    Params_U u{"U4", &list, ini, false};
    // Sized and shown so the rows have on-screen rectangles for the simulated clicks and for the
    // pixel grab.
    ShownList() {
        list.resize(600, 200);
        list.show();
    }
};

TEST(MeasureList, TheUserSelectsSeveralRowsAndEnterOrADoubleClickReachThePage) {
    std::vector<int> changes;
    std::vector<char> keys;
    int doubleClicks = 0;
    ShownList shown;
    MeasureListWidget& list = shown.list;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // OnChange, OnKeyPress and OnDblClick are the widget's callbacks; each records what it
    // receives.
    list.OnChange = [&](int i) { changes.push_back(i); };
    list.OnKeyPress = [&](char k) { keys.push_back(k); };
    list.OnDblClick = [&] { ++doubleClicks; };
    auto rowCentre = [&](int i) { return list.visualItemRect(list.topLevelItem(i)).center(); };

    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(0));
    // A control-click adds row 2 to the selection without dropping row 0, so two rows are selected
    // and row 1 is not.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(2));
    EXPECT_EQ(list.SelCount(), 2);
    EXPECT_TRUE(list.ItemSelected(0));
    EXPECT_FALSE(list.ItemSelected(1));
    EXPECT_TRUE(list.ItemSelected(2));
    EXPECT_EQ(list.ItemCaption(2), "7");
    ASSERT_FALSE(changes.empty());
    // The last change reported is the row that was just clicked.
    EXPECT_EQ(changes.back(), 2);

    QTest::keyClick(&list, Qt::Key_Return);
    // Return reaches OnKeyPress as character code 13.
    EXPECT_EQ(keys, std::vector<char>{13});
    EXPECT_EQ(list.SelCount(), 2);  // Enter does not change the selection
    QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(1));
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(1));
    // One double click on row 1 gives exactly one OnDblClick call.
    EXPECT_EQ(doubleClicks, 1);

    // A check change is a change of its item too.
    changes.clear();
    list.SetChecked(1, true);
    // Checking row 1 from code reports exactly one change, for row 1.
    EXPECT_EQ(changes, std::vector<int>{1});
    // The selection stays visible without the focus.
    EXPECT_EQ(list.palette().color(QPalette::Inactive, QPalette::Highlight),
              list.palette().color(QPalette::Active, QPalette::Highlight));
}

}  // namespace

namespace {

// The pixels of `image` inside `r` that are red (an out-of-tolerance mark) and those that are dark
// (a mark drawn in the text colour).
struct Ink {
    int red = 0, dark = 0;
};
// Scans every pixel of r, both edges included. A pixel counts as red or dark or neither, never
// both, since red needs a red channel above 150 and dark needs one below 110.
Ink InkIn(const QImage& image, const QRect& r) {
    Ink ink;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 90 && c.blue() < 90) ++ink.red;
            if (c.red() < 110 && c.green() < 110 && c.blue() < 110) ++ink.dark;
        }
    return ink;
}

TEST(MeasureList, AnOutOfToleranceRowDrawsItsCheckMarkRedAndBoldLikeItsTexts) {
    ShownList shown;
    MeasureListWidget& list = shown.list;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // Row 0 measured out of tolerance, row 1 measured within it, row 2 not measured.
    list.SetChecked(0, true);
    list.SetItemMark(0, true);
    list.SetChecked(1, true);
    // With no current item and no selection, no highlight colour falls inside the indicators, so
    // only the mark's ink is counted.
    list.setCurrentItem(nullptr);
    list.clearSelection();
    Pump();
    const QImage image = list.viewport()->grab().toImage();
    // Builds a view item option for the row's column-0 cell with a check indicator and text, so
    // the style places the indicator where the view drew it.
    auto indicator = [&](int row) {
        QStyleOptionViewItem opt;
        opt.initFrom(&list);
        opt.rect = list.visualRect(list.model()->index(row, 0));
        opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        opt.text = list.topLevelItem(row)->text(0);
        const QRect r = list.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, &list);
        return r.adjusted(2, 2, -2, -2);  // the mark inside the box's frame
    };
    const Ink marked = InkIn(image, indicator(0)), plain = InkIn(image, indicator(1)), none = InkIn(image, indicator(2));
    EXPECT_EQ(none.red, 0);
    EXPECT_EQ(plain.red, 0);
    EXPECT_GT(plain.dark, 0) << "no check mark drawn for a measured row";
    // Boldness is judged by area: the red mark must cover more pixels than the plain dark mark,
    // and none of its pixels may be dark.
    EXPECT_GT(marked.red, plain.dark) << "the out-of-tolerance check mark is not red and bold";
    EXPECT_EQ(marked.dark, 0);
}

}  // namespace
