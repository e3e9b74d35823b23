#include "platform/regularfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <random>
#include <vector>

#include "platform/clock.h"

namespace platform {
namespace {

constexpr const char* kTempMark = ".tmp-";
constexpr size_t kTempSuffix = 6;
constexpr int64_t kLeftoverAgeMs = 60000;
constexpr int kMaxLinks = 40;

const char kSuffixChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// "dir/" of "dir/name", "" for a bare name.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SuffixChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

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

// The file's last change on the local wall-clock scale of the platform clock, in milliseconds.
int64_t LocalChangeMs(const struct stat& st) {
    std::tm tm{};
    const std::time_t t = st.st_mtim.tv_sec;
    if (!localtime_r(&t, &tm)) return 0;
    WallTime w{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
               static_cast<int>(st.st_mtim.tv_nsec / 1000000), tm.tm_wday};
    return WallToEpochMs(w);
}

void RemoveLeftoversBeside(const std::string& path, int64_t nowMs) {
    const std::string folder = FolderOf(path);
    const std::string prefix = NameOf(path) + kTempMark;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    std::vector<std::string> old;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + kTempSuffix || name.compare(0, prefix.size(), prefix) != 0) continue;
        bool pattern = true;
        for (size_t i = prefix.size(); i < name.size(); ++i) pattern = pattern && SuffixChar(name[i]);
        if (!pattern) continue;
        struct stat st {};
        const std::string full = folder + name;
        if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && nowMs - LocalChangeMs(st) > kLeftoverAgeMs)
            old.push_back(full);
    }
    ::closedir(dir);
    for (const std::string& f : old) ::unlink(f.c_str());
}

}  // namespace

int CreateUniqueFile(const std::string& stem, std::string* name) {
    thread_local std::mt19937 random{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
    std::uniform_int_distribution<size_t> pick(0, sizeof kSuffixChars - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tmp = stem;
        for (size_t i = 0; i < kTempSuffix; ++i) tmp.push_back(kSuffixChars[pick(random)]);
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            *name = std::move(tmp);
            return fd;
        }
        if (errno != EEXIST && errno != EINTR) return -1;
    }
    return -1;
}

FileRead ReadRegularFile(const std::string& path, std::string* data) {
    data->clear();
    // Without O_NONBLOCK a FIFO would hold the open until a writer came; the type is checked on
    // the opened file itself, so nothing swapped in after a look at the name can block.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return FileRead::Absent;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return FileRead::Absent;
    }
    FileRead result = FileRead::Read;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            data->append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            result = FileRead::Failed;
            break;
        }
    }
    ::close(fd);
    return result;
}

std::string FollowLinks(const std::string& path) {
    std::string cur = path;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat st {};
        if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(cur.c_str(), buf.data(), buf.size());
        if (n < 0 || static_cast<size_t>(n) >= buf.size()) return cur;  // changed under us
        std::string target(buf.data(), static_cast<size_t>(n));
        cur = !target.empty() && target[0] == '/' ? target : FolderOf(cur) + target;
    }
    return cur;  // a loop: still a link, which is not written
}

bool ReplaceFileContent(const std::string& path, const std::string& data, int* error) {
    auto fail = [error](int e) {
        if (error) *error = e;
        return false;
    };
    const std::string target = FollowLinks(path);
    struct stat st {};
    const bool exists = ::lstat(target.c_str(), &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode)) return fail(EINVAL);
        // No write bit for anyone means read-only, for root too; otherwise the bits of the class
        // this process falls in decide, as for any open.
        if ((st.st_mode & 0222) == 0) return fail(EACCES);
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return fail(errno);
    } else if (errno != ENOENT) {
        return fail(errno);
    }
    std::string tmp;
    const int fd = CreateUniqueFile(target + kTempMark, &tmp);
    if (fd < 0) return fail(errno);
    bool ok = !exists || ::fchmod(fd, st.st_mode & 07777) == 0;
    ok = ok && WriteAll(fd, data) && ::fsync(fd) == 0;
    int e = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return fail(e);
    }
    return true;
}

void RemoveSaveLeftovers(const std::string& path) {
    const int64_t now = WallToEpochMs(Now());
    RemoveLeftoversBeside(path, now);
    const std::string target = FollowLinks(path);
    if (target != path) RemoveLeftoversBeside(target, now);
}

}  // namespace platform
