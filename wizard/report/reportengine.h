#pragma once
// The report template engine: merges a report data file ("|n:key:value" records) into an RTF or
// plain-text template whose fields stand between delimiters (#Temperatura#) and whose tables are
// areas between block marks (#D1#...#D1#). It works on the 8-bit bytes of both files and never
// converts them (apart from the data lines after "|DOS:", which are CP866). The files are read and
// written as the Windows run-time's text mode does: CR LF reads as LF, LF is written as CR LF, and
// byte 0x1A ends a file that is read.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/exception.h"

namespace platform {
class Clock;
}

namespace RepoRTF_interface {

// Every failure of a report run.
class Exception_ReporRTF : public Exception {
public:
    using Exception::Exception;
};

// The messages of a report run.
extern const char* const MsgTemplateNotOpened;  // "Не открыт файл шаблона"
extern const char* const MsgDataNotOpened;      // "Не открыт файл данных"
extern const char* const MsgReportNotOpened;    // "Не открыт файл отчета.\nвозможно не закрыт старый отчёт."
extern const char* const MsgStructure;          // "Ошибка в структуре файла шаблона и/или данных"
extern const char* const MsgCancelled;          // "Процесс вычислений прерван пользователем."
extern const char* const MsgWriteError;         // "Ошибка записи в файл отчета"

// Called with the number of every data line read, and while a large template is prepared with the
// number of lines read so far; a non-zero result cancels the run.
using TReportCallback = std::function<int(int line)>;

// What a run takes from the system around it.
struct TReportEnvironment {
    // The clock of the DATE and TIME fields; null for the installed platform clock.
    platform::Clock* Clock = nullptr;
    // The regional time separator of the TIME field.
    char TimeSeparator = ':';
    // Makes a template's "FONT=" file known; null for nothing (fonts cannot be installed for
    // other programs here, so the field only disappears).
    std::function<void(const std::string& fontFile)> RegisterFont;
};

// Where a run reads a file from: Read fills at most `size` bytes and returns how many (0 at the
// end); a read error returns a negative number.
class TReportSource {
public:
    virtual ~TReportSource() = default;
    virtual long Read(char* buffer, size_t size) = 0;
    virtual void Close() {}
};

// Where a run writes the report: false from Write or Close means the bytes did not all arrive.
class TReportSink {
public:
    virtual ~TReportSink() = default;
    virtual bool Write(const char* bytes, size_t size) = 0;
    virtual bool Close() = 0;
};

// Builds the report at `reportPath` from the data file and the template. The line counter (may be
// null) holds the number of data lines read, comments and empty lines included; the callback (may
// be empty) is called once per data line, and while a large template is prepared with the number
// of lines read so far (0). Throws Exception_ReporRTF; both files are closed in every outcome. The
// report is written beside its name and takes the name only when it is complete, so a failed or
// cancelled run leaves the report that was there before, or none.
void MakeReport(const std::string& datPath, const std::string& templatePath, const std::string& reportPath,
                int* lineCounter, const TReportCallback& callback, const TReportEnvironment& env = {});

// The same run over bytes in memory: the template's and the data file's bytes as they would stand
// on disk; returns the report's bytes as they would be written. Throws Exception_ReporRTF; on a
// failure `partial` (may be null) receives what had been written.
std::string MakeReportFromBytes(std::string_view templateBytes, std::string_view datBytes, int* lineCounter,
                                const TReportCallback& callback, const TReportEnvironment& env = {},
                                std::string* partial = nullptr);

// The same run over any sources and sink (the template source is read and dropped first).
void MakeReportStreams(TReportSource& templateSource, TReportSource& datSource, TReportSink& report,
                       int* lineCounter, const TReportCallback& callback, const TReportEnvironment& env = {});

// Replaces every occurrence of the character by the text.
std::string ReplaceChar(char c, const std::string& replacement, const std::string& text);
// Replaces every occurrence of `search`, left to right; inserted text is not searched again.
// An empty search text leaves the text as it is.
std::string ReplaceAll(const std::string& text, const std::string& search, const std::string& replacement);

// One record taken off the front of a data line.
struct TDatRecord {
    int Block = 0;
    std::string Name;   // placeholder + key + placeholder, or empty for a record with no name
    std::string Value;  // escaped, line and page breaks of the mode put in
};
// The mode-dependent texts that a value's "|EOL:" and "|EOP:" become.
struct TReportBreaks {
    std::string Line;
    std::string Page;
};
TReportBreaks BreaksOfMode(bool rtfMode);
// Parses the line's first record and removes it from the line (a record with no name leaves the
// line as it was after its head).
TDatRecord ParseDatRecord(std::string& line, const TReportBreaks& breaks);

// The placeholder byte that wraps an unfilled field.
constexpr char Placeholder = '\x0B';

}  // namespace RepoRTF_interface
