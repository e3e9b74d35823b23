#include "platform/inifile.h"

#include <algorithm>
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

// Folds a UTF-8 text for comparison (see NamesEqual): ASCII A-Z to a-z, the Cyrillic capitals
// U+0400-U+040F (Ѐ-Џ) to U+0450-U+045F, U+0410-U+042F (А-Я) to U+0430-U+044F, and Ґ (U+0490) to ґ.
std::string Fold(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const unsigned char d = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c + 32));
            continue;
        }
        unsigned lower = 0;  // the small letter's code point, when this is a capital that folds
        if (c == 0xD0 && d >= 0x80 && d <= 0xAF) lower = 0x400 + (d - 0x80) + (d < 0x90 ? 0x50 : 0x20);
        else if (c == 0xD2 && d == 0x90) lower = 0x491;
        if (lower == 0) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        out.push_back(static_cast<char>(0xC0 | (lower >> 6)));
        out.push_back(static_cast<char>(0x80 | (lower & 0x3F)));
        ++i;
    }
    return out;
}

// One pair of quotes around a (trimmed) value, which the reader strips.
bool Enclosed(std::string_view v) {
    return v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
}

std::string_view TrimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && Blank(s[b])) ++b;
    while (e > b && Blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Parses a line, as its bytes in the file or as its text: the marks of a line ('[', ']', '=', ';',
// blanks) are ASCII in either encoding, and no other byte of a line decodes to one. Returns 1 for a
// section header (name set), 2 for a key line (name and value set), 0 otherwise; the names and
// values are parts of `text`.
int Classify(std::string_view text, std::string_view& name, std::string_view& value) {
    const std::string_view t = TrimView(text);
    if (t.empty() || t[0] == ';') return 0;
    if (t[0] == '[') {
        size_t close = t.find(']');
        if (close == std::string_view::npos) return 0;
        name = TrimView(t.substr(1, close - 1));
        return 1;
    }
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return 0;
    name = TrimView(t.substr(0, eq));
    value = TrimView(t.substr(eq + 1));
    if (Enclosed(value)) value = value.substr(1, value.size() - 2);
    return 2;
}

}  // namespace

std::string Trim(const std::string& s) { return std::string(TrimView(s)); }

bool NamesEqual(const std::string& a, const std::string& b) { return Fold(Trim(a)) == Fold(Trim(b)); }

IniFile::IniFile(std::string fileName, Encoding encoding) : fileName_(std::move(fileName)), encoding_(encoding) {
    RemoveSaveLeftovers(fileName_);
    Load();
}

namespace {
// Windows-1251 and UTF-8 agree on ASCII: most lines need no conversion.
bool Ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}
}  // namespace

std::string IniFile::Decode(std::string_view raw) const {
    return encoding_ == Encoding::Cp1251 && !Ascii(raw) ? Cp1251ToUtf8(raw) : std::string(raw);
}
std::string IniFile::Encode(const std::string& text) const {
    return encoding_ == Encoding::Cp1251 && !Ascii(text) ? Utf8ToCp1251(text) : text;
}

namespace {
const char* const Bom = "\xEF\xBB\xBF";
const char* EolText(unsigned char eol) { return eol == 1 ? "\n" : eol == 2 ? "\r\n" : ""; }
}  // namespace

void IniFile::Load() {
    std::lock_guard<std::recursive_mutex> l(m_);
    changes_.clear();
    modified_ = false;
    std::string data;
    readWhole_ = ReadLines(&data) != FileRead::Failed;
    memoryWhole_ = readWhole_;
}

