// The report page's "Отчёт" and its report run: one report per chosen stage, built on the progress
// dialog's worker from what the pages hold when the run starts.
#include <QPointer>
#include <deque>
#include <memory>
#include <optional>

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

}  // namespace

// The reports handed to the desktop, in the order they were built. None is waited for: each
// desktop's answer arrives from the event loop. A report the desktop could not open (the request
// refused, or its launcher ended with a failure) is shown with its full path, one box after the
// other in the reports' order, and not while a report run is going, whose own questions and
// warnings keep the screen. GUI thread.
class TReportOpenings : public std::enable_shared_from_this<TReportOpenings> {
public:
    explicit TReportOpenings(QWidget* owner) : owner_(owner) {}

    void Open(const std::string& path) {
        const uint64_t id = next_++;
        pending_.push_back({id, path, std::nullopt});
        std::weak_ptr<TReportOpenings> self = weak_from_this();
        platform::GetShellOpener().OpenWatched(path, [self, id](bool opened) {
            if (auto openings = self.lock()) openings->Settle(id, opened);
        });
    }
    // While a report run is going, the boxes wait for its end.
    void Hold() { ++holds_; }
    void Release() {
        --holds_;
        ShowLater();
    }
    bool Pending() const { return !pending_.empty(); }

private:
    struct Opening {
        uint64_t id;
        std::string path;
        std::optional<bool> opened;  // not yet known while the launcher runs
    };

    void Settle(uint64_t id, bool opened) {
        for (Opening& o : pending_)
            if (o.id == id) o.opened = opened;
        ShowLater();
    }
    // Never from inside the opener's answer: the boxes come from the event loop.
    void ShowLater() {
        std::weak_ptr<TReportOpenings> self = weak_from_this();
        platform_qt::PostToGui([self] {
            if (auto openings = self.lock()) openings->ShowSettled();
        });
    }
    void ShowSettled() {
        if (holds_ > 0 || showing_) return;
        auto keep = shared_from_this();  // a box's loop may outlive the window
        showing_ = true;
        while (holds_ == 0 && !pending_.empty() && pending_.front().opened) {
            const Opening o = pending_.front();
            pending_.pop_front();
            if (!*o.opened) platform_qt::MessageBox(ReportNotOpenedText(o.path), platform_qt::MB_ICONWARNING, owner_);
        }
        showing_ = false;
    }

    QPointer<QWidget> owner_;
    std::deque<Opening> pending_;
    uint64_t next_ = 0;
    int holds_ = 0;
    bool showing_ = false;
};

namespace {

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
    std::string ResultFolder(uint32_t serial, int protocol, std::vector<std::string>& made) override {
        return ApplicationData.ResultFolder(serial, protocol, &made);
    }
    void Begin(const std::string& text, double min, double max) override { form_->ProgressDialog1->Begin(text, min, max); }
    void Current(double value) override { form_->ProgressDialog1->Current(value); }
    void Continue() override { form_->ProgressDialog1->Continue(); }
    void End() override { form_->ProgressDialog1->End(); }
    int MessageBox(const std::string& text, unsigned flags) override {
        return form_->ProgressDialog1->_MessageBox(text, flags);
    }
    // On the GUI thread, through the desktop's opener (never a command line), without waiting
    // for it. A report the desktop cannot open stays where it was written, and the technician is
    // told where that is once the run has ended.
    void OpenReport(const std::string& path) override {
        platform_qt::CallOnGui([&] { form_->ReportOpenings()->Open(path); });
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
    std::shared_ptr<TReportOpenings> openings = ReportOpenings();
    openings->Hold();
    struct Release {
        std::shared_ptr<TReportOpenings> openings;
        ~Release() { openings->Release(); }
    } release{openings};
    ProgressDialog1->Execute([this](QObject* s, uint32_t h) { ReportExecute(s, h); }, 2);
}

std::shared_ptr<TReportOpenings> TForm1::ReportOpenings() {
    if (!reportOpenings_) reportOpenings_ = std::make_shared<TReportOpenings>(this);
    return reportOpenings_;
}

bool TForm1::ReportOpeningsPending() const { return reportOpenings_ && reportOpenings_->Pending(); }
