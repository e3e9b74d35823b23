#include "platform/regularfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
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

bool WriteAll(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t w = ::write(fd, bytes, size);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        bytes += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

int64_t ChangeMs(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// The platform clock's present moment in milliseconds since the epoch (UTC), on the scale of file
// times. The clock tells the local date and time; a local time that occurs twice (the hour repeated
// when daylight saving ends) is taken as its earlier instant, so that a file is never judged older
// than it is.
int64_t ClockEpochMs() {
    const WallTime w = Now();
    std::tm fields{};
    fields.tm_year = w.Year - 1900;
    fields.tm_mon = w.Month - 1;
    fields.tm_mday = w.Day;
    fields.tm_hour = w.Hour;
    fields.tm_min = w.Minute;
    fields.tm_sec = w.Second;
    bool found = false;
    std::time_t best = 0;
    for (int dst : {0, 1}) {
        std::tm tm = fields;
        tm.tm_isdst = dst;
        const std::time_t t = std::mktime(&tm);
        std::tm back{};
        if (t == static_cast<std::time_t>(-1) || !localtime_r(&t, &back)) continue;
        if (back.tm_year != fields.tm_year || back.tm_mon != fields.tm_mon || back.tm_mday != fields.tm_mday ||
            back.tm_hour != fields.tm_hour || back.tm_min != fields.tm_min || back.tm_sec != fields.tm_sec)
            continue;  // not a reading of this local time
        if (!found || t < best) best = t;
        found = true;
    }
    if (!found) {  // a local time skipped when daylight saving starts
        std::tm tm = fields;
        tm.tm_isdst = -1;
        best = std::mktime(&tm);
    }
    return static_cast<int64_t>(best) * 1000 + w.Millisecond;
}

std::string TempPrefix(const std::string& name, TempNaming naming) {
    return (naming == TempNaming::Hidden ? "." : "") + name + kTempMark;
}

void RemoveLeftoversBeside(const std::string& path, TempNaming naming, int64_t nowMs) {
    const std::string folder = FolderOf(path);
    const std::string prefix = TempPrefix(NameOf(path), naming);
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
        if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && nowMs - ChangeMs(st) > kLeftoverAgeMs)
            old.push_back(full);
    }
    ::closedir(dir);
    for (const std::string& f : old) ::unlink(f.c_str());
}