FileRead IniFile::ReadLines(std::string* data) {
    s_ = State{};
    const IniFileReader reader = g_reader.load();
    errno = 0;
    const FileRead result = (reader ? reader : ReadRegularFile)(fileName_, data);
    const int error = errno;
    if (result == FileRead::Failed) readError_ = error != 0 ? error : EIO;
    // No file, or something else under the name (the reader's ENXIO, a device without a driver, a
    // link that leads round in a loop).
    notRegular_ = result == FileRead::Absent && (error == ENXIO || error == ENODEV || error == ELOOP);
    if (result == FileRead::Absent) data->clear();
    if (data->find("\r\n") == std::string::npos && data->find('\n') != std::string::npos) s_.eol = 1;
    // An editor's byte-order mark belongs to no line.
    size_t pos = data->compare(0, 3, Bom) == 0 ? 3 : 0;
    s_.bom = data->substr(0, pos);
    std::vector<Line>& lines = s_.lines;
    while (pos < data->size()) {
        const size_t nl = data->find('\n', pos);
        Line line;
        if (nl == std::string::npos) {
            line.raw = data->substr(pos);
        } else {
            const bool cr = nl > pos && (*data)[nl - 1] == '\r';
            line.raw = data->substr(pos, nl - pos - (cr ? 1 : 0));
            line.eol = cr ? 2 : 1;
        }
        std::string_view name, value;
        line.kind = static_cast<signed char>(Classify(line.raw, name, value));
        lines.push_back(std::move(line));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    Reindex();
    return result;
}

// The lines in file order; the key lines added to a section follow its last line that is not
// blank. A line without its end (the file's last) gets the file's end when a line follows it.
std::string IniFile::Content() const {
    const std::vector<Line>& lines = s_.lines;
    std::string data = s_.bom;
    bool pendingEnd = false;
    auto emit = [&](const Line& line) {
        if (pendingEnd) data += EolText(s_.eol);
        data += line.raw;
        data += EolText(line.eol);
        pendingEnd = line.eol == 0;
    };
    int header = -1;
    std::vector<int> blanks;  // blank lines after a section's last line that is not blank
    auto closeSection = [&] {
        if (header >= 0)
            if (auto it = s_.added.find(header); it != s_.added.end())
                for (int a : it->second)
                    if (lines[static_cast<size_t>(a)].kind == 2) emit(lines[static_cast<size_t>(a)]);
        for (int b : blanks) emit(lines[static_cast<size_t>(b)]);
        blanks.clear();
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.owner >= 0 || line.kind < 0) continue;
        if (line.kind == 1) {
            closeSection();
            header = static_cast<int>(i);
            emit(line);
        } else if (header >= 0 && Trim(line.raw).empty()) {
            blanks.push_back(static_cast<int>(i));
        } else {
            for (int b : blanks) emit(lines[static_cast<size_t>(b)]);
            blanks.clear();
            emit(line);
        }
    }
    closeSection();
    return data;
}

// Only the name is decoded, never the whole line (which may hold megabytes of a value).
std::string IniFile::NameAt(int line) const {
    std::string_view name, value;
    Classify(s_.lines[static_cast<size_t>(line)].raw, name, value);
    return Decode(name);
}

std::string IniFile::ValueAt(int line) const {
    std::string_view name, value;
    Classify(s_.lines[static_cast<size_t>(line)].raw, name, value);
    return Decode(value);
}

void IniFile::Reindex() {
    s_.sections.clear();
    s_.added.clear();
    s_.keys.clear();
    for (size_t i = 0; i < s_.lines.size(); ++i)
        if (s_.lines[i].kind == 1) s_.sections[Fold(NameAt(static_cast<int>(i)))].push_back(static_cast<int>(i));
}

void IniFile::Reload() { Load(); }

int IniFile::FindSection(const std::string& section) const {
    auto it = s_.sections.find(Fold(Trim(section)));
    return it == s_.sections.end() || it->second.empty() ? -1 : it->second.front();
}

int IniFile::SectionEnd(int header) const {
    size_t i = static_cast<size_t>(header) + 1;
    while (i < s_.lines.size() && !(s_.lines[i].kind == 1 && s_.lines[i].owner < 0)) ++i;
    return static_cast<int>(i);
}

std::vector<int> IniFile::SectionKeyLines(int header) const {
    std::vector<int> keys;
    const int end = SectionEnd(header);
    for (int i = header + 1; i < end; ++i) {
        const Line& line = s_.lines[static_cast<size_t>(i)];
        if (line.kind == 2 && line.owner < 0) keys.push_back(i);
    }
    if (auto it = s_.added.find(header); it != s_.added.end())
        for (int a : it->second)
            if (s_.lines[static_cast<size_t>(a)].kind == 2) keys.push_back(a);
    return keys;
}

namespace {
std::atomic<IniNameHash> g_hash{nullptr};

size_t NameHash(const std::string& folded) {
    const IniNameHash hash = g_hash.load(std::memory_order_relaxed);
    return hash ? hash(folded) : std::hash<std::string>{}(folded);
}
}  // namespace

IniNameHash SetIniNameHash(IniNameHash hash) { return g_hash.exchange(hash); }

