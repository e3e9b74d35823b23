#include "platform/regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {
namespace {

constexpr int kMaxLinks = 40;

// Whether an open that failed with this errno value means that no file stands under the name (or
// something that is not a file); any other refusal (no read permission, an I/O error, a network
// folder gone stale) leaves a file there that could not be read.
bool NoFileThere(int e) { return e == ENOENT || e == ENOTDIR || e == ENXIO || e == ELOOP || e == ENODEV; }
}  // namespace

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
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

FileRead ReadRegularFileUpTo(const std::string& path, std::string* data, size_t maxSize) {
    data->clear();
    const int fd = OpenRegularFile(path);
    if (fd < 0) return NoFileThere(errno) ? FileRead::Absent : FileRead::Failed;
    int error = 0;
    bool tooLarge = false;
    if (maxSize != SIZE_MAX) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) error = errno;
        else tooLarge = static_cast<uint64_t>(st.st_size) > maxSize;
    }
    char buf[65536];
    while (error == 0 && !tooLarge) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            data->append(buf, static_cast<size_t>(n));
            // A file that grew after the size check is refused by what it gives.
            tooLarge = data->size() > maxSize;
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            error = errno;
        }
    }
    ::close(fd);
    if (tooLarge) {
        data->clear();
        return FileRead::TooLarge;
    }
    if (error == 0) return FileRead::Read;
    errno = error;
    return FileRead::Failed;
}

FileRead ReadRegularFile(const std::string& path, std::string* data) {
    return ReadRegularFileUpTo(path, data, SIZE_MAX);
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
}  // namespace platform
