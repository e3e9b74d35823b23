#include "platform/filereplacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "platform/clock.h"
#include "platform/regularfile.h"

namespace platform {

std::string FileFailureReason(int error) {
    switch (error) {
        case EACCES: return "Отказано в доступе (нет разрешения на запись).";
        case EPERM: return "Операция не позволена.";
        case EROFS: return "Файловая система доступна только для чтения.";
        case ENOSPC: return "На диске не осталось свободного места.";
        case EDQUOT: return "Превышена дисковая квота.";
        case EFBIG: return "Файл слишком велик.";
        case EIO: return "Ошибка ввода-вывода.";
        case ENOENT: return "Нет такого файла или каталога.";
        case ENOTDIR: return "Часть пути не является каталогом.";
        case EINVAL:
        case EISDIR: return "На месте файла находится не обычный файл.";
        case ENAMETOOLONG: return "Слишком длинное имя файла.";
        case ELOOP: return "Слишком много символьных ссылок в пути.";
        case EMFILE:
        case ENFILE: return "Открыто слишком много файлов.";
        case ENOMEM: return "Недостаточно памяти.";
        default: return "Системная ошибка " + std::to_string(error) + " (" + std::strerror(error) + ").";
    }
}
namespace {

constexpr const char* kTempMark = ".tmp-";
constexpr size_t kTempSuffix = 6;
constexpr int64_t kLeftoverAgeMs = 60000;

const char kSuffixChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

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

// Whether a file that ends at byte `end` lies past this process's file-size limit. The kernel
// answers a write past the limit with SIGXFSZ, which ends the process unless it is handled or
// ignored; the writer runs in host processes whose signal handling is not its own, so it holds
// every write against the limit first and never writes past it.
bool PastSizeLimit(uint64_t end) {
    struct rlimit limit {};
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && end > limit.rlim_cur;
}

// Makes sure that the open file can take `size` bytes before its first byte is overwritten, so that
// the file-size limit or a full disk refuses the write while the old content is still whole. 0, or
// the errno value of the refusal; a file system that cannot reserve room is written as it comes.
int ReserveRoom(int fd, size_t size) {
    if (PastSizeLimit(size)) return EFBIG;
    if (size == 0) return 0;
    int r;
    do {
        r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    if (r == 0 || errno == EOPNOTSUPP || errno == ENOSYS) return 0;
    return errno;
}
}  // namespace

int CreateUniqueFile(const std::string& stem, std::string* name, unsigned mode) {
    thread_local std::mt19937 random{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
    std::uniform_int_distribution<size_t> pick(0, sizeof kSuffixChars - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tmp = stem;
        for (size_t i = 0; i < kTempSuffix; ++i) tmp.push_back(kSuffixChars[pick(random)]);
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
        if (fd >= 0) {
            *name = std::move(tmp);
            return fd;
        }
        if (errno != EEXIST && errno != EINTR) return -1;
    }
    return -1;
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
    written_ = 0;
    target_ = links_ == LinkTargets::Replaced ? path : FollowLinks(path);
    struct stat st {};
    const bool present = ::lstat(target_.c_str(), &st) == 0;
    if (!present && errno != ENOENT) return Fail(errno);
    // A link that is to be replaced stands where a new file goes: nothing of it is kept. (A link
    // that is followed and still a link is a loop, which is no regular file.)
    const bool exists = present && !(links_ == LinkTargets::Replaced && S_ISLNK(st.st_mode));
    if (exists && !S_ISREG(st.st_mode)) {
        if (!S_ISCHR(st.st_mode) || devices_ == DeviceTargets::Refused) return Fail(EINVAL);
        if (const int e = WritePermission(target_, st)) return Fail(e);
        fd_ = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) return Fail(errno);
        way_ = Way::Device;
        return true;
    }
    if (links_ == LinkTargets::Replaced)
        RemoveLeftoversBeside(path, naming_, GetClock().FileAgeEpochMs());
    else
        RemoveSaveLeftovers(path, naming_);
    if (exists) {
        if (const int e = WritePermission(target_, st)) return Fail(e);
        keepOwner_ = true;
        mode_ = st.st_mode & 07777;
        uid_ = st.st_uid;
        gid_ = st.st_gid;
    }
    // The new file of an old one stays private to its owner until Commit gives it the old mode; a
    // file of its own gets the usual mode (less the umask).
    fd_ = CreateUniqueFile(FolderOf(target_) + TempPrefix(NameOf(target_), naming_), &temp_, exists ? 0600 : 0666);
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
    if (failed_) return false;
    if (way_ == Way::None) return Fail(EBADF);
    if (way_ == Way::InPlace) {
        pending_.append(bytes, size);
        return true;
    }
    if (way_ == Way::Temporary && PastSizeLimit(written_ + size)) return WriteFailed(EFBIG);
    if (!WriteAll(fd_, bytes, size)) return WriteFailed(errno);
    written_ += size;
    return true;
}

bool FileReplacement::WriteFailed(int e) {
    failed_ = true;
    return Fail(e);
}

bool FileReplacement::Commit() {
    if (failed_) return Fail(error_);
    if (way_ == Way::None) return Fail(EBADF);
    bool ok = false;
    switch (way_) {
        case Way::Device:
            ok = true;
            break;
        case Way::Temporary:
            // The mode goes on last: writing clears the set-user-ID and set-group-ID bits.
            ok = (!keepOwner_ || ::fchmod(fd_, mode_) == 0) && ::fsync(fd_) == 0;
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

int CreationRefusal(const std::string& path) {
    const std::string target = FollowLinks(path);
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) return 0;
    if (errno != ENOENT) return errno;
    // The temporary file (or the file itself) is made in the target's folder.
    const std::string folder = FolderOf(target);
    return ::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

void RemoveSaveLeftovers(const std::string& path, TempNaming naming) {
    const int64_t now = GetClock().FileAgeEpochMs();
    RemoveLeftoversBeside(path, naming, now);
    const std::string target = FollowLinks(path);
    if (target != path) RemoveLeftoversBeside(target, naming, now);
}

}  // namespace platform
