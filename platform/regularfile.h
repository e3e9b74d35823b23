#pragma once
// Settings files on disk, read and replaced the way the profile API treats them:
// - only a regular file (or a symbolic link to one) is read; anything else in its place (a
//   directory, a FIFO, a device) reads as an absent file, and opening never waits (a FIFO is not
//   waited for);
// - a replacement goes to the final target of a link, through a temporary file beside that target
//   and a rename over it, so a reader or a crash never sees half a file; the target keeps its mode;
// - a file that may not be written by its mode bits is left as it is, also when the program runs as
//   root (which the kernel would let write anything);
// - a save killed half-way leaves its temporary file "<name>.tmp-XXXXXX"; such leftovers are
//   removed once they are older than a minute (no other instance is still writing them).
#include <string>

namespace platform {

enum class FileRead {
    Absent,  // no regular file by that name (missing, unreadable, or something else in its place)
    Read,    // the whole file is in `data`
    Failed,  // reading broke off; `data` holds what was read before
};

// Reads the file into `data` (emptied first).
FileRead ReadRegularFile(const std::string& path, std::string* data);

// The final target of a chain of symbolic links; the path itself when it is no link. A relative
// link target is taken relative to the link's folder.
std::string FollowLinks(const std::string& path);

// Puts `data` in place of the file's content as described above. False, with the file (or the
// thing in its place) left as it is, when the target exists but is not a regular file, when its
// mode bits give this process no write permission (for root: no write bit at all), or when the
// temporary file cannot be made, written whole, flushed or renamed. On failure `error` (when given)
// receives the reason as an errno value (EACCES for a file without write permission, EINVAL for
// something other than a regular file in its place).
bool ReplaceFileContent(const std::string& path, const std::string& data, int* error = nullptr);

// Creates the file "<stem>XXXXXX" (six random letters or digits) exclusively, mode 0666 less the
// umask, open for writing; its name goes to `name`. -1 when no such file can be made.
int CreateUniqueFile(const std::string& stem, std::string* name);

// Removes the leftovers of killed saves of this file: regular files named exactly the file's name
// (or its link target's) + ".tmp-" + six letters or digits, beside it, last changed more than a
// minute before the platform clock's wall time.
void RemoveSaveLeftovers(const std::string& path);

}  // namespace platform
