#pragma once
// The report builder: for every chosen verification stage it writes the report data file, merges
// it into the stage's template and opens the finished report. The wizard's main window supplies
// what the run needs from the pages and the desktop through TReportHost; the run itself touches no
// widget, so it runs on the progress dialog's worker thread.
#include <cstdint>
#include <string>
#include <vector>

#include "wizard/report/reportengine.h"

// Report kinds, in the order the run builds them: 1, 3, 2, 0.
enum TReportKind { ReportKindHeader = 0, ReportKindU = 1, ReportKindI = 2, ReportKindProvalPerenapr = 3 };

// The verification stages the technician chose.
struct TReportStages {
    bool U = false;
    bool ProvalPerenapr = false;
    bool I = false;
    bool ReportHeader = false;
};

// The connected recorder's serial numbers.
struct TRecorderSerials {
    uint32_t SerialNumber = 0;
    uint32_t TransducerSerialNumber_A = 0;
    uint32_t TransducerSerialNumber_B = 0;
    uint32_t TransducerSerialNumber_C = 0;
};

// What a report run takes from the wizard around it.
class TReportHost {
public:
    virtual ~TReportHost() = default;

    // The report page's texts: protocol number and recorder serial number.
    virtual std::string ProtocolNumberText() = 0;
    virtual std::string SerialNumberText() = 0;
    // The pages' report data writers (they write to DatStream); the protocol number is written as
    // the reports name their files (ProtocolNumberForm of ProtocolNumberText).
    virtual void WriteProtocolNumber() = 0;
    virtual void WriteProtocolDate() = 0;
    virtual void WriteSerialNumber() = 0;
    virtual void WriteTransducerAppendix(const std::string& transducerTypeText) = 0;
    // The protocol header's records: the header page's, for a primary verification those of both
    // insulation pages, then the closing ones.
    virtual void WriteHeaderRecords(bool primary, bool stageU, bool stageProvalPerenapr) = 0;

    // The folder of a protocol's reports (made when missing; throws Exception when it cannot be);
    // the folders it made are added to `made`, outermost first.
    virtual std::string ResultFolder(uint32_t serialNumber, int protocolNumber, std::vector<std::string>& made) = 0;

    // The progress dialog of the run.
    virtual void Begin(const std::string& text, double min, double max) = 0;
    virtual void Current(double value) = 0;
    virtual void Continue() = 0;  // throws Exception_ProgressContinue once the user cancelled
    virtual void End() = 0;

    // A message box with the application title; returns the button's answer (IDYES, IDNO, ...).
    virtual int MessageBox(const std::string& text, unsigned flags) = 0;
    // Opens a finished report with the desktop's program for it.
    virtual void OpenReport(const std::string& path) = 0;

    // The engine's clock and regional time separator: the platform clock, the user's time
    // separator, and a "FONT=" field only traced.
    virtual RepoRTF_interface::TReportEnvironment EngineEnvironment();
};

// Everything a run reads besides the host: folders (each with a trailing '/'), stages, recorder.
struct TReportInputs {
    std::string WorkingFolder;
    std::string ProgramFolder;
    std::string DataFileName;  // the report data file, in the working folder
    TReportStages Stages;
    bool IsPrimaryPoverka = false;
    TRecorderSerials Recorder;
};

// The template file and the report name suffix of a kind (the current set gives kind 2's type).
std::string ReportTemplateName(int kind, bool primary);
std::string ReportNameSuffix(int kind);

// Writes kind k's records into DatStream (after the protocol number and date).
void WriteStageRecords(int kind, TReportHost& host, const TReportInputs& inputs);

// The verdict of the voltage tables: something measured in either set and nothing out of tolerance
// in both.
bool CombinedIsQuality(const class MeasurePointArray& a, const class MeasurePointArray& b);

// One report: data file, merge, open. Throws what fails.
void MakeStageReport(int kind, TReportHost& host, const TReportInputs& inputs);

// The progress callback of the merge: 0 to go on, 1 once the user cancelled.
int ReportProgress(TReportHost& host, int line);

// The whole run: every chosen kind in the order 1, 3, 2, 0, stopping at the first failure, which is
// shown; the progress dialog is ended in every case.
void ReportRun(TReportHost& host, const TReportInputs& inputs);

// The fixed text of a failure that is no Exception.
extern const char* const UnknownFailureText;
// The failure of a chosen stage whose parameter sets do not exist.
extern const char* const MissingMeasurementsText;
