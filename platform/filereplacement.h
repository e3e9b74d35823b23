#pragma once
// The one writer of the files the program rewrites: the settings files, the driver's comment store
// and the reports. Its rules:
// - a replacement goes to the final target of a link, through a temporary file beside that target
//   and a rename over it, so a reader or a crash never sees half a file; the new file gets the old
//   one's owner and group at once and its mode at the commit (until then it is private to its
//   owner); a writer of a file of its own (a scratch file) may be told to put its file in the
//   link's place instead, leaving the link's target as it is;
// - a file that may not be written by its mode bits is left as it is, also when the program runs as
//   root (which the kernel would let write anything);
// - a file that can be written, in a folder where this process may make no file, or whose owner or
//   group a new file could not be given (the program is not root), is overwritten in place; any
//   other failure to make the temporary file (a full disk) fails the write;
// - a character device in the target's place (/dev/null, /dev/full) is written directly, unless
//   the writer is told to take regular files only (a file that is read back); any other thing that
//   is not a regular file is never written, and is never waited for;
// - a write that fails (a full disk, the file-size limit, which is never written past) removes its
//   temporary file at once; a write killed half-way leaves it ("<name>.tmp-XXXXXX", or
//   ".<name>.tmp-XXXXXX" for reports); such leftovers of the file's own temporary name are removed
//   before it is written once they are more than a minute old (no other instance is still writing
//   them).
//
// What a replacement cannot keep: further hard links of the old file (they keep the old content),
// its ACLs and extended attributes (security labels included), its inode number, and the view of a
// program that holds the old file open. Writing in place keeps all of these but is not atomic.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Why a file could not be made or written (an errno value, as FileReplacement::Error gives it), in
// the words the technician reads: one Russian sentence.
std::string FileFailureReason(int error);

// How the temporary file of a replacement is named beside its target.
enum class TempNaming {
    Suffixed,  // "<name>.tmp-XXXXXX" (settings files, comment store)
    Hidden,    // ".<name>.tmp-XXXXXX" (reports)
};

// What a replacement writes besides a regular file.
enum class DeviceTargets {
    Written,  // a character device in the target's place takes the content
    Refused,  // only a regular file is written (the content is read back from it)
};

// What a replacement does with a symbolic link in its target's place.
enum class LinkTargets {
    Followed,  // the link's final target is replaced (a file the user may have linked elsewhere)
    Replaced,  // the link itself is replaced by the new file, through a temporary file beside it;
               // whatever the link points at (a file, a device, nothing) is never touched
};

// A replacement of one file's content, written in pieces: Open, Write as often as needed, Commit.
// Until Commit has succeeded the old file stays as it was; a replacement that is abandoned (Abort,
// or destroyed uncommitted) removes its temporary file. When the content has to be written in
// place it is held in memory until Commit, so an abandoned one leaves the old file untouched too.
class FileReplacement {
public:
    explicit FileReplacement(TempNaming naming = TempNaming::Suffixed, DeviceTargets devices = DeviceTargets::Written,
                             LinkTargets links = LinkTargets::Followed)
        : naming_(naming), devices_(devices), links_(links) {}
    ~FileReplacement() { Abort(); }
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Removes the old leftovers, then gets ready to write. False, with nothing changed, when the
    // target exists but is neither a regular file nor a character device the replacement writes
    // (EINVAL), when its mode bits give this process no write permission (EACCES; for root: no
    // write bit at all), or when neither a temporary file nor the file itself can be opened for
    // writing.
    bool Open(const std::string& path);
    // False when the bytes could not be written: a write error, or a file that would grow past this
    // process's file-size limit (EFBIG; held against the limit before the write, so that SIGXFSZ is
    // never raised). The temporary file is then removed at once, and Commit fails with the reason.
    bool Write(const char* bytes, size_t size);
    // Puts the written content in place of the file's: the temporary file is given the old file's
    // mode, flushed to the disk and renamed over the target; in place, room for the
    // new content is made sure of first (the file-size limit, the disk's free space), then the file
    // is overwritten, cut to the new length and flushed. False when any step fails; the temporary
    // file is then removed and the old file left as it was, in place as long as the refusal came
    // before the first byte (an I/O error in the middle of writing in place leaves a mixed file).
    bool Commit();
    void Abort();

    // Why the last Open, Write or Commit failed, as an errno value.
    int Error() const { return error_; }
    // The file that is written (the final target of the path's links, or the path itself when links
    // are replaced).
    const std::string& Target() const { return target_; }

private:
    enum class Way { None, Temporary, InPlace, Device };
    bool Fail(int e);
    bool WriteFailed(int e);
    bool OpenInPlace(const struct stat& old);

    TempNaming naming_;
    DeviceTargets devices_;
    LinkTargets links_;
    Way way_ = Way::None;
    int fd_ = -1;
    int error_ = 0;
    bool failed_ = false;  // a write failed
    bool keepOwner_ = false;
    unsigned mode_ = 0;
    unsigned uid_ = 0, gid_ = 0;
    uint64_t written_ = 0;  // bytes in the temporary file
    std::string target_, temp_, pending_;
};

// Puts `data` in place of the file's content by the rules above. False, with the file (or the thing
// in its place) left as it is, when FileReplacement refuses or fails; `error` (when given) then
// receives the reason as an errno value (EACCES for a file without write permission, EINVAL for
// something other than a regular file in its place).
bool ReplaceFileContent(const std::string& path, const std::string& data, int* error = nullptr);

// Why a replacement could not make the file when nothing stands under its name (no file, or a
// link that leads to none), as far as can be told before writing: an errno value, as Error would give it
// (ENOENT or ENOTDIR: the folder the file or its link leads into is missing or no folder; EACCES
// or EROFS: no file may be made in it; ELOOP: a loop of links on the way). 0 when something stands
// under the name (Open tells what it makes of that), or a file can be made there.
int CreationRefusal(const std::string& path);

// Creates the file "<stem>XXXXXX" (six random letters or digits) exclusively, `mode` less the
// umask, open for writing; its name goes to `name`. -1 when no such file can be made.
int CreateUniqueFile(const std::string& stem, std::string* name, unsigned mode = 0666);

// Removes the leftovers of killed writes of this file: regular files named by the naming's pattern
// from the file's name (or its link target's) and six letters or digits, beside it, last changed
// more than a minute before the platform clock's present instant for file ages
// (Clock::FileAgeEpochMs: the real instant while a fast clock runs, so a simulator's fast clock
// never ages a file another process is writing). The age is a difference of instants, so a change
// of the local clock's offset (daylight saving) does not age a leftover.
void RemoveSaveLeftovers(const std::string& path, TempNaming naming = TempNaming::Suffixed);

}  // namespace platform
