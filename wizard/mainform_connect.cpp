// The main form's handlers of the recorder connection: the COM page's "Далее >" and the way back
// from the recorder information page.
#include "platform/clock.h"
#include "platform/qt/messagebox.h"
#include "wizard/controls/checkbox.h"
#include "wizard/controls/edit.h"
#include "wizard/controls/richedit.h"
#include "wizard/mainform.h"
#include "wizard/measurement/listwidget.h"
#include "wizard/measurement/paramsets.h"
#include "wizard/recorder/texts.h"
#include "wizard/recorderinit.h"
#include "wizard/trace/tracelog.h"

#include <QPushButton>
#include <QLabel>
#include <QPlainTextEdit>

using platform_qt::MB_ICONERROR;
using platform_qt::MB_ICONWARNING;
using platform_qt::MB_OK;

// Any port left open is closed first, so that a second "Далее >" reopens it with the page's
// current parameters. The page's own handler then reads and checks its fields; SettingsValid tells
// whether they may be used.
void TForm1::Frame81BitBtn2Click(QObject*) {
    AutoFunc trace("TForm1::Frame81BitBtn2Click");
    ClosePort();
    Frame81->BitBtn2Click(Frame81);
    if (!Frame81->SettingsValid) return;
    // The port name is "COM" followed by the page's number, so 3 gives "COM3"; the other integer
    // settings are cast straight to the port's enum types.
    Comm1->SetDeviceName("COM" + std::to_string(Frame81->ComNumber));
    Comm1->SetBaudRate(static_cast<TBaudRate>(Frame81->BaudRate));
    Comm1->SetParity(static_cast<TParity>(Frame81->Parity));
    Comm1->SetDataBits(static_cast<TDataBits>(Frame81->ByteSize));
    Comm1->SetStopBits(static_cast<TStopBits>(Frame81->StopBits));
    // The constructor handed the exchange a pointer to ExchangeTimeout, so this value becomes the
    // reply time-out of every later exchange.
    ExchangeTimeout = static_cast<uint32_t>(Frame81->TimeOut);
    bool opened = false, initialised = false;
    std::string message;
    {
        // The recorder's exchanges hold the window up to their time-out each.
        MainThreadWait wait;
        Comm1->Open();
        // Enabled() reports whether Open succeeded. The recorder is initialised only on an open
        // port, and a failure leaves its reason in `message`.
        opened = Comm1->Enabled();
        if (opened) initialised = InitRecorder(DeviceRecord, 0, message);
    }
    // The error boxes come only after the wait block has ended.
    if (!opened) {
        platform_qt::MessageBox("Ошибка открытия COM-порта. Возможно порт занят или указаны неверные параметры порта.",
                                MB_OK | MB_ICONERROR);
        return;
    }
    if (!initialised) {
        platform_qt::MessageBox(message, MB_OK | MB_ICONERROR);
        return;
    }

    // When transducers are found and their types match, each set is rebuilt only if its name
    // changes. A type "X" names the sets "X_I" and "X_Ph_UI"; a set whose name already matches
    // keeps its measurements. When the types differ, only a warning is shown and the sets stay as
    // they were.
    const TransducerDecision t = DecideTransducers(DeviceRecord);
    if (t.Any && t.TypesEqual) {
        // A set whose type stays keeps its measurements.
        const std::string iName = t.LatinType + "_I", phName = t.LatinType + "_Ph_UI";
        if (!ParamsI || ParamsI->Name != iName) {
            ParamsI.reset();
            ParamsI = Params_I__Create(iName, t.Type, t.PhaseA, t.PhaseB, t.PhaseC, Frame94->ListView1, *IniFile,
                                       IsPrimaryPoverka);
        }
        if (!ParamsPhUI || ParamsPhUI->Name != phName) {
            ParamsPhUI.reset();
            ParamsPhUI = std::make_unique<Params_Ph_UI>(phName, t.PhaseA, t.PhaseB, t.PhaseC, Frame95->ListView1,
                                                        *IniFile, IsPrimaryPoverka);
        }
    } else if (t.Any) {
        platform_qt::MessageBox(TransducerTypesDifferText, MB_OK | MB_ICONWARNING);
    }
    const bool usable = t.Usable();

    // The information page is filled before it is shown, and the recorder's serial number goes to
    // the report page.
    Frame101->RichEdit1->SetText(DeviceInfoText(DeviceRecord));
    ShowNeighbourPage(Frame81, true);
    Frame131->Edit1->SetText(std::to_string(DeviceRecord.SerialNumber));
    if (usable) {
        auto serial = [](bool present, uint32_t n) { return present ? std::to_string(n) : std::string(); };
        SetTransducerSerials(Frame121, t.CyrillicType, serial(t.PhaseA, DeviceRecord.TransducerSerialNumber_A),
                             serial(t.PhaseB, DeviceRecord.TransducerSerialNumber_B),
                             serial(t.PhaseC, DeviceRecord.TransducerSerialNumber_C));
    }
    // When the transducers are not usable, Action2 is disabled and also unchecked, so that a
    // choice made earlier does not survive. Action1Execute then runs on the updated state.
    Frame111->Action2->SetEnabled(usable);
    if (!usable) Frame111->Action2->SetChecked(false);
    Frame111->Memo3->setEnabled(usable);
    Frame111->Action1Execute(nullptr);
    Frame94->Label3->setText(QString::fromStdString(t.CyrillicType));
    Frame95->Label3->setText(QString::fromStdString(t.CyrillicType));
}

// Going back from the recorder information page closes the port, so the COM page's "Далее >" opens
// it again.
void TForm1::Frame101BitBtn1Click(QObject*) {
    ClosePort();
    ShowNeighbourPage(Frame101, false);
}

// The window waits while the port closes and for a further 500 ms before the line is used again.
void TForm1::ClosePort() {
    MainThreadWait wait;
    Comm1->Close();
    platform::Sleep(500);
}
