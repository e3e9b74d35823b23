// The main form's handlers of automatic verification: the calibrator runs under the progress
// dialog, the search that fills the calibrator page, and "Далее >" of the two calibrator pages.
#include "platform/exception.h"
#include "platform/qt/messagebox.h"
#include "wizard/calibrator/calibratortree.h"
#include "wizard/calibrator/poverkacalibrator.h"
#include "wizard/controls/combobox.h"
#include "wizard/controls/richedit.h"
#include "wizard/mainform.h"
#include "wizard/trace/tracelog.h"
#include "wizard/verify/run.h"

using platform_qt::MB_ICONERROR;
using platform_qt::MB_ICONWARNING;
using platform_qt::MB_OK;

namespace {

constexpr uint32_t kCalibratorWindowMs = 600000;

// The calibrator that the next opening run (DataHandle 0) opens; taken from the page on the main
// thread before the run, so the worker never reads a widget.
TCalibrator* g_calibratorToOpen = nullptr;

}  // namespace

void TForm1::CalibratorExecute(QObject*, uint32_t DataHandle) {
    CalibratorRunOk = false;
    DialogProgress progress(*ProgressDialog1);
    try {
        if (DataHandle != 0)
            CreateCalibratorPool(progress, kCalibratorWindowMs);
        else
            SelectCalibrator(g_calibratorToOpen, progress, kCalibratorWindowMs);
        CalibratorRunOk = true;
    } catch (const Exception_ProgressContinue& e) {
        ProgressDialog1->_MessageBox(e.Message, MB_OK | MB_ICONWARNING);
    } catch (const Exception& e) {
        ProgressDialog1->_MessageBox(e.Message, MB_OK | MB_ICONERROR);
    } catch (...) {
        ProgressDialog1->_MessageBox("{35807823-970C-45b0-99A2-6D59666B7E34}", MB_OK | MB_ICONERROR);
    }
    ProgressDialog1->End();
}

bool TForm1::ConnectCalibratorPool() {
    CalibratorRunOk = false;
    ProgressDialog1->Execute([this](QObject* s, uint32_t h) { CalibratorExecute(s, h); }, 1);
    if (!CalibratorRunOk) return false;
    CalibratorRunOk = false;
    CalibratorComboList list(Frame191);
    CalibratorPool->CreateListView(list);  // a failure reaches the standard error display
    CalibratorRunOk = true;
    return true;
}

void TForm1::Frame191BitBtn2Click(QObject*) {
    const int index = Frame191->ComboBox1->ItemIndex();
    if (!CalibratorPool || index < 0 || size_t(index) >= CalibratorPool->size()) return;
    TCalibrator* c = (*CalibratorPool)[size_t(index)];
    g_calibratorToOpen = c;
    CalibratorRunOk = false;
    ProgressDialog1->Execute([this](QObject* s, uint32_t h) { CalibratorExecute(s, h); }, 0);
    if (!CalibratorRunOk) return;

    _SG_CalibratorInfo info{};
    c->GetCalibratorInfo(info);  // forces the NULs
    LogLine(true, "for sSerialNumber=", DriverText(info.sSerialNumber, sizeof info.sSerialNumber));
    LogLine(true, "for sDescription=", DriverText(info.sDescription, sizeof info.sDescription));
    LogLine(true, "for sComment=", DriverText(info.sComment, sizeof info.sComment));
    std::vector<_SG_UnitInfo> units;
    for (TUnit* u : *c) {
        _SG_UnitInfo ui{};
        u->GetUnitInfo(ui);
        units.push_back(ui);
    }
    const std::string summary = CalibratorSummary(info, units);
    ShowNeighbourPage(Frame191, true);
    Frame201->RichEdit1->SetText(summary);
}

void TForm1::Frame201BitBtn2Click(QObject*) {
    if (!CalibratorRunOk) return;
    CreatePoverkaCalibrator(SelectedCalibrator);  // a refusal reaches the standard error display
    ShowNeighbourPage(Frame201, true);
}
