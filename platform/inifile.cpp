#include "platform/inifile.h"

#include <atomic>
#include <cerrno>

#include "platform/codepage.h"
#include "platform/filereplacement.h"
#include "platform/numbers.h"
#include "platform/regularfile.h"

namespace platform {
namespace {

std::atomic<IniFileReader> g_reader{nullptr};

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Folds a UTF-8 text for comparison: ASCII to lower case, Cyrillic А-Я/Ё to а-я/ё.
std::string Fold(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c + 32));
        } else if ((c == 0xD0) && i + 1 < s.size()) {
            unsigned char d = static_cast<unsigned char>(s[i + 1]);
            if (d >= 0x90 && d <= 0x9F) {  // А..П -> а..п
                out.push_back(static_cast<char>(0xD0));
                out.push_back(static_cast<char>(d + 0x20));
            } else if (d >= 0xA0 && d <= 0xAF) {  // Р..Я -> р..я
                out.push_back(static_cast<char>(0xD1));
                out.push_back(static_cast<char>(d - 0x20));
            } else if (d == 0x81) {  // Ё -> ё
                out.push_back(static_cast<char>(0xD1));
                out.push_back(static_cast<char>(0x91));
            } else {
                out.push_back(static_cast<char>(c));
                out.push_back(static_cast<char>(d));
            }
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// One pair of quotes around a (trimmed) value, which the reader strips.
bool Enclosed(const std::string& v) {
    return v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
}

// Parses a decoded line. Returns 1 for a section header (name set), 2 for a key line (name and
// value set), 0 otherwise.
int Classify(const std::string& text, std::string& name, std::string& value) {
    std::string t = Trim(text);
    if (t.empty() || t[0] == ';') return 0;
    if (t[0] == '[') {
        size_t close = t.find(']');
        if (close == std::string::npos) return 0;
        name = Trim(t.substr(1, close - 1));
        return 1;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) return 0;
    name = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    if (Enclosed(value)) value = value.substr(1, value.size() - 2);
    return 2;
}

}  // namespace

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && Blank(s[b])) ++b;
    while (e > b && Blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool NamesEqual(const std::string& a, const std::string& b) { return Fold(Trim(a)) == Fold(Trim(b)); }

IniFile::IniFile(std::string fileName, Encoding encoding) : fileName_(std::move(fileName)), encoding_(encoding) {
    RemoveSaveLeftovers(fileName_);
    Load();
}

std::string IniFile::Decode(const std::string& raw) const { return encoding_ == Encoding::Cp1251 ? Cp1251ToUtf8(raw) : raw; }
std::string IniFile::Encode(const std::string& text) const { return encoding_ == Encoding::Cp1251 ? Utf8ToCp1251(text) : text; }

void IniFile::Load() {
    std::lock_guard<std::recursive_mutex> l(m_);
    changes_.clear();
    modified_ = false;
    std::string data;
    readWhole_ = ReadLines(&data) != FileRead::Failed;
    memoryWhole_ = readWhole_;
}

FileRead IniFile::ReadLines(std::string* data) {
    lines_.clear();
    eol_ = "\r\n";
    const IniFileReader reader = g_reader.load();
    errno = 0;
    const FileRead result = (reader ? reader : ReadRegularFile)(fileName_, data);
    if (result == FileRead::Failed) readError_ = errno != 0 ? errno : EIO;
    if (result == FileRead::Absent) data->clear();
    if (data->find("\r\n") == std::string::npos && data->find('\n') != std::string::npos) eol_ = "\n";
    size_t pos = 0;
    while (pos < data->size()) {
        size_t nl = data->find('\n', pos);
        std::string line = data->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        std::string eol;
        if (nl != std::string::npos) eol = "\n";
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            if (!eol.empty()) eol = "\r\n";
        }
        lines_.push_back(MakeLine(line));
        lines_.back().eol = std::move(eol);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    Reindex();
    return result;
}

std::string IniFile::Content() const {
    std::string data;
    for (const Line& line : lines_) {
        data += line.raw;
        data += line.eol.empty() ? eol_ : line.eol;
    }
    return data;
}

IniFile::Line IniFile::MakeLine(std::string raw) const {
    Line l;
    std::string name, value;
    l.kind = Classify(Decode(raw), name, value);
    if (l.kind) l.folded = Fold(name);
    if (l.kind == 2) l.value = value;
    l.raw = std::move(raw);
    return l;
}

void IniFile::Reindex() {
    sectionOrder_.clear();
    sectionIndex_.clear();
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == 1 && sectionIndex_.emplace(lines_[i].folded, static_cast<int>(i)).second)
            sectionOrder_.push_back(static_cast<int>(i));
}

