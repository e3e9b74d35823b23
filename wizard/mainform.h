#pragma once
// The main window: carries every wizard page, the recorder's port and the progress dialog.
#include <QMainWindow>
#include <QTimer>
#include <cstdint>

#include "wizard/pages.h"
#include "wizard/recorder/comm.h"
#include "wizard/recorder/progress.h"
#include "wizard/recorder/records.h"

class RecorderPort;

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
    bool destroyed_ = false;
};

extern TForm1* Form1;

// What the wizard knows of the connected recorder (written by the recorder's initialisation).
extern TDeviceRecord DeviceRecord;
