#pragma once
// The main window: carries every wizard page, the recorder's port and the progress dialog.
#include <QMainWindow>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>

#include "wizard/pages.h"
#include "wizard/progress/progress.h"
#include "wizard/recorder/comm.h"
#include "wizard/recorder/records.h"

class MeasureListWidget;
class MeasurePointArray;
class RecorderPort;
class TReportOpenings;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* owner = nullptr);
    ~TForm1() override;

    // After every page exists: the page order and the first page.
    void FormCreate(QObject* Sender);
    // Every page still in the page list saves its settings; runs once, however the program ends.
    void FormDestroy(QObject* Sender);
    void Timer1Timer(QObject* Sender);

    // The kind page's "Далее >": the verification kind, the clock-error limit, the four sets it decides.
    void Frame161BitBtn2Click(QObject* Sender);
    // The stage page's "Далее >": the page list of the chosen operations.
    void Frame111BitBtn2Click(QObject* Sender);
    // The block insulation page's "Далее >": the transducer insulation page and its tabs.
    void Frame171BitBtn2Click(QObject* Sender);
    // The COM page's "Далее >": opens the port, initialises the recorder, identifies the transducers.
    void Frame81BitBtn2Click(QObject* Sender);
    // The (hidden) "< Назад" of the recorder information page: closes the port.
    void Frame101BitBtn1Click(QObject* Sender);
    // "Отчёт" of the report page: the report run under the progress dialog.
    void Frame131BitBtn2Click(QObject* Sender);
    // The report run (DataHandle 2), on the progress dialog's worker.
    void ReportExecute(QObject* Sender, uint32_t DataHandle);
    // The reports handed to the desktop, whose failures to open are shown in their order (GUI thread).
    std::shared_ptr<TReportOpenings> ReportOpenings();
    // True while a report handed to the desktop has no answer yet, or its box is still to come.
    bool ReportOpeningsPending() const;
    // Loads the calibrator driver and fills the calibrator page; false when that did not succeed
    // (the reason was shown).
    bool ConnectCalibratorPool();
    // The calibrator runs (worker thread): DataHandle 1 finds the calibrators, 0 opens the one
    // selected on the calibrator page.
    void CalibratorExecute(QObject* Sender, uint32_t DataHandle);
    // "Далее >" of the calibrator page: opens the chosen calibrator and shows what it holds.
    void Frame191BitBtn2Click(QObject* Sender);
    // "Далее >" of the calibrator information page: the calibrator becomes the verification source.
    void Frame201BitBtn2Click(QObject* Sender);

    // The measurement pages (mainform_measure.cpp): a change of a page's list keeps "Измерить" and
    // the check marks in step; "Измерить" measures the selected test signals of the page's set.
    void Frame91ListView1Change(int item);
    void Frame92ListView1Change(int item);
    void Frame93ListView1Change(int item);
    void Frame94ListView1Change(int item);
    void Frame95ListView1Change(int item);
    void Frame96ListView1Change(int item);
    void Frame91Button2Click(QObject* Sender);
    void Frame92Button2Click(QObject* Sender);
    void Frame93Button2Click(QObject* Sender);
    void Frame94Button2Click(QObject* Sender);
    void Frame95Button2Click(QObject* Sender);
    void Frame96Button2Click(QObject* Sender);
    // With a selected item, runs the measurement of the list's set (DataHandle) under the progress
    // dialog; otherwise asks for a selection.
    void StartMeasure(MeasureListWidget* list, uint32_t DataHandle);
    struct MeasureRun;
    // The measurement run, on the progress dialog's worker, over what StartMeasure copied.
    void MeasureExecute(QObject* Sender, uint32_t DataHandle, const MeasureRun& run);

    // Pages, in declaration order.
    TFrame8* Frame81;
    TFrame19* Frame191;
    TFrame9* Frame91;
    TFrame9* Frame92;
    TFrame9* Frame93;
    TFrame9* Frame94;
    TFrame10* Frame101;
    TFrame11* Frame111;
    TFrame12* Frame121;
    TFrame13* Frame131;
    TFrame9* Frame95;
    TComm* Comm1;  // the recorder's serial port
    TProgressDialog* ProgressDialog1;  // runs long operations on a worker thread
    TFrame9* Frame96;
    TFrame16* Frame161;
    TFrame17* Frame171;
    TFrame18* Frame181;
    TFrame20* Frame201;
    QTimer* Timer1;

    // Reply time-out of every recorder exchange, milliseconds.
    uint32_t ExchangeTimeout;
    // The port through which the recorder exchange talks.
    RecorderPort* ExchangePort;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ConnectMeasurePages();
    // Closes the recorder's port and gives the line half a second, the window waiting meanwhile.
    void ClosePort();
    void PageListChange(TFrame9* page, int item, MeasurePointArray* set);

    bool destroyed_ = false;
    std::shared_ptr<TReportOpenings> reportOpenings_;
    std::atomic<int> measureRuns_{0};  // measurement runs whose worker is going
};

extern TForm1* Form1;

class QApplication;
// The application's name, the message boxes' title and the shell opener. No display name is set:
// the desktop would append it to every window's caption ("О программе" stands alone).
void SetUpApplication(QApplication& app);

// The item's check box shows its signal's done flag (a click on it is undone at once).
void SyncCheckMark(MeasureListWidget* list, int item, MeasurePointArray* set);

// What the wizard knows of the connected recorder (written by the recorder's initialisation).
extern TDeviceRecord DeviceRecord;