// Whether this process may write the file by its mode bits: no write bit for anyone means
// read-only, for root too; otherwise the bits of the class this process falls in decide, as for
// any open. 0, or the errno value of the refusal.
int WritePermission(const std::string& path, const struct stat& st) {
    if ((st.st_mode & 0222) == 0) return EACCES;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

bool CloseChecked(int fd) { return ::close(fd) == 0 || errno == EINTR; }

// Whether an open that failed with this errno value means that no file stands under the name (or
// something that is not a file); any other refusal (no read permission, an I/O error, a network
// folder gone stale) leaves a file there that could not be read.
bool NoFileThere(int e) { return e == ENOENT || e == ENOTDIR || e == ENXIO || e == ELOOP || e == ENODEV; }

// Makes sure that the open file can take `size` bytes before its first byte is overwritten, so that
// the file-size limit or a full disk refuses the write while the old content is still whole. 0, or
// the errno value of the refusal; a file system that cannot reserve room is written as it comes.
int ReserveRoom(int fd, size_t size) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
        return EFBIG;
    if (size == 0) return 0;
    int r;
    do {
        r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    if (r == 0 || errno == EOPNOTSUPP || errno == ENOSYS) return 0;
    return errno;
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

int OpenRegularFile(const std::string& path) {
    // Without O_NONBLOCK a FIFO would hold the open until a writer came; the type is checked on
    // the opened file itself, so nothing swapped in after a look at the name can block.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    const int e = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : ENXIO;
    if (e != 0) {
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

FileRead ReadRegularFile(const std::string& path, std::string* data) {
    data->clear();
    const int fd = OpenRegularFile(path);
    if (fd < 0) return NoFileThere(errno) ? FileRead::Absent : FileRead::Failed;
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

bool FileReplacement::Fail(int e) {
    Abort();
    error_ = e;
    return false;
}

bool FileReplacement::Open(const std::string& path) {
    Abort();
    error_ = 0;
    failed_ = false;
    keepOwner_ = false;
    target_ = FollowLinks(path);
    struct stat st {};
    const bool exists = ::lstat(target_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return Fail(errno);
    if (exists && !S_ISREG(st.st_mode)) {
        if (!S_ISCHR(st.st_mode)) return Fail(EINVAL);
        if (const int e = WritePermission(target_, st)) return Fail(e);
        fd_ = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) return Fail(errno);
        way_ = Way::Device;
        return true;
    }
    RemoveSaveLeftovers(path, naming_);
    if (exists) {
        if (const int e = WritePermission(target_, st)) return Fail(e);
        keepOwner_ = true;
        mode_ = st.st_mode & 07777;
        uid_ = st.st_uid;
        gid_ = st.st_gid;
    }
    fd_ = CreateUniqueFile(FolderOf(target_) + TempPrefix(NameOf(target_), naming_), &temp_);
    if (fd_ < 0) {
        // Only a folder where this process may make no file is a reason to write the file itself;
        // a full disk would refuse the content in place too, halfway over the old one.
        const int e = errno;
        temp_.clear();
        return exists && (e == EACCES || e == EPERM) ? OpenInPlace(st) : Fail(e);
    }
    way_ = Way::Temporary;
    if (!keepOwner_) return true;
    struct stat made {};
    if (::fstat(fd_, &made) != 0) return Fail(errno);
    if ((made.st_uid != uid_ || made.st_gid != gid_) && ::fchown(fd_, uid_, gid_) != 0) {
        // A file of another owner or group than this process could give a new one (it is not
        // root): only the file itself keeps them.
        Abort();
        return OpenInPlace(st);
    }
    if (::fchmod(fd_, mode_) != 0) return Fail(errno);
    return true;
}

bool FileReplacement::OpenInPlace(const struct stat& old) {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return Fail(errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Fail(errno);
    if (!S_ISREG(st.st_mode) || st.st_dev != old.st_dev || st.st_ino != old.st_ino) return Fail(EINVAL);
    way_ = Way::InPlace;
    return true;
}

bool FileReplacement::Write(const char* bytes, size_t size) {
    if (way_ == Way::None) return Fail(EBADF);
    if (failed_) return false;
    if (way_ == Way::InPlace) {
        pending_.append(bytes, size);
        return true;
    }
    if (WriteAll(fd_, bytes, size)) return true;
    failed_ = true;
    error_ = errno;
    return false;
}

bool FileReplacement::Commit() {
    if (way_ == Way::None) return Fail(EBADF);
    if (failed_) return Fail(error_);
    bool ok = false;
    switch (way_) {
        case Way::Device:
            ok = true;
            break;
        case Way::Temporary:
            ok = ::fsync(fd_) == 0 && (!keepOwner_ || ::fchmod(fd_, mode_) == 0);
            break;
        case Way::InPlace:
            if (const int e = ReserveRoom(fd_, pending_.size())) return Fail(e);
            ok = WriteAll(fd_, pending_.data(), pending_.size()) &&
                 ::ftruncate(fd_, static_cast<off_t>(pending_.size())) == 0 && ::fsync(fd_) == 0;
            break;
        case Way::None:
            break;
    }
    if (!ok) return Fail(errno);
    const int fd = fd_;
    fd_ = -1;
    if (!CloseChecked(fd)) return Fail(errno);
    if (way_ == Way::Temporary && ::rename(temp_.c_str(), target_.c_str()) != 0) return Fail(errno);
    temp_.clear();
    pending_.clear();
    way_ = Way::None;
    return true;
}

void FileReplacement::Abort() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    pending_.clear();
    pending_.shrink_to_fit();
    way_ = Way::None;
}

bool ReplaceFileContent(const std::string& path, const std::string& data, int* error) {
    FileReplacement file(TempNaming::Suffixed);
    if (file.Open(path) && file.Write(data.data(), data.size()) && file.Commit()) return true;
    if (error) *error = file.Error();
    return false;
}

void RemoveSaveLeftovers(const std::string& path, TempNaming naming) {
    const int64_t now = ClockEpochMs();
    RemoveLeftoversBeside(path, naming, now);
    const std::string target = FollowLinks(path);
    if (target != path) RemoveLeftoversBeside(target, naming, now);
}

}  // namespace platform