// Lines come in file order: a section's own lines first, then the lines added to it, in the order
// they were added (each at the end of the vector).
void IniFile::SectionKeys::Add(size_t hash, int at) {
    auto [it, fresh] = line.try_emplace(hash, at);
    if (fresh) return;
    Lines& lines = many[hash];
    if (it->second >= 0) lines.lines.push_back(it->second);
    lines.lines.push_back(at);
    it->second = -1;
}

void IniFile::SectionKeys::Remove(size_t hash, int at) {
    auto it = line.find(hash);
    if (it == line.end()) return;
    if (it->second >= 0) {
        if (it->second == at) line.erase(it);
        return;
    }
    auto m = many.find(hash);
    std::vector<int>& lines = m->second.lines;
    size_t& from = m->second.from;
    // A delete removes the first line of its name, which is the first of its hash unless another
    // name shares the hash: deleting the lines of one name costs each the same.
    if (lines[from] == at) {
        ++from;
    } else if (auto pos = std::find(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), at); pos != lines.end()) {
        lines.erase(pos);
    }
    const size_t left = lines.size() - from;
    if (left == 1) {
        it->second = lines[from];
        many.erase(m);
    } else if (left == 0) {
        line.erase(it);
        many.erase(m);
    } else if (from * 2 > lines.size()) {
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(from));
        from = 0;
    }
}

IniFile::SectionKeys& IniFile::KeysOf(int header) const {
    auto [it, fresh] = s_.keys.try_emplace(header);
    if (fresh)
        for (int k : SectionKeyLines(header)) it->second.Add(NameHash(Fold(NameAt(k))), k);
    return it->second;
}

int IniFile::FindKey(int header, const std::string& key) const {
    const SectionKeys& keys = KeysOf(header);
    const std::string want = Fold(Trim(key));
    const size_t hash = NameHash(want);
    auto it = keys.line.find(hash);
    if (it == keys.line.end()) return -1;
    // The hash stands for the name, or for another name: the line's own name tells.
    auto named = [&](int k) { return Fold(NameAt(k)) == want; };
    if (it->second >= 0) return named(it->second) ? it->second : -1;
    const SectionKeys::Lines& lines = keys.many.at(hash);
    for (size_t i = lines.from; i < lines.lines.size(); ++i)
        if (named(lines.lines[i])) return lines.lines[i];
    return -1;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
    std::lock_guard<std::recursive_mutex> l(m_);
    int h = FindSection(section);
    if (h < 0) return def;
    int k = FindKey(h, key);
    if (k < 0) return def;
    return ValueAt(k);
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
    int h = FindSection(section);
    if (h < 0) return keys;
    for (int k : SectionKeyLines(h)) {
        // A later line of a name read before is no key of its own.
        std::string name = NameAt(k);
        if (FindKey(h, name) == k) keys.push_back(std::move(name));
    }
    return keys;
}

std::vector<std::string> IniFile::ReadSections() const {
    std::lock_guard<std::recursive_mutex> l(m_);
    std::vector<int> headers;
    for (const auto& [name, lines] : s_.sections)
        if (!lines.empty()) headers.push_back(lines.front());
    std::sort(headers.begin(), headers.end());
    std::vector<std::string> out;
    for (int h : headers) out.push_back(NameAt(h));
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

// Whether a name, written as the file writes it, reads back as that name: a section's "[name]" ends
// at its first ']', and a line that begins with ';' is a comment, with '[' a header (or nothing),
// and a key's name ends at its first '='. No control character stands in either (a line break
// would start a line of its own), and in a Windows-1251 file no character that the code page
// lacks (it would be written as '?', and read back as another name).
bool NameReadsBack(const std::string& name, bool section, IniFile::Encoding encoding) {
    for (char c : name)
        if (IsControl(c)) return false;
    if (encoding == IniFile::Encoding::Cp1251 && !Ascii(name) && Cp1251ToUtf8(Utf8ToCp1251(name)) != name) return false;
    if (section) return name.find(']') == std::string::npos;
    const std::string t = Trim(name);
    return t.find('=') == std::string::npos && (t.empty() || (t[0] != ';' && t[0] != '['));
}
}  // namespace

bool IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    if (!NameReadsBack(section, true, encoding_) || !NameReadsBack(key, false, encoding_)) return false;
    std::string clean;
    clean.reserve(value.size());
    for (char c : value)
        if (!IsControl(c)) clean.push_back(c);
    Record({Change::Write, section, key, std::move(clean)});
    return true;
}

