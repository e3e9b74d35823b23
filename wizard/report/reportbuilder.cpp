#include "wizard/report/reportbuilder.h"

#include <unistd.h>

#include <filesystem>

#include "platform/numbers.h"
#include "platform/qt/messagebox.h"
#include "wizard/measurement/datfile.h"
#include "wizard/measurement/paramsets.h"
#include "wizard/progress/progress.h"
#include "wizard/recorder/texts.h"
#include "wizard/report/protocolnumber.h"
#include "wizard/trace/tracelog.h"

const char* const UnknownFailureText = "{35807823-970C-45b0-99A2-6D59666B7E34}";
const char* const MissingMeasurementsText = "Нет результатов измерений для отчёта.";

namespace {

constexpr double ProgressLines = 509;

const char* YesNo(bool v) { return v ? "Да" : "Нет"; }

std::string NotAnIntegerText(const std::string& text) { return "\"" + text + "\" не является целым числом."; }

// The report page's number texts as integers, the way the class library converts them, within
// [min, max].
long long ToInteger(const std::string& text, long long min, long long max) {
    std::optional<long long> v = platform::ParseInteger(text);
    if (!v || *v < min || *v > max) throw Exception(NotAnIntegerText(text));
    return *v;
}

// The protocol number by the report page field's own rule; a text the field would refuse is
// refused with its message (an empty one as no integer).
int ReportProtocolNumber(const std::string& text) {
    const std::optional<int> number = ProtocolNumberValue(text);
    if (!number) throw Exception(text.empty() ? NotAnIntegerText(text) : ProtocolNumberRefusedText);
    return *number;
}

// A report table of up to this many signals is kept on one page whole; a longer one keeps only its
// first and its last KeptSignals signals together, with its heading and with its verdict.
constexpr size_t ShortTableSignals = 12;
constexpr size_t KeptSignals = 2;

// The rows of one report table, the signals of `arrays` one after another. A long table is told
// where its middle rows and where its last rows begin, by the global records <table>__MiddleRows
// and <table>__LastRows before them: the templates give those rows areas of their own, laid out to
// split between signals. A template without these fields ignores them.
void PrintTableRows(const std::string& table, std::initializer_list<MeasurePointArray*> arrays, bool prefixed) {
    size_t total = 0;
    for (const MeasurePointArray* a : arrays) total += a->Signals.size();
    size_t row = 0;
    auto beforeRow = [&] {
        if (total > ShortTableSignals) {
            if (row == KeptSignals) DatWrite(DatRecord(0, "", table + "__MiddleRows", "", ""));
            if (row == total - KeptSignals) DatWrite(DatRecord(0, "", table + "__LastRows", "", ""));
        }
        ++row;
    };
    for (MeasurePointArray* a : arrays) {
        if (prefixed)
            a->PrintPrefixedRows(beforeRow);
        else
            a->PrintRows(beforeRow);
    }
}

void WriteVoltageTables() {
    Params_U& u3 = *ParamsU3;
    Params_U& u4 = *ParamsU4;
    u3.PrepareReport();
    u4.PrepareReport();
    // Rows of U3 and then U4 fill one table; the verdict after them covers both sets.
    MeasurePointArray Params_U::*tables[] = {&Params_U::G_U, &Params_U::G_F_usr_1, &Params_U::G_Ph_UU_usr};
    for (auto table : tables) {
        PrintTableRows((u4.*table).Name, {&(u3.*table), &(u4.*table)}, true);
        (u4.*table).PrintPrefixedValue("IsQuality", YesNo(CombinedIsQuality(u3.*table, u4.*table)));
    }
}

void WriteDipTables(Params_ProvalPerenapr& set) {
    set.PrepareReport();
    for (MeasurePointArray* table : {&set.G_Value, &set.G_Time}) {
        PrintTableRows(table->Name, {table}, true);
        table->PrintPrefixedValue("IsQuality", YesNo(table->IsQuality()));
    }
}

void WriteCurrentTables(TReportHost& host, const TReportInputs& in) {
    Params_I_Base& current = *ParamsI;
    const std::string typeText = TransducerTypeText(current.TransducerType);
    const bool absolute = current.IsAbsolute();
    host.WriteSerialNumber();
    host.WriteTransducerAppendix(typeText);
    DatWrite(DatRecord(0, "", "IPT_UserName", "", typeText));
    DatWrite(DatRecord(0, "", "IPT_PogreshnostType", "",
                       absolute ? "Абсолютные погрешности измерения, A" : "Относительные погрешности измерения, %"));
    DatWrite(DatRecord(0, "", "IPT_PogreshnostPredelType", "",
                       absolute ? "Пределы допускаемой абсолютной  ПГ, A" : "Пределы допускаемой относительной ПГ, %"));
    const struct {
        bool present;
        const char* letter;
        uint32_t serial;
    } phases[] = {{current.PhaseA, "A", in.Recorder.TransducerSerialNumber_A},
                  {current.PhaseB, "B", in.Recorder.TransducerSerialNumber_B},
                  {current.PhaseC, "C", in.Recorder.TransducerSerialNumber_C}};
    for (const auto& p : phases)
        if (p.present) DatWrite(DatRecord(0, "", std::string("IPT_SerialNumber_") + p.letter, "", std::to_string(p.serial)));
    current.RecalcQuality();
    PrintTableRows("I", {&current}, false);
    current.PrintValue("I__IsQuality", YesNo(current.IsQuality()));
    host.WriteTransducerAppendix(typeText);
    DatWrite(DatRecord(0, "", "IPT_UserName", "", typeText));
    ParamsPhUI->RecalcQuality();
    PrintTableRows("Ph_UI_usr", {ParamsPhUI.get()}, false);
    ParamsPhUI->PrintValue("Ph_UI_usr__IsQuality", YesNo(ParamsPhUI->IsQuality()));
}

}  // namespace

