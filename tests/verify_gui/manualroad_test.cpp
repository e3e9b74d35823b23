// The manual road end to end, offscreen: connect to the simulated recorder on COM1, measure one
// test signal on each of the six measurement pages with the signal the prompt asks for applied to
// the recorder's inputs, then a signal beyond tolerance.
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QTreeWidgetItem>
#include <cstdlib>

#include "tests/verify_gui/measurefixture.h"
#include "wizard/progress/progress.h"

namespace {

using vgui::kPrompt;

struct ManualRoad : vgui::MeasureFixture {
    // Measures item 0 of a page whose prompt applies signal 0 of `set` (scaled), with a dip when
    // `dips`.
    void MeasureWith(TFrame9* page, MeasurePointArray* set, int index, bool dips, double scale = 1.0) {
        prompts.Clear();
        prompts.onPrompt = [&, set, index, dips, scale](const std::string& caption) {
            EXPECT_EQ(caption, std::to_string(set->Signals[index].Number));
            sim.ApplySignal(vgui::SignalOf(set->Signals[index], scale));
            if (dips) DipLater();
        };
        ASSERT_NO_FATAL_FAILURE(Measure(page, index));
        EndDipper();
        QApplication::processEvents();
    }
};

TEST_F(ManualRoad, EveryPageMeasuresItsSignalAndAPointBeyondToleranceShowsRedAndBold) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    struct Page {
        TFrame9* page;
        MeasurePointArray* set;
        bool dips;
    } pages[] = {
        {form->Frame91, ParamsU4.get(), false},   {form->Frame92, ParamsU3.get(), false},
        {form->Frame93, ParamsProval.get(), true}, {form->Frame96, ParamsPerenapr.get(), true},
        {form->Frame94, ParamsI.get(), false},    {form->Frame95, ParamsPhUI.get(), false},
    };
    for (const Page& p : pages) {
        SCOPED_TRACE(p.set->Name);
        ASSERT_NO_FATAL_FAILURE(MeasureWith(p.page, p.set, 0, p.dips));
        const auto boxes = prompts.Boxes();
        ASSERT_EQ(boxes.size(), 1u) << boxes.back().text;  // the prompt and nothing else
        EXPECT_EQ(boxes[0].text, kPrompt + std::to_string(p.set->Signals[0].Number));
        EXPECT_EQ(boxes[0].flags, platform_qt::MB_OKCANCEL | platform_qt::MB_ICONWARNING);
        EXPECT_EQ(boxes[0].owner, form->ProgressDialog1->GetHandle());
        MeasureListWidget* list = p.page->ListView1;
        EXPECT_TRUE(list->ItemChecked(0));
        EXPECT_FALSE(list->ItemMark(0));
        // Each cell shows nominal/measured/error.
        const std::string cell = list->topLevelItem(0)->text(1).toStdString();
        EXPECT_EQ(std::count(cell.begin(), cell.end(), '/'), 2) << cell;
        p.set->RecalcQuality();
        EXPECT_TRUE(p.set->IsQuality());  // the set's verdict "Да"
    }

    // U4's second signal with every amplitude 1 % high: measured, but beyond its 0.2 % tolerance.
    ASSERT_NO_FATAL_FAILURE(MeasureWith(form->Frame91, ParamsU4.get(), 1, false, 1.01));
    EXPECT_EQ(prompts.Boxes().size(), 1u);
    MeasureListWidget* list = form->Frame91->ListView1;
    EXPECT_TRUE(list->ItemChecked(1));
    EXPECT_TRUE(list->ItemMark(1));
    QTreeWidgetItem* item = list->topLevelItem(1);
    EXPECT_TRUE(item->font(0).bold());
    EXPECT_EQ(item->foreground(0).color(), QColor(Qt::red));
    EXPECT_TRUE(list->CellMark(1, 1));  // U a
    EXPECT_TRUE(item->font(1).bold());
    EXPECT_FALSE(list->CellMark(1, 4));  // F is still within its tolerance
    EXPECT_TRUE(list->ItemChecked(0));  // the first point keeps its result
    ParamsU4->RecalcQuality();
    EXPECT_FALSE(ParamsU4->IsQuality());  // "Нет"

    // A dip that never comes: the point stays unticked with the message of the run.
    ASSERT_NO_FATAL_FAILURE(MeasureWith(form->Frame93, ParamsProval.get(), 1, false));
    const auto boxes = prompts.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text.rfind("Сигнал не обработан.\n\nНе были зарегистрированы провалы или перенапряжения.", 0), 0u)
        << boxes[1].text;
    EXPECT_EQ(boxes[1].flags, platform_qt::MB_ICONERROR);
    EXPECT_EQ(boxes[1].owner, form->ProgressDialog1->GetHandle());
    EXPECT_FALSE(form->Frame93->ListView1->ItemChecked(1));
    EXPECT_TRUE(form->Frame93->ListView1->ItemChecked(0));
    Show(form->Frame91);

    // What the technician sees, kept as a build artefact.
    if (const char* out = std::getenv("TLV_OUT_DIR")) {
        const QString dir = QString::fromUtf8(out) + "/../artifacts";
        QDir().mkpath(dir);
        form->grab().save(dir + "/measure-page-u4.png");
    }
}

}  // namespace

namespace {

struct SecondRun : ManualRoad {};

// Cancel, then the progress window closed while the worker still waits for the recorder, then
// "Измерить" again: the second run starts only after the first has ended.
TEST_F(SecondRun, NeverOverlapsAWorkerStillRunningAfterCancelAndClose) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    simrec::SimFaults slow;
    slow.Replies["rinfo"] = simrec::ReplyFault{simrec::ReplyFaultKind::Delay, 3000, false};
    sim.SetFaults(slow);
    QWidget* window = form->ProgressDialog1->GetHandle();
    auto* dlg = static_cast<TProgressDlg*>(window);
    bool first = true;
    prompts.onPrompt = [&](const std::string&) {
        sim.ApplySignal(vgui::SignalOf(ParamsU4->Signals[0]));
        if (!first) return;
        first = false;
        // Right after the first prompt: Cancel, then the window's close command.
        QTimer::singleShot(0, window, [&] {
            dlg->CancelBtn->click();
            if (window->windowHandle())
                window->windowHandle()->close();
            else
                window->close();
        });
    };
    ASSERT_NO_FATAL_FAILURE(Measure(form->Frame91, 0));
    // The window has gone while the first run's worker still waits for a reply: it has not yet
    // reported its end.
    EXPECT_EQ(prompts.Boxes().size(), 1u);
    sim.SetFaults({});
    ASSERT_NO_FATAL_FAILURE(Measure(form->Frame91, 0));
    std::vector<std::string> texts;
    for (const auto& b : prompts.Boxes()) texts.push_back(b.text);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], kPrompt + "1");
    EXPECT_EQ(texts[1], "Процесс вычислений прерван пользователем.");  // the first run ends first
    EXPECT_EQ(texts[2], kPrompt + "1");
    EXPECT_TRUE(form->Frame91->ListView1->ItemChecked(0));
}

}  // namespace
