#pragma once
// A settings file with the semantics of a Windows profile file:
// - section and key names match without regard to case: every letter of Windows-1251 folds (see
//   NamesEqual);
// - blanks around names and values are trimmed, one pair of enclosing quotes is stripped;
// - the first of duplicate sections or keys wins;
// - a missing file or key reads as the default;
// - a written value is one line (see WriteString), and reads back as it was written: a value that
//   the trimming or the quote stripping would alter is written inside one pair of double quotes;
// - lines that are not touched (comments, unknown sections), and key lines whose value is written
//   as the line reads, are written back byte for byte; every line keeps its own line end (CR LF or
//   LF), a new line gets the file's (LF in a file of LF lines only, CR LF otherwise);
// - only a regular file (or a link to one) is read, anything else (a link loop included) reads as
//   a missing file;
// - changes are written by UpdateFile through a temporary file and a rename, so a failed write
//   leaves the old file whole; a link is followed and its target written, and a file without
//   write permission by its mode bits is left as it is (see platform/filereplacement.h);
// - UpdateFile applies the changes made since the file was read (the keys written, deleted, the
//   sections erased, in their order) onto the file as it is on disk at that moment, as writing
//   each change through at once would: keys and sections that another program wrote meanwhile
//   keep their values;
// - a file whose reading broke off (an I/O error) or was refused (no read permission) is never
//   written back from the part that was read: its values read as far as they came, and every save
//   fails until a whole reading; a save whose own reading of the file breaks off fails, and the
//   next one reads the file again;
// - opening the file removes the leftovers of saves that were killed half-way.
// Texts in memory are UTF-8; the file is Windows-1251 (or UTF-8 when asked).
#include <mutex>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regularfile.h"

namespace platform {

class IniFile {
public:
    enum class Encoding { Cp1251, Utf8 };

    explicit IniFile(std::string fileName, Encoding encoding = Encoding::Cp1251);

    const std::string& FileName() const { return fileName_; }

    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    long long ReadInteger(const std::string& section, const std::string& key, long long def) const;
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;
    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    std::vector<std::string> ReadSection(const std::string& section) const;  // key names in file order
    std::vector<std::string> ReadSections() const;

    // A value never carries a line break into the file: control characters other than tab are
    // removed from it. A name the file could not read back as written is refused (false, nothing
    // written), so no write can start a section, key or comment of its own, or hide one: a name
    // with a control character, a section name with ']', a key name that begins with '[' or ';'
    // or holds '=' (blanks around a name do not count, as the reader trims them), and in a
    // Windows-1251 file a name with a character the code page lacks (such as "中").
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    bool WriteInteger(const std::string& section, const std::string& key, long long value);
    bool WriteBool(const std::string& section, const std::string& key, bool value);
    void DeleteKey(const std::string& section, const std::string& key);
    void EraseSection(const std::string& section);