bool IniFile::WriteInteger(const std::string& section, const std::string& key, long long value) {
    return WriteString(section, key, std::to_string(value));
}

bool IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    return WriteString(section, key, value ? "1" : "0");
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

// The file would now end in a line that is not blank.
bool IniFile::EndsInText() const {
    // Added key lines stand before a section's closing blank lines, so the last line in place
    // tells.
    for (size_t i = s_.lines.size(); i-- > 0;) {
        const Line& line = s_.lines[i];
        if (line.owner < 0 && line.kind >= 0) return !Trim(line.raw).empty();
    }
    return false;
}

// Each change costs what its own section's lines cost, never a pass over the file: lines are
// marked removed, and added at the end of the vector.
void IniFile::Apply(const Change& change) {
    std::vector<Line>& lines = s_.lines;
    const int h = FindSection(change.section);
    if (change.kind == Change::Erase) {
        if (h < 0) return;
        const int end = SectionEnd(h);
        for (int i = h; i < end; ++i)
            if (lines[static_cast<size_t>(i)].owner < 0 || lines[static_cast<size_t>(i)].owner == h) lines[static_cast<size_t>(i)].kind = -1;
        if (auto it = s_.added.find(h); it != s_.added.end()) {
            for (int a : it->second) lines[static_cast<size_t>(a)].kind = -1;
            s_.added.erase(it);
        }
        s_.keys.erase(h);
        // A later section of the name, if any, is the section now.
        auto& headers = s_.sections[Fold(Trim(change.section))];
        headers.erase(headers.begin());
        return;
    }
    const int k = h < 0 ? -1 : FindKey(h, change.key);
    if (change.kind == Change::Delete) {
        if (k < 0) return;
        lines[static_cast<size_t>(k)].kind = -1;
        // A later line of the name, if any, is the key now.
        s_.keys.at(h).Remove(NameHash(Fold(Trim(change.key))), k);
        return;
    }
    Line line;
    line.raw = Encode(Trim(change.key) + "=" + Protected(change.value));
    line.kind = 2;
    line.eol = s_.eol;
    if (h < 0) {
        auto push = [&](std::string raw, signed char kind) {
            Line l;
            l.raw = std::move(raw);
            l.kind = kind;
            l.eol = s_.eol;
            lines.push_back(std::move(l));
        };
        if (EndsInText()) push("", 0);
        push(Encode("[" + Trim(change.section) + "]"), 1);
        s_.sections[Fold(Trim(change.section))].push_back(static_cast<int>(lines.size() - 1));
        lines.push_back(std::move(line));
        return;
    }
    if (k >= 0) {
        // A value written as the line reads leaves the line byte for byte: its bytes may hold what
        // the code page cannot tell (a byte that Windows-1251 leaves undefined reads as "?"), and
        // its spelling of the key and its blanks read the same.
        Line& old = lines[static_cast<size_t>(k)];
        if (ValueAt(k) == change.value) return;
        old.raw = std::move(line.raw);
        if (old.eol == 0) old.eol = s_.eol;
        return;
    }
    line.owner = h;
    lines.push_back(std::move(line));
    const int at = static_cast<int>(lines.size() - 1);
    s_.added[h].push_back(at);
    if (auto it = s_.keys.find(h); it != s_.keys.end()) it->second.Add(NameHash(Fold(Trim(change.key))), at);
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

int IniFile::ReadError() const {
    std::lock_guard<std::recursive_mutex> l(m_);
    return readWhole_ ? 0 : readError_;
}

bool IniFile::NotARegularFile() const {
    std::lock_guard<std::recursive_mutex> l(m_);
    return notRegular_;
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
    State before = std::move(s_);
    // The key maps are only a cache of the lines (built again at the next look-up): the state
    // kept for a failed save does without them while the file is read and changed once more.
    before.keys.clear();
    auto restore = [&] { s_ = std::move(before); };
    std::string disk;
    const FileRead read = ReadLines(&disk);
    readWhole_ = read != FileRead::Failed;
    if (!readWhole_) {
        // What is in memory came from a whole reading still; the next save reads the file again.
        restore();
        return failed(readError_);
    }
    // The lines give back the file's bytes as they were read.
    for (const Change& change : changes_) Apply(change);
    s_.keys.clear();
    std::string data = Content();
    // Changes that alter nothing on disk need no write (a file without write permission included).
    if (data != disk) {
        disk = std::string();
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
