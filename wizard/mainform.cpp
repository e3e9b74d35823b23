#include "wizard/mainform.h"

#include <QApplication>
#include <QCloseEvent>
#include <iostream>

#include "platform/qt/application.h"
#include "platform/qt/guithread.h"
#include "platform/qt/messagebox.h"
#include "wizard/appdata.h"
#include "wizard/controls/stringgrid.h"
#include "wizard/measurement/paramsets.h"
#include "wizard/recorder/exchange.h"
#include "wizard/trace/tracelog.h"

TForm1* Form1 = nullptr;

void SetUpApplication(QApplication& app) {
    app.setApplicationName(QStringLiteral("TLVerify"));
    platform_qt::SetApplicationTitle(ApplicationTitle);
    platform_qt::InstallQtShellOpener();
}
TDeviceRecord DeviceRecord{};

namespace {
const char* const U4Warning = "ВНИМАНИЕ! Подключите регистратор по 4-х проводной схеме.";
const char* const U3Warning = "ВНИМАНИЕ! Подключите регистратор по 3-х проводной схеме.";
const char* const IWarning =
    "ВНИМАНИЕ! Подключите ИПТ к регистратору и наденьте их на токовые выходы; на входы напряжения подайте 30 В 50 Гц.";
const char* const DipWarning = "ВНИМАНИЕ! Порядок измерения провалов и перенапряжений отличается шагами 3 и 4.";
}  // namespace

TForm1::TForm1(QWidget* owner) : QMainWindow(owner) {
    Form1 = this;
    SetMainForm(this);
    setWindowTitle(QString::fromUtf8(ApplicationTitle));
    // Room for the widest page (the header's equipment grid) beside the help text.
    resize(960, 640);
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client);

    // The pages, in the order the form builds them; each registers itself and loads its settings.
    Frame81 = CreatePage<TFrame8>(client, "Frame81");
    Frame191 = CreatePage<TFrame19>(client, "Frame191");
    Frame91 = CreatePage<TFrame9>(client, "Frame91", VoltagePageTitle, "4-х проводная схема", MeasurementHelp(U4Warning, false));
    Frame92 = CreatePage<TFrame9>(client, "Frame92", VoltagePageTitle, "3-х проводная схема", MeasurementHelp(U3Warning, false));
    Frame93 = CreatePage<TFrame9>(client, "Frame93", "Провал напряжения", "", MeasurementHelp(DipWarning, true));
    Frame94 = CreatePage<TFrame9>(client, "Frame94", "Действующее значение силы тока", "", MeasurementHelp(IWarning, false));
    Frame101 = CreatePage<TFrame10>(client, "Frame101");
    Frame111 = CreatePage<TFrame11>(client, "Frame111");
    Frame121 = CreatePage<TFrame12>(client, "Frame121");
    Frame131 = CreatePage<TFrame13>(client, "Frame131");
    Frame95 = CreatePage<TFrame9>(client, "Frame95", "Угол сдвига фаз между каналами напряжения и тока", "",
                                  MeasurementHelp(IWarning, false));
    Comm1 = new TComm(this);
    ProgressDialog1 = new TProgressDialog(this);
    Frame96 = CreatePage<TFrame9>(client, "Frame96", "Коэффициент временного перенапряжения", "", MeasurementHelp(DipWarning, true));
    Frame161 = CreatePage<TFrame16>(client, "Frame161");
    Frame171 = CreatePage<TFrame17>(client, "Frame171");
    Frame181 = CreatePage<TFrame18>(client, "Frame181");
    Frame201 = CreatePage<TFrame20>(client, "Frame201");

    // Handlers the form puts in place of the pages' own.
    Frame161->BitBtn2OnClick = [this](QObject* s) { Frame161BitBtn2Click(s); };
    Frame111->BitBtn2OnClick = [this](QObject* s) { Frame111BitBtn2Click(s); };
    Frame171->BitBtn2OnClick = [this](QObject* s) { Frame171BitBtn2Click(s); };
    Frame81->BitBtn2OnClick = [this](QObject* s) { Frame81BitBtn2Click(s); };
    Frame101->BitBtn1OnClick = [this](QObject* s) { Frame101BitBtn1Click(s); };
    Frame131->BitBtn2OnClick = [this](QObject* s) { Frame131BitBtn2Click(s); };
    ConnectMeasurePages();
    Frame191->BitBtn2OnClick = [this](QObject* s) { Frame191BitBtn2Click(s); };
    Frame201->BitBtn2OnClick = [this](QObject* s) { Frame201BitBtn2Click(s); };

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { platform_qt::Guarded([&] { Timer1Timer(Timer1); }); });
    Timer1->start();

    ExchangeTimeout = 5000;
    ExchangePort = Comm1;
    SetExchangeTarget(ExchangePort, &ExchangeTimeout);

    // The end of the session or a quit request also saves the pages.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { platform_qt::Guarded([&] { FormDestroy(this); }); });
}

TForm1::~TForm1() {
    FormDestroy(this);
    // A worker that still runs (its window was closed after Cancel) may be using the port and the
    // parameter sets: the progress dialog stops it and waits for it before they go.
    delete ProgressDialog1;
    ProgressDialog1 = nullptr;
    // The parameter sets clear their pages' lists when they go, so they go before the pages.
    ReleaseParameterSets();
    if (ExchangeTargetPort() == ExchangePort) SetExchangeTarget(nullptr, nullptr);
    delete Comm1;
    Comm1 = nullptr;
    if (Form1 == this) Form1 = nullptr;
    SetMainForm(nullptr);
}

void TForm1::FormCreate(QObject*) {
    AutoFunc trace("TForm1::FormCreate");
    ProgressDialog1->SetTitle(ApplicationTitle);
    PageList->clear();
    for (TFrame2* p : std::initializer_list<TFrame2*>{Frame161, Frame81, Frame101, Frame111, Frame191, Frame201, Frame92, Frame91,
                                                      Frame93, Frame96, Frame94, Frame95, Frame121, Frame171, Frame181, Frame131})
        AddPage(p);
    for (auto& e : *PageList) e.Object->hide();
    Frame161->show();
    // The pages start empty on a settings file that may not be read: that is told now, not only
    // when the save fails as the wizard ends.
    if (const std::string refusal = SettingsReadRefusal(); !refusal.empty()) {
        LogLine(true, refusal);
        platform_qt::MessageBox(refusal, platform_qt::MB_OK | platform_qt::MB_ICONERROR, this);
    }
}

void TForm1::FormDestroy(QObject*) {
    if (destroyed_) return;
    destroyed_ = true;
    // A cell being edited keeps what was typed into it, however the program ends.
    for (TStringGrid* grid : findChildren<TStringGrid*>()) grid->CommitEditor();
    std::string failure;
    if (SaveAllPages(&failure)) return;
    // A failed save is told once: in a box when the program ends through its window, on the
    // standard error when it ends on a terminating signal (no box is shown any more then).
    LogLine(true, failure);
    if (platform_qt::MessageBoxesRefused())
        std::cerr << failure << std::endl;
    else
        platform_qt::MessageBox(failure, platform_qt::MB_OK | platform_qt::MB_ICONERROR, this);
}

void TForm1::Timer1Timer(QObject*) { DispatchPendingMessages(); }

void TForm1::closeEvent(QCloseEvent* event) {
    platform_qt::Guarded([&] { FormDestroy(this); });
    event->accept();
}