void IniFile::Reload() { Load(); }

int IniFile::FindSection(const std::string& section) const {
    auto it = sectionIndex_.find(Fold(Trim(section)));
    return it == sectionIndex_.end() ? -1 : it->second;
}

int IniFile::SectionEnd(int header) const {
    size_t i = static_cast<size_t>(header) + 1;
    while (i < lines_.size() && lines_[i].kind != 1) ++i;
    return static_cast<int>(i);
}

int IniFile::FindKey(int header, const std::string& key) const {
    std::string want = Fold(Trim(key));
    for (size_t i = static_cast<size_t>(header) + 1; i < lines_.size() && lines_[i].kind != 1; ++i)
        if (lines_[i].kind == 2 && lines_[i].folded == want) return static_cast<int>(i);
    return -1;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
    std::lock_guard<std::recursive_mutex> l(m_);
    int h = FindSection(section);
    if (h < 0) return def;
    int k = FindKey(h, key);
    if (k < 0) return def;
    return lines_[static_cast<size_t>(k)].value;
}

long long IniFile::ReadInteger(const std::string& section, const std::string& key, long long def) const {
    std::string s = ReadString(section, key, "");
    if (s.empty()) return def;
    auto v = ParseInteger(s);
    return v ? *v : def;
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::SectionExists(const std::string& section) const {
    std::lock_guard<std::recursive_mutex> l(m_);
    return FindSection(section) >= 0;
}

bool IniFile::ValueExists(const std::string& section, const std::string& key) const {
    std::lock_guard<std::recursive_mutex> l(m_);
    int h = FindSection(section);
    return h >= 0 && FindKey(h, key) >= 0;
}

std::vector<std::string> IniFile::ReadSection(const std::string& section) const {
    std::lock_guard<std::recursive_mutex> l(m_);
    std::vector<std::string> keys;
    std::vector<std::string> folded;
    int h = FindSection(section);
    if (h < 0) return keys;
    int end = SectionEnd(h);
    for (int i = h + 1; i < end; ++i) {
        const Line& line = lines_[static_cast<size_t>(i)];
        if (line.kind != 2) continue;
        bool dup = false;
        for (auto& f : folded) dup = dup || f == line.folded;
        if (dup) continue;
        std::string name, value;
        Classify(Decode(line.raw), name, value);
        keys.push_back(name);
        folded.push_back(line.folded);
    }
    return keys;
}

std::vector<std::string> IniFile::ReadSections() const {
    std::lock_guard<std::recursive_mutex> l(m_);
    std::vector<std::string> out;
    for (int h : sectionOrder_) {
        std::string name, value;
        Classify(Decode(lines_[static_cast<size_t>(h)].raw), name, value);
        out.push_back(name);
    }
    return out;
}

namespace {
bool IsControl(char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
}

// A value that the reader's trimming or quote stripping would alter goes inside one pair of
// double quotes, which the reader takes off again.
std::string Protected(const std::string& value) {
    const bool altered = !value.empty() && (Blank(value.front()) || Blank(value.back()) || Enclosed(value));
    return altered ? "\"" + value + "\"" : value;
}
}  // namespace

bool IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    for (const std::string* name : {&section, &key})
        for (char c : *name)
            if (IsControl(c)) return false;
    std::string clean;
    clean.reserve(value.size());
    for (char c : value)
        if (!IsControl(c)) clean.push_back(c);
    Record({Change::Write, section, key, std::move(clean)});
    return true;
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, long long value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void IniFile::DeleteKey(const std::string& section, const std::string& key) { Record({Change::Delete, section, key, ""}); }

void IniFile::EraseSection(const std::string& section) { Record({Change::Erase, section, "", ""}); }

// Every change is kept, also one that alters nothing in memory (a value written as it was read, a
// key deleted that is not there): on disk the key may have been changed or added meanwhile.
void IniFile::Record(Change change) {
    std::lock_guard<std::recursive_mutex> l(m_);
    Apply(change);
    changes_.push_back(std::move(change));
    modified_ = true;
    if (writeThrough_) UpdateFile();
}

void IniFile::Apply(const Change& change) {
    const int h = FindSection(change.section);
    if (change.kind == Change::Erase) {
        if (h < 0) return;
        lines_.erase(lines_.begin() + h, lines_.begin() + SectionEnd(h));
        Reindex();
        return;
    }
    const int k = h < 0 ? -1 : FindKey(h, change.key);
    if (change.kind == Change::Delete) {
        if (k < 0) return;
        lines_.erase(lines_.begin() + k);
        Reindex();
        return;
    }
    std::string line = Encode(Trim(change.key) + "=" + Protected(change.value));
    if (h < 0) {
        if (!lines_.empty() && !Trim(lines_.back().raw).empty()) lines_.push_back(MakeLine(""));
        lines_.push_back(MakeLine(Encode("[" + Trim(change.section) + "]")));
        lines_.push_back(MakeLine(line));
        Reindex();
        return;
    }
    if (k >= 0) {
        // A value written as the line reads leaves the line byte for byte: its bytes may hold what
        // the code page cannot tell (a byte that Windows-1251 leaves undefined reads as "?"), and
        // its spelling of the key and its blanks read the same.
        Line& old = lines_[static_cast<size_t>(k)];
        if (old.value == change.value) return;
        Line changed = MakeLine(line);
        changed.eol = std::move(old.eol);
        old = std::move(changed);
        return;
    }
    // Append after the section's last non-blank line.
    int at = SectionEnd(h);
    while (at > h + 1 && Trim(lines_[static_cast<size_t>(at - 1)].raw).empty()) --at;
    lines_.insert(lines_.begin() + at, MakeLine(line));
    Reindex();
}

bool IniFile::Modified() const {
    std::lock_guard<std::recursive_mutex> l(m_);
    return modified_;
}

void IniFile::SetWriteThrough(bool on) {
    std::lock_guard<std::recursive_mutex> l(m_);
    writeThrough_ = on;
}

bool IniFile::ReadWhole() const {
    std::lock_guard<std::recursive_mutex> l(m_);
    return readWhole_;
}

bool IniFile::UpdateFile(int* error) {
    std::lock_guard<std::recursive_mutex> l(m_);
    if (!modified_) return true;
    auto failed = [error](int e) {
        if (error) *error = e ? e : EIO;
        return false;
    };
    // Only onto a file read whole are the changes written back: from part of it the rest would be
    // lost.
    if (!memoryWhole_) return failed(readError_);
    std::vector<Line> before;
    before.swap(lines_);
    const std::string beforeEol = eol_;
    auto restore = [&] {
        lines_.swap(before);
        eol_ = beforeEol;
        Reindex();
    };
    std::string disk;
    const FileRead read = ReadLines(&disk);
    readWhole_ = read != FileRead::Failed;
    if (!readWhole_) {
        // What is in memory came from a whole reading still; the next save reads the file again.
        restore();
        return failed(readError_);
    }
    const std::string asRead = Content();
    for (const Change& change : changes_) Apply(change);
    const std::string data = Content();
    // Changes that alter nothing on disk need no write (a file without write permission included).
    if (data != asRead) {
        int err = 0;
        if (!ReplaceFileContent(fileName_, data, &err)) {
            restore();
            return failed(err);
        }
    }
    changes_.clear();
    modified_ = false;
    return true;
}

IniFileReader SetIniFileReader(IniFileReader reader) { return g_reader.exchange(reader); }

}  // namespace platform