bool CombinedIsQuality(const MeasurePointArray& a, const MeasurePointArray& b) {
    return (a.AnyMeasured || b.AnyMeasured) && !a.AnyExceeded && !b.AnyExceeded;
}

std::string ReportTemplateName(int kind, bool primary) {
    switch (kind) {
        case ReportKindU: return "TPL_U_F_Ph.rtf";
        case ReportKindProvalPerenapr: return "TPL_ProvalPerenapr.rtf";
        case ReportKindI: return "TPL_I_Ph.rtf";
        default: return primary ? "TPL_HeaderPrime.rtf" : "TPL_HeaderSecond.rtf";
    }
}

std::string ReportNameSuffix(int kind) {
    switch (kind) {
        case ReportKindU: return "_U_F_Ph";
        case ReportKindProvalPerenapr: return "_ProvalPerenapr";
        case ReportKindI: return "_" + TransducerTypeName(ParamsI ? ParamsI->TransducerType : 0) + "_I_Ph";
        default: return "_Header";
    }
}

void WriteStageRecords(int kind, TReportHost& host, const TReportInputs& in) {
    // The stage pages build a stage's sets before the report page can be reached; a set that is
    // still missing is reported, never used.
    const bool missing = (kind == ReportKindU && (!ParamsU3 || !ParamsU4)) ||
                         (kind == ReportKindI && (!ParamsI || !ParamsPhUI)) ||
                         (kind == ReportKindProvalPerenapr && (!ParamsProval || !ParamsPerenapr));
    if (missing) throw Exception(MissingMeasurementsText);
    switch (kind) {
        case ReportKindU:
            host.WriteSerialNumber();
            WriteVoltageTables();
            break;
        case ReportKindI:
            WriteCurrentTables(host, in);
            break;
        case ReportKindProvalPerenapr:
            host.WriteSerialNumber();
            WriteDipTables(*ParamsProval);
            WriteDipTables(*ParamsPerenapr);
            break;
        default:
            host.WriteHeaderRecords(in.IsPrimaryPoverka, in.Stages.U, in.Stages.ProvalPerenapr);
            break;
    }
}

int ReportProgress(TReportHost& host, int line) {
    try {
        host.Current(line);
        host.Continue();
        return 0;
    } catch (...) {
        return 1;
    }
}

