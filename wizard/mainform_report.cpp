// The report page's "Отчёт" and its report run: one report per chosen stage, built on the progress
// dialog's worker from what the pages hold when the run starts.
#include "platform/qt/guithread.h"
#include "platform/qt/messagebox.h"
#include "platform/shell.h"
#include "wizard/appdata.h"
#include "wizard/mainform.h"
#include "wizard/measurement/paramsets.h"
#include "wizard/recorder/texts.h"
#include "wizard/report/reportbuilder.h"

namespace {

std::string ReportNotOpenedText(const std::string& path) {
    return "Не удалось открыть отчёт. Отчёт сохранён в файле\n" + path;
}

// The measured transducer type has no row with serial numbers in the header's transducer grid.
std::string UnlistedTransducerText(const std::string& type) {
    return "В заголовке отчёта, в таблице «Измерительные преобразователи тока», нет заводских номеров " + type +
           ".\nПриложение с результатами измерения тока с " + type +
           " будет без номера, и в протоколе поверки оно не будет упомянуто.";
}

// The report run's view of the main window: the pages' values taken on the GUI thread before the
// run, the progress dialog and the desktop.
class TMainFormReportHost : public TReportHost {
public:
    explicit TMainFormReportHost(TForm1* form) : form_(form) {}

    ReportPageData Report;
    HeaderPageData Header;
    BlockInsulationData Block;
    TransducerInsulationData Transducers;

    std::string ProtocolNumberText() override { return Report.ProtocolNumber; }
    std::string SerialNumberText() override { return Report.SerialNumber; }
    void WriteProtocolNumber() override { ::WriteProtocolNumber(Report); }
    void WriteProtocolDate() override { ::WriteProtocolDate(Report); }
    void WriteSerialNumber() override { ::WriteSerialNumber(Report); }
    void WriteTransducerAppendix(const std::string& type) override { ::WriteTransducerAppendix(Header, type); }
    void WriteHeaderRecords(bool primary, bool stageU, bool stageP) override {
        WriteReportHeader(Header, Report.SerialNumber);
        if (primary) {
            WriteBlockInsulation(Block);
            WriteTransducerInsulation(Transducers);
        }
        WriteReportHeaderTail(Header, stageU, stageP, Report.SerialNumber);
    }
    std::string ResultFolder(uint32_t serial, int protocol) override { return ApplicationData.ResultFolder(serial, protocol); }
    void Begin(const std::string& text, double min, double max) override { form_->ProgressDialog1->Begin(text, min, max); }
    void Current(double value) override { form_->ProgressDialog1->Current(value); }
    void Continue() override { form_->ProgressDialog1->Continue(); }
    void End() override { form_->ProgressDialog1->End(); }
    int MessageBox(const std::string& text, unsigned flags) override {
        return form_->ProgressDialog1->_MessageBox(text, flags);
    }
    // On the GUI thread, through the desktop's opener (never a command line). A report the
    // desktop cannot open stays where it was written, and the technician is told where that is.
    void OpenReport(const std::string& path) override {
        bool opened = false;
        platform_qt::CallOnGui([&] { opened = platform::GetShellOpener().Open(path); });
        if (!opened) MessageBox(ReportNotOpenedText(path), platform_qt::MB_ICONWARNING);
    }

private:
    TForm1* form_;
};

}  // namespace

void TForm1::ReportExecute(QObject*, uint32_t) {
    TMainFormReportHost host(this);
    TReportInputs in;
    platform_qt::CallOnGui([&] {
        host.Report = Frame131->Snapshot();
        host.Header = Frame121->Snapshot();
        host.Block = Frame171->Snapshot();
        host.Transducers = Frame181->Snapshot();
        in.Stages = {Frame111->Stage_U, Frame111->Stage_ProvalPerenapr, Frame111->Stage_I, Frame111->Stage_ReportHeader};
    });
    in.WorkingFolder = ApplicationData.WorkingFolder;
    in.ProgramFolder = ApplicationData.ProgramFolder;
    in.DataFileName = DatFileName;
    in.IsPrimaryPoverka = IsPrimaryPoverka;
    in.Recorder = {DeviceRecord.SerialNumber, DeviceRecord.TransducerSerialNumber_A,
                   DeviceRecord.TransducerSerialNumber_B, DeviceRecord.TransducerSerialNumber_C};
    // The header numbers the current appendix by the transducer grid's row of its type; a type the
    // grid lacks is told once, before any report is written, and the run goes on.
    if (in.Stages.I && ParamsI) {
        const std::string type = TransducerTypeText(ParamsI->TransducerType);
        if (!TransducerAppendixNumber(host.Header, type))
            host.MessageBox(UnlistedTransducerText(type), platform_qt::MB_ICONWARNING);
    }
    ReportRun(host, in);
}

void TForm1::Frame131BitBtn2Click(QObject*) {
    ProgressDialog1->Execute([this](QObject* s, uint32_t h) { ReportExecute(s, h); }, 2);
}
