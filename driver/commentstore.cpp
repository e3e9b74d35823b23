#include "commentstore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "objwords.h"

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

// The file's lines, split at LF (a CR before it goes with the trimming). Returns false when the
// file cannot be opened.
bool ReadLines(const std::string& fileName, std::vector<std::string>& lines) {
    FILE* f = std::fopen(fileName.c_str(), "rb");
    if (!f) return false;
    std::string cur;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        for (size_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                lines.push_back(std::move(cur));
                cur.clear();
            } else {
                cur.push_back(buf[i]);
            }
        }
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) RaiseWord(kCommentFormatError);  // never rewrite from a half-read file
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

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

// Puts `data` in place of the file: a temporary file in the same directory, flushed to disk and
// renamed over the original, so the old content stays whole until the new one is complete.
void ReplaceFile(const std::string& fileName, const std::string& data) {
    static std::atomic<unsigned> counter{0};
    const std::string tmp =
        fileName + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    struct stat st {};
    const bool existed = ::stat(fileName.c_str(), &st) == 0;
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) RaiseWord(kCommentWriteError);
    bool ok = true;
    if (existed) ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    ok = ok && WriteAll(fd, data) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tmp.c_str(), fileName.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        RaiseWord(kCommentWriteError);
    }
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
    if (ReadLines(fileName, lines)) {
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
    std::string out;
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
    ReplaceFile(fileName, out);
}

}  // namespace sgx