RepoRTF_interface::TReportEnvironment TReportHost::EngineEnvironment() {
    RepoRTF_interface::TReportEnvironment env;
    // The TIME field separates hours and minutes as the user's locale does.
    env.TimeSeparator = platform::UserTimeSeparator();
    // A font cannot be made known to other programs here: the field only disappears.
    env.RegisterFont = [](const std::string& fontFile) {
        LogLine(true, "FONT=", fontFile, " not registered");
    };
    return env;
}

void MakeStageReport(int kind, TReportHost& host, const TReportInputs& in) {
    AutoFunc trace("TForm1::MakeStageReport");
    // A cancel or a quit request starts no further report.
    host.Continue();
    // Before any file is written: the folder, the files and the printed protocol carry this number.
    const int protocol = ReportProtocolNumber(host.ProtocolNumberText());
    const std::string datPath = in.WorkingFolder + in.DataFileName;
    {
        DatFile dat(datPath);
        ScopedDatStream stream(&dat);
        host.WriteProtocolNumber();
        host.WriteProtocolDate();
        WriteStageRecords(kind, host, in);
        // Closed before the merge, so that nothing of it is lost in a silent flush.
        dat.Close();
    }
    // The recorder's serial number is an unsigned 32-bit number.
    const auto serial = static_cast<uint32_t>(ToInteger(host.SerialNumberText(), 0, UINT32_MAX));
    host.Begin("Создание отчёта.", 0, ProgressLines);
    // A run that wrote no report leaves none of the folders it made, whichever step failed (the
    // folder step itself included); a folder that holds anything stays.
    std::vector<std::string> madeFolders;
    struct RemoveMadeFolders {
        std::vector<std::string>& made;
        bool keep = false;
        ~RemoveMadeFolders() {
            if (!keep)
                for (auto f = made.rbegin(); f != made.rend(); ++f) ::rmdir(f->c_str());
        }
    } removeMade{madeFolders};
    const std::string reportPath = host.ResultFolder(serial, protocol, madeFolders) + "Report_" +
                                   std::to_string(in.Recorder.SerialNumber) + "_" + std::to_string(protocol) +
                                   ReportNameSuffix(kind) + ".rtf";
    bool build = true;
    std::error_code ec;
    if (std::filesystem::exists(reportPath, ec)) {
        const std::string question = "ВНИМАНИЕ!!! Файл отчёта:\n " + reportPath +
                                     "\n уже существует. Вы можете заменить его новым, при этом старый файл будет "
                                     "потерян.\n В противном случае будет открыт старый файл.\n\nЗаменить новым?";
        build = host.MessageBox(question, platform_qt::MB_YESNO | platform_qt::MB_ICONWARNING) == platform_qt::IDYES;
    }
    if (build) {
        int lines = 0;
        RepoRTF_interface::MakeReport(datPath, in.ProgramFolder + ReportTemplateName(kind, in.IsPrimaryPoverka), reportPath,
                                      &lines, [&host](int l) { return ReportProgress(host, l); }, host.EngineEnvironment());
    }
    removeMade.keep = true;
    ::unlink(datPath.c_str());
    host.Continue();
    host.OpenReport(reportPath);
}

void ReportRun(TReportHost& host, const TReportInputs& in) {
    AutoFunc trace("TForm1::ReportExecute");
    const std::pair<bool, int> order[] = {{in.Stages.U, ReportKindU},
                                          {in.Stages.ProvalPerenapr, ReportKindProvalPerenapr},
                                          {in.Stages.I, ReportKindI},
                                          {in.Stages.ReportHeader, ReportKindHeader}};
    try {
        for (const auto& [chosen, kind] : order)
            if (chosen) MakeStageReport(kind, host, in);
    } catch (const RepoRTF_interface::Exception_ReporRTF& e) {
        host.MessageBox(e.Message, platform_qt::MB_ICONWARNING);
    } catch (const Exception_ProgressContinue& e) {
        host.MessageBox(e.Message, platform_qt::MB_ICONWARNING);
    } catch (const Exception& e) {
        host.MessageBox(e.Message, platform_qt::MB_ICONERROR);
    } catch (...) {
        host.MessageBox(UnknownFailureText, platform_qt::MB_ICONERROR);
    }
    host.End();
}
