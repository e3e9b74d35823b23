#pragma once
// Files on disk that the program reads whole: the settings files, the driver's comment store, the
// report templates and data files. Only a regular file (or a symbolic link to one) is read;
// anything else in its place (a directory, a FIFO, a device) reads as an absent file, and opening
// never waits (a FIFO is not waited for). Such files are replaced by the one writer of
// platform/filereplacement.h.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class FileRead {
    Absent,  // no regular file by that name (missing, or something else in its place)
    Read,    // the whole file is in `data`
    Failed,  // the file may be there but could not be read whole (the open was refused, or reading
             // broke off); `data` holds what was read before, errno the reason (EACCES: no read
             // permission, EIO: an I/O error)
    TooLarge,  // larger than the bound the reader set; `data` is empty
};

// Opens a regular file (or a link to one) for reading, without waiting: anything else under the
// name (a folder, a FIFO, a device) is not opened, and a FIFO is not waited for. -1 when nothing is
// opened, with errno set (ENXIO for something that is not a regular file).
int OpenRegularFile(const std::string& path);

// Reads the file into `data` (emptied first).
FileRead ReadRegularFile(const std::string& path, std::string* data);
// The same for a file that may hold at most `maxSize` bytes: a larger one is refused (TooLarge), by
// its size before anything is read, and by what it gives, should it grow meanwhile.
FileRead ReadRegularFileUpTo(const std::string& path, std::string* data, size_t maxSize);

// The final target of a chain of symbolic links; the path itself when it is no link. A relative
// link target is taken relative to the link's folder.
std::string FollowLinks(const std::string& path);

// "dir/" of "dir/name", "" for a bare name.
std::string FolderOf(const std::string& path);

}  // namespace platform
