// The main form's handlers of the six measurement pages: the list's change, "Измерить" and the
// measurement run under the progress dialog.
#include <memory>

#include "platform/qt/messagebox.h"
#include "wizard/mainform.h"
#include "wizard/measurement/listwidget.h"
#include "wizard/measurement/paramsets.h"
#include "wizard/pages/measurepage.h"
#include "wizard/pages/stagepage.h"
#include "wizard/recorderinit.h"
#include "wizard/verify/calibrator.h"
#include "wizard/verify/run.h"

// What one run works with, copied on the GUI thread when it starts; the worker reads only this.
struct TForm1::MeasureRun {
    // Context.Progress points at the Progress held in the same run, so both live exactly as long
    // as the run.
    MeasureContext Context;
    std::vector<MeasureItem> Items;
    std::unique_ptr<DialogProgress> Progress;
};

// Nothing happens for a null list or set, a negative item, or an item past the set's signals. With
// 5 signals, item 5 returns without a change.
void SyncCheckMark(MeasureListWidget* list, int item, MeasurePointArray* set) {
    if (!list || item < 0 || !set || static_cast<size_t>(item) >= set->Signals.size()) return;
    list->SetChecked(item, set->Signals[static_cast<size_t>(item)].IsDone);
}

// Each of the six pages gets two callbacks: its list change and its "Измерить". Both capture a
// member-function pointer from the table, so each page reaches its own handler.
void TForm1::ConnectMeasurePages() {
    struct Page {
        TFrame9* frame;
        void (TForm1::*change)(int);
        void (TForm1::*click)(QObject*);
    } pages[] = {
        {Frame91, &TForm1::Frame91ListView1Change, &TForm1::Frame91Button2Click},
        {Frame92, &TForm1::Frame92ListView1Change, &TForm1::Frame92Button2Click},
        {Frame93, &TForm1::Frame93ListView1Change, &TForm1::Frame93Button2Click},
        {Frame94, &TForm1::Frame94ListView1Change, &TForm1::Frame94Button2Click},
        {Frame95, &TForm1::Frame95ListView1Change, &TForm1::Frame95Button2Click},
        {Frame96, &TForm1::Frame96ListView1Change, &TForm1::Frame96Button2Click},
    };
    for (const Page& p : pages) {
        p.frame->ListView1OnChange = [this, change = p.change](int item) { (this->*change)(item); };
        p.frame->Button2OnClick = [this, click = p.click](QObject* sender) { (this->*click)(sender); };
    }
}

// The page handles the change itself first. The check mark is reset from the set only while no
// measurement run is counted.
void TForm1::PageListChange(TFrame9* page, int item, MeasurePointArray* set) {
    page->ListView1Change(item);
    // While a run goes on its worker owns the set; the list follows the run's own changes.
    if (measureRuns_.load() == 0) SyncCheckMark(page->ListView1, item, set);
}

// Each page is paired with its parameter set. A set that does not exist yet passes null, which
// SyncCheckMark ignores.
void TForm1::Frame91ListView1Change(int item) { PageListChange(Frame91, item, ParamsU4.get()); }
void TForm1::Frame92ListView1Change(int item) { PageListChange(Frame92, item, ParamsU3.get()); }
void TForm1::Frame93ListView1Change(int item) { PageListChange(Frame93, item, ParamsProval.get()); }
void TForm1::Frame94ListView1Change(int item) { PageListChange(Frame94, item, ParamsI.get()); }
void TForm1::Frame95ListView1Change(int item) { PageListChange(Frame95, item, ParamsPhUI.get()); }
void TForm1::Frame96ListView1Change(int item) { PageListChange(Frame96, item, ParamsPerenapr.get()); }

// Each page passes its own DataHandle to the progress dialog, which hands it to MeasureExecute.
void TForm1::Frame91Button2Click(QObject*) { StartMeasure(Frame91->ListView1, 0); }
void TForm1::Frame92Button2Click(QObject*) { StartMeasure(Frame92->ListView1, 1); }
void TForm1::Frame93Button2Click(QObject*) { StartMeasure(Frame93->ListView1, 5); }
void TForm1::Frame94Button2Click(QObject*) { StartMeasure(Frame94->ListView1, 3); }
void TForm1::Frame95Button2Click(QObject*) { StartMeasure(Frame95->ListView1, 4); }
void TForm1::Frame96Button2Click(QObject*) { StartMeasure(Frame96->ListView1, 6); }

// Every item is copied with its index, caption and selected flag, so four items with one selected
// give four entries. The lambda holds the shared run, which keeps the copy alive for the worker.
void TForm1::StartMeasure(MeasureListWidget* list, uint32_t DataHandle) {
    if (!list || list->SelCount() == 0) {
        platform_qt::MessageBox("Выделите элемент списка", platform_qt::MB_OK | platform_qt::MB_ICONWARNING);
        return;
    }
    auto run = std::make_shared<MeasureRun>();
    for (int i = 0; i < list->ItemCount(); ++i) run->Items.push_back({i, list->ItemCaption(i), list->ItemSelected(i)});
    run->Progress = std::make_unique<DialogProgress>(*ProgressDialog1);
    MeasureContext& ctx = run->Context;
    ctx.Stage_Auto = Frame111->Stage_Auto;
    ctx.ErrorRepeatCount = Frame191->ErrorRepeatCount;  // the calibrator page's "AutoStage" settings
    ctx.ProvalPerenaprStartWait = static_cast<uint32_t>(Frame191->ProvalPerenaprStartWait);
    ctx.Calibrator = GetVerificationCalibrator();
    ctx.Progress = run->Progress.get();
    // The lambda forwards to the free CheckRecorder and adds no state.
    ctx.CheckRecorder = [](uint8_t connectionType, std::string& message) { return CheckRecorder(connectionType, message); };
    ProgressDialog1->Execute([this, run](QObject* Sender, uint32_t handle) { MeasureExecute(Sender, handle, *run); },
                             DataHandle);
}

// The counter goes up for the length of the run. The Leave guard lowers it even when the run
// throws, so list changes resync their check marks afterwards.
void TForm1::MeasureExecute(QObject*, uint32_t DataHandle, const MeasureRun& run) {
    ++measureRuns_;
    struct Leave {
        std::atomic<int>& runs;
        ~Leave() { --runs; }
    } leave{measureRuns_};
    ::MeasureExecute(run.Context, DataHandle, run.Items);
}
