// The writer that replaces every file the program rewrites, met with what users leave under a
// file's name: files without write permission, read-only folders, files of other users, links,
// FIFOs and the leftovers of killed writes.
#include "platform/filereplacement.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/inifile.h"
#include "platform/regularfile.h"
#include "tests/platform/filefixtures.h"
#include "tests/platform/otherprocess.h"

namespace {

using testsupport::kNobody;
using testsupport::kNogroup;

bool Root() { return ::geteuid() == 0; }

struct TempDir {
    std::string path;
    TempDir() {
        char t[] = "/tmp/tlv-writer-XXXXXX";
        path = ::mkdtemp(t);
        ::chmod(path.c_str(), 0755);  // an unprivileged writer must reach its folders
    }
    ~TempDir() {
        // Read-only folders of a scene are opened again, so that an unprivileged run can remove them.
        for (const auto& e : std::filesystem::recursive_directory_iterator(path))
            if (e.is_directory() && !e.is_symlink()) ::chmod(e.path().c_str(), 0755);
        std::filesystem::remove_all(path);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

std::string ReadAll(const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& f, const std::string& data, mode_t mode) {
    std::ofstream(f, std::ios::binary) << data;
    ASSERT_EQ(::chmod(f.c_str(), mode), 0) << f;
}

void Own(const std::string& f, uid_t uid, gid_t gid) { ASSERT_EQ(::lchown(f.c_str(), uid, gid), 0) << f; }

// Who replaces the file: the test's own process, or an unprivileged user (nobody when the test
// runs as root; the test's own user otherwise).
enum class As { Self, Unprivileged };

// Runs `work` (its answer a small number) as `as`; in a child process whose file-size limit is
// `sizeLimit` bytes when one is given. SIGXFSZ keeps its default action, as in any program: a write
// past the limit ends the child (answer 255).
int RunAs(As as, const std::function<int()>& work, rlim_t sizeLimit = RLIM_INFINITY) {
    auto asWho = [&] {
        std::optional<testsupport::AsNobody> nobody;
        if (as == As::Unprivileged) nobody.emplace();
        return work();
    };
    if (sizeLimit == RLIM_INFINITY) return asWho();
    const testsupport::ChildEnd end = testsupport::RunInChild(sizeLimit, [&] { return std::to_string(asWho()); });
    return end.Finished() ? std::stoi(end.told) : 255;
}

// ReplaceFileContent's answer: 0, or the errno value of the refusal.
int Replace(As as, const std::string& path, const std::string& data, rlim_t sizeLimit = RLIM_INFINITY) {
    return RunAs(
        as,
        [&] {
            int error = 0;
            return platform::ReplaceFileContent(path, data, &error) ? 0 : (error != 0 ? error : -1);
        },
        sizeLimit);
}

struct stat StatOf(const std::string& f) {
    struct stat st {};
    EXPECT_EQ(::stat(f.c_str(), &st), 0) << f;
    return st;
}

TEST(FileReplacement, WhatStandsUnderTheNameDecidesHowItIsWritten) {
    const std::string oldText = "[COM]\r\nComNumber=1\r\n";
    const std::string newText = "[COM]\r\nComNumber=7\r\n";
    const std::string pastTheLimit(16384, 'x');
    const std::string atTheLimit(4096, 'x');
    enum Outcome { Refused, Replaced, InPlace };
    struct Case {
        const char* name;
        As as;
        bool needsRoot;  // the scene needs root to be made (another user's file)
        // Makes the scene in the folder; returns the name written and the file it must land in.
        std::function<std::pair<std::string, std::string>(const TempDir&)> make;
        Outcome outcome;
        int error;  // for Refused
        const std::string* content = nullptr;  // what is written, when not newText
        rlim_t sizeLimit = RLIM_INFINITY;  // the writer's file-size limit
    };
    const uid_t me = ::geteuid();
    const gid_t myGroup = ::getegid();
    const uid_t writer = Root() ? kNobody : me;
    const gid_t writerGroup = Root() ? kNogroup : myGroup;
    auto readOnlyFolder = [&](const TempDir& d, const std::string& folder) {
        ::mkdir((d / folder).c_str(), 0755);
        WriteFile(d / (folder + "/TLVerify.INI"), oldText, 0644);
        Own(d / (folder + "/TLVerify.INI"), writer, writerGroup);
        Own(d / folder, writer, writerGroup);
        ::chmod((d / folder).c_str(), 0555);
    };
    const Case cases[] = {
        {"0444 file, written as this process (root too)", As::Self, false,
         [&](const TempDir& d) {
             WriteFile(d / "TLVerify.INI", oldText, 0444);
             return std::make_pair(d / "TLVerify.INI", d / "TLVerify.INI");
         },
         Refused, EACCES},
        {"0444 file of the writer's own", As::Unprivileged, false,
         [&](const TempDir& d) {
             WriteFile(d / "TLVerify.INI", oldText, 0444);
             Own(d / "TLVerify.INI", writer, writerGroup);
             return std::make_pair(d / "TLVerify.INI", d / "TLVerify.INI");
         },
         Refused, EACCES},
        {"writable file in a read-only folder", As::Unprivileged, false,
         [&](const TempDir& d) {
             readOnlyFolder(d, "ro");
             return std::make_pair(d / "ro/TLVerify.INI", d / "ro/TLVerify.INI");
         },
         InPlace, 0},
        {"link to a writable file in a read-only folder", As::Unprivileged, false,
         [&](const TempDir& d) {
             readOnlyFolder(d, "ro");
             ::symlink("ro/TLVerify.INI", (d / "TLVerify.INI").c_str());
             return std::make_pair(d / "TLVerify.INI", d / "ro/TLVerify.INI");
         },
         InPlace, 0},
        // A content past the file-size limit (or a full disk) is refused before the old content is
        // overwritten, also where the file can only be written in place.
        {"writable file in a read-only folder, the new content past the file-size limit", As::Unprivileged, false,
         [&](const TempDir& d) {
             readOnlyFolder(d, "ro");
             return std::make_pair(d / "ro/TLVerify.INI", d / "ro/TLVerify.INI");
         },
         Refused, EFBIG, &pastTheLimit, 4096},
        {"writable file, the new content past the file-size limit", As::Self, false,
         [&](const TempDir& d) {
             WriteFile(d / "TLVerify.INI", oldText, 0640);
             return std::make_pair(d / "TLVerify.INI", d / "TLVerify.INI");
         },
         Refused, EFBIG, &pastTheLimit, 4096},
        {"writable file, the new content just at the file-size limit", As::Self, false,
         [&](const TempDir& d) {
             WriteFile(d / "TLVerify.INI", oldText, 0640);
             return std::make_pair(d / "TLVerify.INI", d / "TLVerify.INI");
         },
         Replaced, 0, &atTheLimit, 4096},
        {"group-writable file of another owner, written by a group member", As::Unprivileged, true,
         [&](const TempDir& d) {
             WriteFile(d / "TLVerify.INI", oldText, 0664);
             Own(d / "TLVerify.INI", 0, kNogroup);
             ::chmod(d.path.c_str(), 0777);
             return std::make_pair(d / "TLVerify.INI", d / "TLVerify.INI");
         },
         InPlace, 0},
        {"file of a user, replaced by root", As::Self, true,
         [&](const TempDir& d) {
             WriteFile(d / "TLVerify.INI", oldText, 0640);
             Own(d / "TLVerify.INI", 1000, 1000);
             return std::make_pair(d / "TLVerify.INI", d / "TLVerify.INI");
         },
         Replaced, 0},
        {"link to a file in another folder", As::Self, false,
         [&](const TempDir& d) {
             ::mkdir((d / "data").c_str(), 0755);
             WriteFile(d / "data/Real.INI", oldText, 0600);
             ::symlink("data/Real.INI", (d / "TLVerify.INI").c_str());
             return std::make_pair(d / "TLVerify.INI", d / "data/Real.INI");
         },
         Replaced, 0},
        {"folder", As::Self, false,
         [&](const TempDir& d) {
             ::mkdir((d / "TLVerify.INI").c_str(), 0755);
             return std::make_pair(d / "TLVerify.INI", d / "TLVerify.INI");
         },
         Refused, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !Root()) continue;  // another user's file cannot be made
        TempDir d;
        const auto [name, target] = c.make(d);
        const struct stat before = StatOf(target);
        const std::string folder = std::filesystem::path(target).parent_path().string();
        const Names names = FileNames(folder);
        const std::string& content = c.content ? *c.content : newText;
        const int answer = Replace(c.as, name, content, c.sizeLimit);
        const struct stat after = StatOf(target);
        EXPECT_EQ(FileNames(folder), names);  // no temporary file left, nothing else made
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        if (c.outcome == Refused) {
            EXPECT_EQ(answer, c.error);
            if (S_ISREG(before.st_mode)) {
                EXPECT_EQ(ReadAll(target), oldText);
            }
            continue;
        }
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(ReadAll(target), content);
        if (c.outcome == InPlace) {
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        if (name != target) {
            EXPECT_TRUE(std::filesystem::is_symlink(name));
        }
    }
}

// A file-size limit below the new content (a quota, `ulimit -f`) fails the write before it meets
// the limit, so the process is never ended by SIGXFSZ: for a new file and an old one, written at
// once or in pieces as a report is, under either temporary name. Nothing is left but what was there.
TEST(FileReplacement, AFileSizeLimitFailsTheWriteAndLeavesNoTemporaryFile) {
    constexpr rlim_t kLimit = 100;
    const std::string old = "[COM]\r\nComNumber=1\r\n";
    struct Case {
        const char* name;
        bool oldFile;
        platform::TempNaming naming;
        size_t piece;  // bytes per Write
    } cases[] = {
        {"a new file, at once", false, platform::TempNaming::Suffixed, 101},
        {"an old file, at once", true, platform::TempNaming::Suffixed, 101},
        {"an old file, in pieces under the hidden name", true, platform::TempNaming::Hidden, 7},
        {"a new file, in pieces under the hidden name", false, platform::TempNaming::Hidden, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const std::string path = d / "out.rtf";
        if (c.oldFile) WriteFile(path, old, 0644);
        const Names before = FileNames(d.path);
        const int answer = RunAs(
            As::Self,
            [&] {
                platform::FileReplacement file(c.naming);
                if (!file.Open(path)) return 1;
                const std::string content(kLimit + 1, 'x');
                bool written = true;
                for (size_t at = 0; written && at < content.size(); at += c.piece)
                    written = file.Write(content.data() + at, std::min(c.piece, content.size() - at));
                if (written) return 2;
                // The temporary file went with the failed write, not only with the abandoned
                // replacement.
                if (FileNames(d.path) != before) return 3;
                if (file.Commit()) return 4;
                return file.Error();
            },
            kLimit);
        EXPECT_EQ(answer, EFBIG);
        EXPECT_EQ(FileNames(d.path), before);
        if (c.oldFile) {
            EXPECT_EQ(ReadAll(path), old);
        }
    }
}

// A settings file that is there but cannot be opened for reading (here: no read permission) is not
// a missing file: a save, which applies the program's changes onto the file as it is then, must not
// put a file of only those changes in its place.
TEST(FileReplacement, ASettingsFileThatCannotBeReadAtTheSaveIsNotReplaced) {
    TempDir d;
    const std::string path = d / "TLVerify.INI";
    const std::string text = "[A]\r\nx=1\r\n[U4]\r\nSignalCount=14\r\n[B]\r\ny=2\r\n";
    WriteFile(path, text, 0644);
    if (Root()) Own(path, kNobody, kNogroup);
    const int answer = RunAs(As::Unprivileged, [&] {
        std::string data;
        if (platform::ReadRegularFile(d / "missing.INI", &data) != platform::FileRead::Absent) return 1;
        platform::IniFile ini(path);
        if (!ini.WriteString("A", "x", "5")) return 2;
        if (::chmod(path.c_str(), 0200) != 0) return 3;
        int error = 0;
        if (ini.UpdateFile(&error)) return 5;
        if (error != EACCES) return 6;  // the reason is the refused reading, not an I/O error
        // Opened while it may not be read: every save tells the same reason.
        platform::IniFile unread(path);
        if (unread.ReadWhole() || !unread.WriteString("A", "x", "6")) return 7;
        error = 0;
        if (unread.UpdateFile(&error) || error != EACCES) return 8;
        return platform::ReadRegularFile(path, &data) == platform::FileRead::Failed && errno == EACCES ? 0 : 4;
    });
    EXPECT_EQ(answer, 0);
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(ReadAll(path), text);
}

// A FIFO in the file's place is never opened to write, so a reader waiting on it never gets the
// content and the writer never waits for one.
TEST(FileReplacement, AFifoInTheFilesPlaceIsLeftAlone) {
    TempDir d;
    ASSERT_EQ(::mkfifo((d / "report.rtf").c_str(), 0666), 0);
    ASSERT_EQ(::symlink("report.rtf", (d / "link.rtf").c_str()), 0);
    // A reader holds the FIFO open, so a writer that opened it would get in and write.
    const int reader = ::open((d / "report.rtf").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const char* name : {"report.rtf", "link.rtf"}) {
        SCOPED_TRACE(name);
        for (platform::TempNaming naming : {platform::TempNaming::Suffixed, platform::TempNaming::Hidden}) {
            platform::FileReplacement file(naming);
            EXPECT_FALSE(file.Open(d / name));
            EXPECT_EQ(file.Error(), EINVAL);
            EXPECT_FALSE(file.Write("x", 1));
            EXPECT_FALSE(file.Commit());
        }
    }
    char buf[16];
    EXPECT_EQ(::read(reader, buf, sizeof buf), 0);  // no writer ever had it open
    ::close(reader);
    EXPECT_EQ(FileNames(d.path), (Names{"link.rtf", "report.rtf"}));
}

void SetChangedUtc(const std::string& f, const platform::WallTime& utc) {
    const time_t t = static_cast<time_t>(platform::WallToEpochMs(utc) / 1000);
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << f;
}

// Leftovers of the file's own temporary name go before it is written once they are more than a
// minute old, by the instants of the clock and the file, also across a change to or from daylight
// saving time (Central European zone: 31 March 2024, 02:00 CET became 03:00 CEST; 27 October 2024,
// 03:00 CEST became 02:00 CET, so the local hour from 02:00 came twice).
TEST(FileReplacement, LeftoversOfItsOwnTemporaryNameGoOnceAMinuteOld) {
    ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Moment {
        const char* name;
        platform::WallTime localStart;  // the clock's local time at its start
        uint64_t runMs;                 // how long it has run since
        platform::WallTime utcNow;      // the present instant
    } moments[] = {
        {"winter", {2024, 12, 15, 10, 0, 0, 0, 0}, 0, {2024, 12, 15, 9, 0, 0, 0, 0}},
        {"just after the change to summer time", {2024, 3, 31, 3, 0, 10, 0, 0}, 0, {2024, 3, 31, 1, 0, 10, 0, 0}},
        // 02:30 local, the second time: its instant is the later one.
        {"in the repeated hour, its second pass", {2024, 10, 27, 1, 30, 0, 0, 0}, 2 * 3600 * 1000,
         {2024, 10, 27, 1, 30, 0, 0, 0}},
    };
    auto before = [](const platform::WallTime& utc, int seconds) {
        return platform::EpochMsToWall(platform::WallToEpochMs(utc) - seconds * 1000LL);
    };
    for (const Moment& m : moments) {
        for (platform::TempNaming naming : {platform::TempNaming::Suffixed, platform::TempNaming::Hidden}) {
            const bool hidden = naming == platform::TempNaming::Hidden;
            SCOPED_TRACE(std::string(m.name) + (hidden ? ", hidden" : ", suffixed"));
            TempDir d;
            platform::FakeClock clock(1000000, m.localStart);
            clock.Advance(m.runMs);
            platform::ScopedClock scoped(&clock);
            const std::string own = hidden ? ".out.rtf.tmp-" : "out.rtf.tmp-";
            const std::string other = hidden ? "out.rtf.tmp-" : ".out.rtf.tmp-";
            struct Leftover {
                std::string name;
                int age;  // seconds before the clock's present moment
                bool removed;
            } leftovers[] = {
                {own + "a1B2c3", 61, true},
                {own + "Zz09yY", 3 * 3600, true},
                {own + "Qw3rty", 40, false},   // another instance may still be writing it
                {other + "a1B2c3", 3600, false},  // the other naming's
                {own + "a1B2c", 3600, false},     // not the pattern
                {"old.rtf.tmp-a1B2c3", 3600, false},
            };
            WriteFile(d / "out.rtf", "old", 0644);
            for (const Leftover& l : leftovers) {
                WriteFile(d / l.name, "{\\rtf1 half", 0644);
                SetChangedUtc(d / l.name, before(m.utcNow, l.age));
            }
            platform::FileReplacement file(naming);
            ASSERT_TRUE(file.Open(d / "out.rtf"));
            for (const Leftover& l : leftovers)
                EXPECT_EQ(::access((d / l.name).c_str(), F_OK) != 0, l.removed) << l.name;
            ASSERT_TRUE(file.Write("new", 3));
            ASSERT_TRUE(file.Commit());
            EXPECT_EQ(ReadAll(d / "out.rtf"), "new");
        }
    }
}

}  // namespace
