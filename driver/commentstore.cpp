#include "commentstore.h"

#include <mutex>
#include <vector>

#include "objwords.h"
#include "platform/filereplacement.h"
#include "platform/regularfile.h"

namespace sgx {
namespace {

// One lock for every rewrite of the store in the process; allocated once and never destroyed, so
// it outlives static destruction while a driver thread may still use it.
std::mutex& StoreLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsControl(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

std::string TrimBlanks(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The file's lines, split at LF (a CR before it goes with the trimming). A UTF-8 byte-order mark
// at the start is no part of the first line; *bom tells whether there was one. Returns false when
// there is no regular file to read (missing, or a directory or anything else in its place).
// Leftovers of killed rewrites are removed first.
bool ReadLines(const std::string& fileName, std::vector<std::string>& lines, bool* bom = nullptr) {
    platform::RemoveSaveLeftovers(fileName);
    std::string data;
    const platform::FileRead read = platform::ReadRegularFile(fileName, &data);
    if (read == platform::FileRead::Absent) return false;
    if (read == platform::FileRead::Failed) RaiseWord(kCommentFormatError);  // never rewrite from a half-read file
    const bool marked = data.compare(0, 3, kByteOrderMark) == 0;
    if (marked) data.erase(0, 3);
    if (bom) *bom = marked;
    std::string cur;
    for (char c : data) {
        if (c == '\n') {
            lines.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) lines.push_back(std::move(cur));
    return true;
}

enum class LineKind { Empty, Header, Entry };

struct ParsedLine {
    LineKind kind = LineKind::Empty;
    std::string name;   // section name of a header, key of an entry
    std::string value;  // value of an entry
    bool hasEquals = false;
};

// Parses one trimmed line. A header without "]" is a format error wherever it stands.
ParsedLine Parse(const std::string& line) {
    ParsedLine p;
    if (line.empty()) return p;
    if (line[0] == '[') {
        const size_t close = line.find(']');
        if (close == std::string::npos) RaiseWord(kCommentFormatError);
        p.kind = LineKind::Header;
        p.name = TrimBlanks(line.substr(1, close - 1));
        return p;
    }
    p.kind = LineKind::Entry;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return p;
    p.hasEquals = true;
    p.name = TrimBlanks(line.substr(0, eq));
    p.value = TrimBlanks(line.substr(eq + 1));
    return p;
}

void CheckKey(const std::string& key) {
    if (key != TrimBlanks(key)) RaiseWord(kCommentKeyRefused);
    for (char c : key) {
        if (c == '=' || c == '[' || c == ']' || IsControl(c)) RaiseWord(kCommentKeyRefused);
    }
}

std::string WithoutControls(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (!IsControl(c)) out.push_back(c);
    }
    return out;
}

}  // namespace

std::string ReadIniValue(std::string fileName, std::string section, std::string key) {
    std::lock_guard<std::mutex> guard(StoreLock());
    std::vector<std::string> lines;
    if (!ReadLines(fileName, lines)) return std::string();
    std::string current;  // lines before the first header belong to the empty name
    for (const std::string& raw : lines) {
        const ParsedLine p = Parse(TrimBlanks(raw));
        if (p.kind == LineKind::Header) {
            current = p.name;
        } else if (p.kind == LineKind::Entry && current == section) {
            if (!p.hasEquals) RaiseWord(kCommentFormatError);
            if (p.name == key) return p.value;
        }
    }
    return std::string();
}

void WriteIniValue(std::string fileName, std::string section, std::string key, std::string value) {
    CheckKey(key);
    value = WithoutControls(value);
    std::lock_guard<std::mutex> guard(StoreLock());

    std::vector<std::string> lines;
    std::vector<std::string> kept;
    bool bom = false;
    if (ReadLines(fileName, lines, &bom)) {
        std::string current;
        for (const std::string& raw : lines) {
            std::string line = TrimBlanks(raw);
            const ParsedLine p = Parse(line);
            if (p.kind == LineKind::Empty) continue;
            if (p.kind == LineKind::Header) {
                current = p.name;
            } else if (current == section) {
                if (!p.hasEquals) RaiseWord(kCommentFormatError);
                if (p.name == key) continue;
            }
            kept.push_back(std::move(line));
        }
    }

    const std::string header = "[" + section + "]";
    const std::string entry = key + "=" + value;
    std::string out = bom ? kByteOrderMark : "";  // the mark is written back where it stood
    bool written = false;
    for (const std::string& line : kept) {
        out += line;
        out += "\r\n";
        if (!written && line == header) {
            out += entry;
            out += "\r\n";
            written = true;
        }
    }
    if (!written) {
        out += header + "\r\n" + entry + "\r\n";
    }
    if (!platform::ReplaceFileContent(fileName, out)) RaiseWord(kCommentWriteError);
}

}  // namespace sgx
