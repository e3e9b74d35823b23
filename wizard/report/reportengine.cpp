#include "wizard/report/reportengine.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/filereplacement.h"
#include "platform/regularfile.h"

namespace RepoRTF_interface {

const char* const MsgTemplateNotOpened = "Не открыт файл шаблона";
const char* const MsgDataNotOpened = "Не открыт файл данных";
const char* const MsgReportNotOpened = "Не открыт файл отчета.\nвозможно не закрыт старый отчёт.";
const char* const MsgStructure = "Ошибка в структуре файла шаблона и/или данных";
const char* const MsgCancelled = "Процесс вычислений прерван пользователем.";
const char* const MsgWriteError = "Ошибка записи в файл отчета";

namespace {

constexpr size_t TemplatePiece = 4096;  // the template is read in pieces of this many bytes
constexpr size_t DataPiece = 4095;      // a data line is read in pieces of at most this many bytes
constexpr size_t ReportPiece = 4096;    // the report is written in pieces of at most this many bytes
constexpr int WriteErrorCode = 6;
constexpr size_t PrepareCheckBytes = 256 * 1024;  // the cancel request is looked at this often

// Byte-wise comparison, bytes as unsigned.
int CompareBytes(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool IsNameChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A file read the way the Windows run-time reads one opened in text mode: CR LF becomes LF (a CR
// alone stays), and byte 0x1A ends the file.
class TextModeReader {
public:
    explicit TextModeReader(TReportSource& source) : source_(source) {}

    // fread: fills `size` bytes unless the file ends first. False on a read error.
    bool Read(char* out, size_t size, size_t& got) {
        got = 0;
        while (got < size) {
            int c = Get();
            if (c == Error) return false;
            if (c == End) break;
            out[got++] = static_cast<char>(c);
        }
        return true;
    }

    // fgets with a buffer of `max` + 1: up to `max` bytes, through the first LF. False on a read
    // error; an empty piece means the end of the file.
    bool ReadPiece(std::string& piece, size_t max) {
        piece.clear();
        while (piece.size() < max) {
            int c = Get();
            if (c == Error) return false;
            if (c == End) break;
            piece.push_back(static_cast<char>(c));
            if (c == '\n') break;
        }
        return true;
    }

private:
    static constexpr int End = -1;
    static constexpr int Error = -2;

    int Raw() {
        if (pos_ == buffer_.size()) {
            if (ended_) return End;
            buffer_.resize(65536);
            long n = source_.Read(buffer_.data(), buffer_.size());
            if (n < 0) {
                buffer_.clear();
                pos_ = 0;
                return Error;
            }
            buffer_.resize(static_cast<size_t>(n));
            pos_ = 0;
            if (n == 0) {
                ended_ = true;
                return End;
            }
        }
        return static_cast<unsigned char>(buffer_[pos_++]);
    }

    int Get() {
        if (ended_ && pos_ == buffer_.size()) return End;
        int c = Raw();
        if (c < 0) return c;
        if (c == 0x1A) {
            ended_ = true;
            buffer_.clear();
            pos_ = 0;
            return End;
        }
        if (c != '\r') return c;
        int next = Raw();
        if (next == '\n') return '\n';
        if (next >= 0) --pos_;  // not part of a CR LF: read it next time
        if (next == Error) return Error;
        return '\r';
    }

    TReportSource& source_;
    std::vector<char> buffer_;
    size_t pos_ = 0;
    bool ended_ = false;
};

class FileSource : public TReportSource {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    ~FileSource() override { Close(); }
    long Read(char* buffer, size_t size) override {
        for (;;) {
            ssize_t n = ::read(fd_, buffer, size);
            if (n < 0 && errno == EINTR) continue;
            return static_cast<long>(n);
        }
    }
    void Close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The report file of a run, written through the platform's file replacement under the hidden
// temporary name ".<name>.tmp-XXXXXX" beside it, so that a run that fails or is cancelled leaves
// the report that was there before, or none: never an empty or partial one. The report takes its
// name only at Commit, once the run has written it completely.
class ReportFile : public TReportSink {
public:
    ReportFile() : file_(platform::TempNaming::Hidden) {}

    // False when the report cannot be made: its folder is missing or closed to us, or an existing
    // report (or whatever stands under its name) may not be written.
    bool Open(const std::string& path) { return file_.Open(path); }
    bool Write(const char* bytes, size_t size) override { return file_.Write(bytes, size); }
    // The report is complete: false when a write of it failed.
    bool Close() override { return written_ = file_.Error() == 0; }
    // Puts the complete report under its name; false when that fails (the temporary file goes).
    bool Commit() { return written_ && file_.Commit(); }

private:
    platform::FileReplacement file_;
    bool written_ = false;
};

class MemorySource : public TReportSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    long Read(char* buffer, size_t size) override {
        size_t n = bytes_.size() - pos_ < size ? bytes_.size() - pos_ : size;
        std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }

private:
    std::string_view bytes_;
    size_t pos_ = 0;
};

class MemorySink : public TReportSink {
public:
    bool Write(const char* bytes, size_t size) override {
        Bytes.append(bytes, size);
        return true;
    }
    bool Close() override { return true; }
    std::string Bytes;
};

std::string TwoDigits(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// One report run: the template being consumed, the pending output and the files.
class TReportRun {
public:
    TReportRun(TReportSink& report, TReportSource& dat, int* lineCounter, const TReportCallback& callback,
               const TReportEnvironment& env)
        : report_(report), dat_(dat), datReader_(dat), lineCounter_(lineCounter), callback_(callback), env_(env) {}

    void Run(std::string templateText);

private:
    void PrepareFields();
    // Asks the callback (with the number of lines read so far) whether to go on.
    void CheckCancel() {
        if (callback_ && callback_(lines_) != 0) Fail(MsgCancelled);
    }
    void MergeLines();
    void MergeLine(std::string line);
    void MergeBlockRecord(const TDatRecord& first, std::string& line);
    void MergeGlobalRecord(const TDatRecord& record);
    bool IsBlockMark(unsigned char c) const { return c >= 1 && static_cast<int>(c) < blockLimit_; }
    size_t FindBlockMarkFrom(size_t pos) const;
    // Writes the pending output without block areas and unfilled fields, and empties it.
    void FlushReport(std::string& pending, int& writeError);
    // Closes the data and report files; throws the message when it is not empty (a failed close
    // of the report is a write error).
    void CloseReportFiles(const std::string& message);
    [[noreturn]] void Fail(const char* message) {
        CloseReportFiles(message);
        throw Exception_ReporRTF(message);
    }
    void WriteTextMode(const char* bytes, size_t size);
    std::string Today() const;
    std::string TimeNow() const;

    TReportSink& report_;
    TReportSource& dat_;
    TextModeReader datReader_;
    int* lineCounter_;
    const TReportCallback& callback_;
    const TReportEnvironment& env_;

    char delimiter_ = '#';
    bool rtfMode_ = false;
    int blockLimit_ = 8;
    TReportBreaks breaks_;
    std::string template_;
    std::string pending_;
    int writeError_ = 0;
    bool oemConversion_ = false;
    int previousBlock_ = -1;
    int lines_ = 0;  // block of the previous record line; -1 before the first
    std::string translated_;
};

void TReportRun::Run(std::string templateText) {
    template_ = std::move(templateText);
    rtfMode_ = template_.compare(0, 5, "{\\rtf") == 0;
    blockLimit_ = rtfMode_ ? 9 : 8;
    breaks_ = BreaksOfMode(rtfMode_);
    // The charset lists: every Western font of the template becomes a Cyrillic one.
    const std::string from = "\\fcharset0", to = "\\fcharset204";
    if (from != to) template_ = ReplaceAll(template_, from, to);
    PrepareFields();
    MergeLines();
    pending_ += template_;
    template_.clear();
    FlushReport(pending_, writeError_);
    CloseReportFiles(writeError_ != 0 ? MsgWriteError : "");
}

size_t TReportRun::FindBlockMarkFrom(size_t pos) const {
    for (size_t i = pos; i < template_.size(); ++i)
        if (IsBlockMark(static_cast<unsigned char>(template_[i]))) return i;
    return std::string::npos;
}

std::string TReportRun::Today() const {
    platform::WallTime t = env_.Clock ? env_.Clock->Now() : platform::Now();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", t.Day, t.Month, t.Year);
    return buf;
}

std::string TReportRun::TimeNow() const {
    platform::WallTime t = env_.Clock ? env_.Clock->Now() : platform::Now();
    return TwoDigits(t.Hour) + env_.TimeSeparator + TwoDigits(t.Minute);
}

// Strips RTF markup from a field's text: letters, digits and "_" stay; "{" or "\" goes with what
// follows it up to the next blank (or, without one, the next "}"); everything else goes alone.
std::string StripFieldText(const std::string& text) {
    std::string out;
    // The next blank and the next "}" after the current position; once there is none, there is
    // none further on either, so each is looked for only as far as the text goes, once.
    size_t blank = 0, brace = 0;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (IsNameChar(c)) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (c == '{' || c == '\\') {
            if (blank != std::string::npos && blank <= i) blank = text.find(' ', i + 1);
            size_t end = blank;
            if (end == std::string::npos) {
                if (brace != std::string::npos && brace <= i) brace = text.find('}', i + 1);
                end = brace;
            }
            i = end == std::string::npos ? i + 1 : end + 1;
        } else {
            ++i;
        }
    }
    return out;
}

// The block a field's text marks (its code, 0 when it is none): texts above "D0" up to "D9" mark
// the digit after the "D", texts above "0D" up to "9D" the number they begin with.
int BlockOfFieldText(const std::string& text) {
    if (CompareBytes(text, "D0") > 0 && CompareBytes(text, "D9") <= 0) return text[1] - '0';
    if (CompareBytes(text, "0D") > 0 && CompareBytes(text, "9D") <= 0) {
        unsigned n = 0;  // the low byte of the number is the mark's code
        for (size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            n = (n * 10 + static_cast<unsigned>(text[i] - '0')) & 0xFF;
        return static_cast<int>(n);
    }
    return 0;
}

// The template's fields, left to right, in one pass: the text already prepared is appended to
// `out`, the text still to prepare is t[in...). A field's replacement is scanned again from its
// start, as if it stood in the template; one that holds no delimiter has nothing to scan and goes
// straight to `out`, any other is put back in front of the text still to prepare, into the space
// that its field took. The cancel request is looked at every PrepareCheckBytes of the template.
void TReportRun::PrepareFields() {
    std::string t = std::move(template_);
    template_.clear();
    std::string out;
    out.reserve(t.size() + t.size() / 8);
    size_t in = 0;
    size_t lastBrace = t.rfind('}');  // the last "}" of the text still to prepare, or before it
    size_t nextCheck = PrepareCheckBytes;

    // The replacement of a field that ended at `in`, to be scanned again.
    auto putBack = [&](const std::string& replacement) {
        if (replacement.find(delimiter_) == std::string::npos) {
            out += replacement;
            return;
        }
        const size_t oldIn = in;
        if (in >= replacement.size()) {
            in -= replacement.size();
            t.replace(in, replacement.size(), replacement);
        } else {
            t.replace(0, in, replacement);
            in = 0;
            lastBrace = t.rfind('}');
            return;
        }
        if (lastBrace == std::string::npos || lastBrace < oldIn) {
            size_t b = replacement.rfind('}');
            lastBrace = b == std::string::npos ? std::string::npos : in + b;
        }
    };

    for (;;) {
        if (in >= nextCheck) {
            CheckCancel();
            nextCheck = in + PrepareCheckBytes;
        }
        size_t start = t.find(delimiter_, in);
        if (start == std::string::npos) break;
        size_t close = t.find(delimiter_, start + 1);
        if (close == std::string::npos) Fail(MsgStructure);
        out.append(t, in, start - in);
        std::string text = t.substr(start + 1, close - start - 1);
        in = close + 1;
        if (text.compare(0, 5, "FONT=") == 0) {
            text.erase(0, 5);
            if (env_.RegisterFont) env_.RegisterFont(text);
        }
        if (text.size() == 2 && text[0] == '@') {
            delimiter_ = text[1];
            continue;
        }
        if (text.empty()) {
            putBack("\\'23");
            continue;
        }
        if (text.find("\\'") == std::string::npos) text = StripFieldText(text);
        int block = BlockOfFieldText(text);
        if (block != 0) {
            // The mark, and the markup after it cut away up to the next "}" or delimiter (up to a
            // delimiter only when a "}" follows somewhere).
            if (in < t.size() && t[in] == '}') ++in;
            const char stops[] = {'}', delimiter_};
            size_t stop = t.find_first_of(stops, in, 2);
            if (stop != std::string::npos && (t[stop] == '}' || (lastBrace != std::string::npos && lastBrace > stop)))
                in = stop;
            putBack(std::string(1, static_cast<char>(block)));
            continue;
        }
        if (text == "DATE") {
            putBack(Today());
        } else if (text == "TIME") {
            putBack(TimeNow());
        } else if (text == "EOP") {
            putBack(breaks_.Page);
        } else {
            // An unfilled field. Its name holds no delimiter, so the scan goes on after it (which
            // also keeps a delimiter equal to the placeholder from finding the field again).
            out += Placeholder;
            out += text;
            out += Placeholder;
        }
    }
    out.append(t, in, std::string::npos);
    template_ = std::move(out);
}

void TReportRun::MergeLines() {
    std::string line, piece;
    bool inLine = false;
    for (;;) {
        if (!datReader_.ReadPiece(piece, DataPiece)) Fail(MsgDataNotOpened);
        if (piece.empty()) break;
        bool ended = piece.back() == '\n';
        if (ended) piece.pop_back();
        size_t nul = piece.find('\0');
        if (nul != std::string::npos) piece.resize(nul);
        if (oemConversion_) piece = platform::Cp866ToCp1251(piece);
        line += piece;
        inLine = true;
        if (ended) {
            MergeLine(std::move(line));
            line.clear();
            inLine = false;
        }
    }
    if (inLine) MergeLine(std::move(line));
}

void TReportRun::MergeLine(std::string line) {
    ++lines_;
    if (lineCounter_) *lineCounter_ = lines_;
    CheckCancel();
    if (line.empty() || line[0] == '#') return;
    if (line.compare(0, 5, "|DOS:") == 0) {
        oemConversion_ = true;
        return;
    }
    if (line.compare(0, 5, "|WIN:") == 0) {
        oemConversion_ = false;
        return;
    }
    TDatRecord first = ParseDatRecord(line, breaks_);
    if (first.Block < 0 || first.Block >= blockLimit_) Fail(MsgStructure);
    if (first.Block >= 1) {
        MergeBlockRecord(first, line);
    } else {
        // A global line counts as the previous record line even when it has nothing to fill, so
        // that the next row line moves the text before the first table out first.
        previousBlock_ = 0;
        if (first.Name.empty()) return;
        MergeGlobalRecord(first);
    }
}

void TReportRun::MergeBlockRecord(const TDatRecord& first, std::string& line) {
    const char mark = static_cast<char>(first.Block);
    size_t open = template_.find(mark);
    if (open == std::string::npos) return;
    size_t close = template_.find(mark, open + 1);
    if (close == std::string::npos) return;
    std::string body = template_.substr(open + 1, close - open - 1);
    if (previousBlock_ <= 0) {
        size_t firstMark = template_.find('\x01');
        if (firstMark != std::string::npos && firstMark > 0) {
            pending_.append(template_, 0, firstMark);
            template_.erase(0, firstMark);
        }
    }
    pending_ += body;
    TDatRecord record = first;
    while (!record.Name.empty()) {
        pending_ = ReplaceAll(pending_, record.Name, record.Value);
        record = ParseDatRecord(line, breaks_);
    }
    FlushReport(pending_, writeError_);
    if (writeError_ != 0) Fail(MsgWriteError);
    previousBlock_ = first.Block;
}

void TReportRun::MergeGlobalRecord(const TDatRecord& record) {
    if (pending_.find(record.Name) == std::string::npos) {
        size_t at = template_.find(record.Name);
        if (at != std::string::npos) {
            size_t mark = FindBlockMarkFrom(at);
            size_t take = mark == std::string::npos ? template_.size() : mark;
            pending_.append(template_, 0, take);
            template_.erase(0, take);
        }
    }
    pending_ = ReplaceAll(pending_, record.Name, record.Value);
}

void TReportRun::FlushReport(std::string& pending, int& writeError) {
    std::string text;
    text.reserve(pending.size());
    size_t i = 0;
    while (i < pending.size()) {
        unsigned char c = static_cast<unsigned char>(pending[i]);
        if (IsBlockMark(c) || c == static_cast<unsigned char>(Placeholder)) {
            size_t partner = pending.find(static_cast<char>(c), i + 1);
            i = partner == std::string::npos ? i + 1 : partner + 1;
        } else {
            text.push_back(static_cast<char>(c));
            ++i;
        }
    }
    for (size_t at = 0; at < text.size() && writeError == 0; at += ReportPiece) {
        size_t n = text.size() - at < ReportPiece ? text.size() - at : ReportPiece;
        WriteTextMode(text.data() + at, n);
        if (!translated_.empty() && !report_.Write(translated_.data(), translated_.size())) writeError = WriteErrorCode;
    }
    pending.clear();
}

void TReportRun::WriteTextMode(const char* bytes, size_t size) {
    translated_.clear();
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\n') translated_.push_back('\r');
        translated_.push_back(bytes[i]);
    }
}

void TReportRun::CloseReportFiles(const std::string& message) {
    dat_.Close();
    bool closed = report_.Close();
    if (!message.empty()) throw Exception_ReporRTF(message);
    if (!closed) throw Exception_ReporRTF(MsgWriteError);
}

// The template, read in pieces of 4096 bytes, each taken up to its first NUL byte.
bool ReadTemplate(TReportSource& source, std::string& text) {
    TextModeReader reader(source);
    std::vector<char> piece(TemplatePiece);
    for (;;) {
        size_t got = 0;
        if (!reader.Read(piece.data(), piece.size(), got)) return false;
        if (got == 0) return true;
        size_t len = 0;
        while (len < got && piece[len] != '\0') ++len;
        text.append(piece.data(), len);
        if (got < piece.size()) return true;
    }
}

}  // namespace

std::string ReplaceChar(char c, const std::string& replacement, const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char x : text) {
        if (x == c) out += replacement;
        else out.push_back(x);
    }
    return out;
}

std::string ReplaceAll(const std::string& text, const std::string& search, const std::string& replacement) {
    if (search.empty()) return text;
    size_t at = text.find(search);
    if (at == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    while (at != std::string::npos) {
        out.append(text, from, at - from);
        out += replacement;
        from = at + search.size();
        at = text.find(search, from);
    }
    out.append(text, from, std::string::npos);
    return out;
}

TReportBreaks BreaksOfMode(bool rtfMode) {
    if (rtfMode) return {"{\\par}", "{\\page}"};
    return {"\n", "\f"};
}

TDatRecord ParseDatRecord(std::string& line, const TReportBreaks& breaks) {
    TDatRecord record;
    std::string head = line.substr(0, 3);
    if (head.size() >= 2 && head[1] >= '0' && head[1] <= '9') record.Block = head[1] - '0';
    if (CompareBytes(head, "|0:") < 0 || CompareBytes(head, "|9:") > 0) return record;
    line.erase(0, head.size());
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return record;
    record.Name = Placeholder + line.substr(0, colon) + Placeholder;
    size_t next = line.find(head, colon + 1);
    std::string value = line.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
    line.erase(0, next == std::string::npos ? line.size() : next);
    value = ReplaceChar('\\', "\\'5C", value);
    value = ReplaceChar('{', "\\'7B", value);
    value = ReplaceChar('}', "\\'7D", value);
    // Every line break first, then every page break (neither text holds the other's marker).
    value = ReplaceAll(value, "|EOL:", breaks.Line);
    record.Value = ReplaceAll(value, "|EOP:", breaks.Page);
    return record;
}

void MakeReportStreams(TReportSource& templateSource, TReportSource& datSource, TReportSink& report,
                       int* lineCounter, const TReportCallback& callback, const TReportEnvironment& env) {
    if (lineCounter) *lineCounter = 0;
    std::string text;
    if (!ReadTemplate(templateSource, text)) throw Exception_ReporRTF(MsgTemplateNotOpened);
    TReportRun run(report, datSource, lineCounter, callback, env);
    try {
        run.Run(std::move(text));
    } catch (...) {
        datSource.Close();
        report.Close();
        throw;
    }
}

void MakeReport(const std::string& datPath, const std::string& templatePath, const std::string& reportPath,
                int* lineCounter, const TReportCallback& callback, const TReportEnvironment& env) {
    if (lineCounter) *lineCounter = 0;
    int tfd = platform::OpenRegularFile(templatePath);
    if (tfd < 0) throw Exception_ReporRTF(MsgTemplateNotOpened);
    std::string text;
    {
        FileSource templateSource(tfd);
        if (!ReadTemplate(templateSource, text)) throw Exception_ReporRTF(MsgTemplateNotOpened);
    }
    int dfd = platform::OpenRegularFile(datPath);
    if (dfd < 0) throw Exception_ReporRTF(MsgDataNotOpened);
    FileSource dat(dfd);
    ReportFile report;
    if (!report.Open(reportPath)) {
        dat.Close();
        throw Exception_ReporRTF(MsgReportNotOpened);
    }
    TReportRun run(report, dat, lineCounter, callback, env);
    try {
        run.Run(std::move(text));
    } catch (...) {
        dat.Close();
        throw;  // the report file goes with `report`
    }
    if (!report.Commit()) throw Exception_ReporRTF(MsgWriteError);
}

std::string MakeReportFromBytes(std::string_view templateBytes, std::string_view datBytes, int* lineCounter,
                                const TReportCallback& callback, const TReportEnvironment& env,
                                std::string* partial) {
    MemorySource tpl(templateBytes), dat(datBytes);
    MemorySink out;
    try {
        MakeReportStreams(tpl, dat, out, lineCounter, callback, env);
    } catch (...) {
        if (partial) *partial = out.Bytes;
        throw;
    }
    return out.Bytes;
}

}  // namespace RepoRTF_interface