    // Reads the file again, dropping unsaved changes.
    void Reload();
    // Applies the changes (if any) onto the file as it is now and writes the result through a
    // temporary file and a rename; what is in memory then is that result. Returns false (and keeps
    // the old file, and the memory and its changes as they were) when the file cannot be read
    // whole again or cannot be written; `error` (when given) then receives the reason as an errno
    // value (for a reading that failed, now or at the opening: its reason, such as EACCES for no
    // read permission or EIO for an I/O error).
    bool UpdateFile(int* error = nullptr);
    bool Modified() const;
    // False when the last reading of the file (its opening, a reload or a save) failed.
    bool ReadWhole() const;
    // Why that reading failed (an errno value, such as EACCES for no read permission); 0 when it
    // was whole.
    int ReadError() const;
    // True when the last reading found something other than a regular file under the name (a
    // folder, a FIFO, a device, a link that leads round in a loop), which reads as a missing file
    // and is never written (a device excepted, see platform/filereplacement.h).
    bool NotARegularFile() const;
    // When set, every change is written at once (as the profile API does).
    void SetWriteThrough(bool on);

private:
    // A line of the file. Key lines the program adds to a section that the file has are kept at
    // the end of the vector, owned by their section's header, and written at that section's end;
    // a removed line stays in place, marked, so no line moves and every index stays valid.
    struct Line {
        std::string raw;       // bytes as in the file (without the line end)
        signed char kind = 0;  // 0 other, 1 section header, 2 key line, -1 removed
        unsigned char eol = 0; // the line's own end in the file: 0 none (the file's last line), 1 LF, 2 CR LF
        int owner = -1;        // an added key line: the header line of its section
    };
    // The key lines of one section by the hash of their folded names, built when the section is
    // first looked up and kept exact as lines are added and removed (a hash is smaller than the
    // name; a line found is checked by its name). A hash that stands for more than one line (a
    // name twice, or two names of one hash) keeps its lines in file order; the first of them with
    // the name looked for is the key, and a delete removes that one.
    struct SectionKeys {
        std::unordered_map<size_t, int> line;  // hash -> its one key line; -1: its lines are in `many`
        struct Lines {
            std::vector<int> lines;  // in file order, from `from` on
            size_t from = 0;
        };
        std::unordered_map<size_t, Lines> many;
        void Add(size_t hash, int at);
        void Remove(size_t hash, int at);
    };
    void Reindex();  // after the lines were read
    int FindSection(const std::string& section) const;                  // header line index or -1
    int SectionEnd(int header) const;                                   // index of the next header (or the end)
    int FindKey(int header, const std::string& key) const;              // line index or -1
    std::string NameAt(int line) const;                                 // a header's or key line's name
    std::string ValueAt(int line) const;                                // a key line's value
    SectionKeys& KeysOf(int header) const;
    std::vector<int> SectionKeyLines(int header) const;                 // in file order
    bool EndsInText() const;
    std::string Decode(std::string_view raw) const;
    std::string Encode(const std::string& text) const;
    void Load();
    // Puts the file's lines in place of those in memory; `data` receives the bytes read.
    FileRead ReadLines(std::string* data);
    std::string Content() const;  // the lines as the file holds them

    // One change, as the program made it, for UpdateFile to apply again onto the file on disk.
    struct Change {
        enum Kind { Write, Delete, Erase } kind;
        std::string section, key, value;
    };
    void Apply(const Change& change);
    void Record(Change change);

    std::string fileName_;
    Encoding encoding_;
    // What one reading of the file gives and the changes since make of it; UpdateFile keeps the
    // state before it to put back when the save fails.
    struct State {
        std::vector<Line> lines;
        std::string bom;           // a UTF-8 byte-order mark the file begins with, kept as it is
        unsigned char eol = 2;     // the line end of new lines: LF in a file of LF lines only, CR LF otherwise
        // folded section name -> its header lines in file order (the first is the one read)
        std::unordered_map<std::string, std::vector<int>> sections;
        std::unordered_map<int, std::vector<int>> added;  // header line -> key lines added to it
        mutable std::unordered_map<int, SectionKeys> keys;  // header line -> its keys, when looked up
    } s_;
    std::vector<Change> changes_;  // since the last reading or save
    bool modified_ = false;
    bool readWhole_ = true;    // the last reading was whole
    bool memoryWhole_ = true;  // the lines in memory come from a whole reading
    int readError_ = 0;        // why the last failed reading failed (errno)
    bool notRegular_ = false;  // the last reading found no regular file but something else
    bool writeThrough_ = false;
    mutable std::recursive_mutex m_;
};

// The reader every settings file uses (ReadRegularFile unless replaced). A test puts one in its
// place to make a reading break off; nullptr restores ReadRegularFile. Returns the previous one.
using IniFileReader = FileRead (*)(const std::string& path, std::string* data);
IniFileReader SetIniFileReader(IniFileReader reader);

// The hash of a folded name that the key maps use (std::hash unless replaced). A test puts one in
// its place, before it opens a file, to make names share a hash; nullptr restores std::hash.
// Returns the previous one.
using IniNameHash = size_t (*)(const std::string& folded);
IniNameHash SetIniNameHash(IniNameHash hash);

// Case-insensitive comparison of UTF-8 names, as the profile functions compare them: every letter
// of Windows-1251 matches its other case. These are ASCII A-Z and the Cyrillic capitals
// U+0400-U+042F and U+0490 (А-Я, Ё Ђ Ѓ Є Ѕ І Ї Ј Љ Њ Ћ Ќ Ў Џ Ґ, and Ѐ Ѝ, which the code page
// lacks); no other character folds (in a UTF-8 file neither Greek nor accented Latin letters).
bool NamesEqual(const std::string& a, const std::string& b);
std::string Trim(const std::string& s);

}  // namespace platform
