// The calibrator comment store over real files in a temporary directory, on its own and through
// the calibrator exports.
#include "driver/commentstore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "calibratorfixture.h"
#include "driver/objwords.h"
#include "platform/clock.h"
#include "tests/platform/filefixtures.h"
#include "tests/platform/otherprocess.h"
#include "wordof.h"

namespace fs = std::filesystem;
using sgx::ReadIniValue;
using sgx::WriteIniValue;

namespace {

class CommentStore : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/sgx-comments-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        file_ = dir_ + "/sgxdrv.ini";
    }
    void TearDown() override {
        ::chmod(dir_.c_str(), 0700);
        fs::remove_all(dir_);
    }
    void Put(const std::string& bytes) {
        std::ofstream f(file_, std::ios::binary);
        f << bytes;
    }
    std::string Get() {
        std::ifstream f(file_, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string Read(const std::string& key) { return ReadIniValue(file_, "calibrators", key); }
    void Write(const std::string& key, const std::string& value) {
        WriteIniValue(file_, "calibrators", key, value);
    }

    std::string dir_, file_;
};

TEST_F(CommentStore, ReaderCases) {
    Put("; no comment syntax: this is an entry of the empty section=1\n"
        "[other]\n"
        "line without equals\n"
        "  [ calibrators ]  \r\n"
        "  S1 =  left bench  \r\n"
        "S2=a=b = c\n"
        "S1=second\n"
        "\n"
        "S3=\n"
        "s2=case differs\n");
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {
        {"S1", "left bench"},  // blanks around key and value go; the first duplicate wins
        {"S2", "a=b = c"},     // everything after the first "=" is the value
        {"S3", ""},
        {"s2", "case differs"},
        {"S9", ""},            // missing key
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.key), c.value) << c.key;
    EXPECT_EQ(ReadIniValue(file_, "Calibrators", "S1"), "");  // section names are exact
}

TEST_F(CommentStore, MissingFileReadsEmpty) { EXPECT_EQ(Read("S1"), ""); }

TEST_F(CommentStore, WriterNormalisesAndPutsTheEntryFirstInItsSection) {
    Put("  [head]  \n"
        "x = 1\n"
        "\n"
        "[calibrators]\n"
        "S1=old\n"
        "S2 = spare \n"
        "S1=older\n"
        "[tail]\n"
        "free text line\n");
    Write("S1", "new bench");
    EXPECT_EQ(Get(),
              "[head]\r\n"
              "x = 1\r\n"
              "[calibrators]\r\n"
              "S1=new bench\r\n"
              "S2 = spare\r\n"
              "[tail]\r\n"
              "free text line\r\n");
    EXPECT_EQ(Read("S1"), "new bench");
    EXPECT_EQ(Read("S2"), "spare");
}

TEST_F(CommentStore, HeaderAsThirdLineGetsTheEntryAsFourth) {
    Put("a=1\nb=2\n[calibrators]\nS2=spare\n");
    Write("S1", "");
    EXPECT_EQ(Get(), "a=1\r\nb=2\r\n[calibrators]\r\nS1=\r\nS2=spare\r\n");
}

TEST_F(CommentStore, MissingFileOrSectionIsCreated) {
    Write("S1", "left bench");
    EXPECT_EQ(Get(), "[calibrators]\r\nS1=left bench\r\n");

    Put("[other]\nk=v\n");
    Write("S2", "spare");
    EXPECT_EQ(Get(), "[other]\r\nk=v\r\n[calibrators]\r\nS2=spare\r\n");
    EXPECT_EQ(Read("S2"), "spare");
}

TEST_F(CommentStore, HeaderWithInnerBlanksKeepsTheNewEntry) {
    Put("[ calibrators ]\nS1=old\nS2=spare\n");
    Write("S1", "new");
    EXPECT_EQ(Get(), "[ calibrators ]\r\nS2=spare\r\n[calibrators]\r\nS1=new\r\n");
    EXPECT_EQ(Read("S1"), "new");
    EXPECT_EQ(Read("S2"), "spare");
}

TEST_F(CommentStore, FormatErrorsLeaveTheFileUntouched) {
    const std::string files[] = {
        "[calibrators]\nS1=a\n[broken\n",          // a header without "]" anywhere
        "[calibrators]\nno equals here\nS1=a\n",   // an entry without "=" in the section
    };
    for (const std::string& text : files) {
        Put(text);
        EXPECT_EQ(WordOf([&] { Write("S2", "x"); }), sgx::kCommentFormatError) << text;
        EXPECT_EQ(Get(), text);
        EXPECT_EQ(WordOf([&] { Read("S2"); }), sgx::kCommentFormatError) << text;
    }
    Put("[calibrators]\nS1=a\nno equals here\n");
    EXPECT_EQ(Read("S1"), "a");  // the reader stops at the first match
}

TEST_F(CommentStore, ValuesCannotAddLinesAndBadKeysAreRefused) {
    Put("[calibrators]\nS2=spare\n");
    std::string value = "one\r\n[other]\nS2=stolen";
    value.push_back('\0');
    value += "tail\x7f\x01\xd0\xb0";
    Write("S1", value);
    EXPECT_EQ(Get(), "[calibrators]\r\nS1=one[other]S2=stolentail\xd0\xb0\r\nS2=spare\r\n");
    EXPECT_EQ(Read("S2"), "spare");

    const std::string before = Get();
    const std::string badKeys[] = {"S=1", "[S1", "S1]", "S\n1", std::string("S\0", 2), " S1", "S1\t"};
    for (const std::string& key : badKeys) {
        EXPECT_EQ(WordOf([&] { Write(key, "x"); }), sgx::kCommentKeyRefused) << key;
    }
    EXPECT_EQ(Get(), before);
}

TEST_F(CommentStore, FailedRewriteKeepsTheOldFileAndIsReported) {
    const std::string old = "[calibrators]\nS1=kept\n";
    auto expectKept = [&] {
        EXPECT_EQ(Get(), old);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no leftovers
    };

    // A full disk: the new file cannot be written whole (a child under a small file-size limit, its
    // writes past it refused rather than ending it).
    Put(old);
    const testsupport::ChildEnd end = testsupport::RunInChild(
        8, [&] { return std::to_string(WordOf([&] { Write("S1", "lost"); })); }, SIG_IGN);
    EXPECT_EQ(end.How(), "ended 0");
    EXPECT_EQ(end.told, std::to_string(sgx::kCommentWriteError));
    expectKept();
}

// The driver runs in a host process that leaves SIGXFSZ at its default action (ending the process).
// Under a file-size limit a little above the store's size, a rewrite that would grow past it is
// refused with the write error, and the host goes on: the store is kept, nothing else is left.
TEST_F(CommentStore, ARewritePastTheFileSizeLimitFailsWithoutEndingTheHost) {
    const std::string old = "[calibrators]\r\nS1=kept\r\n";
    Put(old);
    const testsupport::ChildEnd end = testsupport::RunInChild(old.size() + 4, [&] {
        return std::to_string(WordOf([&] { Write("S2", "a comment that does not fit"); }));
    });
    EXPECT_EQ(end.How(), "ended 0");
    EXPECT_EQ(end.told, std::to_string(sgx::kCommentWriteError));
    EXPECT_EQ(Get(), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no leftovers
}

// A store that may be written, in a folder that takes no temporary file, is rewritten in place: the
// comment is there, the file is the same one and nothing else was made. The writer is an
// unprivileged user (nobody when the test runs as root, who could make a file in any folder).
TEST_F(CommentStore, AStoreInAFolderWithoutRoomForATemporaryFileIsWrittenInPlace) {
    Put("[calibrators]\nS1=old\nS2=other\n");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir_.c_str(), testsupport::kNobody, testsupport::kNogroup), 0);
        ASSERT_EQ(::chown(file_.c_str(), testsupport::kNobody, testsupport::kNogroup), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(file_.c_str(), &before), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
    bool written = false;
    {
        testsupport::AsNobody nobody;
        try {
            Write("S1", "in place");
            written = true;
        } catch (...) {
        }
    }
    EXPECT_TRUE(written);
    EXPECT_EQ(Read("S1"), "in place");
    EXPECT_EQ(Read("S2"), "other");
    struct stat after {};
    ASSERT_EQ(::stat(file_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(CommentStore, ConcurrentWritersLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i) Write("S" + std::to_string(t * 100 + i), "c" + std::to_string(i));
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 25; ++i) EXPECT_EQ(Read("S" + std::to_string(t * 100 + i)), "c" + std::to_string(i));
    }
}

bool IsFolder(const struct stat& st) { return S_ISDIR(st.st_mode); }
bool IsFifo(const struct stat& st) { return S_ISFIFO(st.st_mode); }
bool IsLink(const struct stat& st) { return S_ISLNK(st.st_mode); }

TEST_F(CommentStore, NoRegularFileReadsEmptyAndTheWriteFails) {
    // A folder, a FIFO and links to them by the store's name: no entries, and a write reports the
    // file error and leaves the thing as it is. A FIFO opened for reading would offer an entry.
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((dir_ + "/folder").c_str(), 0755), 0);
    struct Case {
        const char* what;
        std::function<int()> make;
        bool (*still)(const struct stat&);
        std::string fifo;  // the FIFO behind the name, if any
    } cases[] = {
        {"folder", [&] { return ::mkdir(file_.c_str(), 0755); }, IsFolder, ""},
        {"FIFO", [&] { return ::mkfifo(file_.c_str(), 0644); }, IsFifo, file_},
        {"link to a FIFO", [&] { return ::symlink("fifo", file_.c_str()); }, IsLink, fifo},
        {"link to a folder", [&] { return ::symlink("folder", file_.c_str()); }, IsLink, ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.make(), 0) << c.what;
        {
            std::unique_ptr<FifoWriter> offer;
            if (!c.fifo.empty()) offer = std::make_unique<FifoWriter>(c.fifo, "[calibrators]\r\nS1=from a FIFO\r\n");
            std::string value = "#";
            EXPECT_EQ(WordOf([&] { value = Read("S1"); }), 0u) << c.what;
            EXPECT_EQ(value, "") << c.what;
            EXPECT_EQ(WordOf([&] { Write("S1", "bench"); }), sgx::kCommentWriteError) << c.what;
        }
        struct stat st {};
        ASSERT_EQ(::lstat(file_.c_str(), &st), 0);
        EXPECT_TRUE(c.still(st)) << c.what;
        EXPECT_EQ(FileNames(dir_), (Names{"fifo", "folder", "sgxdrv.ini"})) << c.what;
        fs::remove(file_);
    }
}

// Run as root too: the mode bits decide, not the kernel's leave to root.
TEST_F(CommentStore, AFileWithoutWritePermissionIsLeftAsItIs) {
    const std::string old = "[calibrators]\nS1=kept\n";
    for (mode_t mode : {0444, 0400, 0440, 0}) {
        Put(old);
        ASSERT_EQ(::chmod(file_.c_str(), mode), 0);
        EXPECT_EQ(WordOf([&] { Write("S1", "lost"); }), sgx::kCommentWriteError) << std::oct << mode;
        EXPECT_EQ(Get(), old);
        EXPECT_EQ(ModeOf(file_), mode);
        EXPECT_EQ(FileNames(dir_), Names{"sgxdrv.ini"});
        if (mode & 0444) {
            EXPECT_EQ(Read("S1"), "kept");
        }
        fs::remove(file_);
    }
    Put(old);
    ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
    Write("S1", "new");
    EXPECT_EQ(Get(), "[calibrators]\r\nS1=new\r\n");
    EXPECT_EQ(ModeOf(file_), 0640u);
}

TEST_F(CommentStore, ALinkIsFollowedAndItsTargetRewritten) {
    ASSERT_EQ(::mkdir((dir_ + "/shared").c_str(), 0755), 0);
    const std::string target = dir_ + "/shared/comments.ini";
    {
        std::ofstream f(target, std::ios::binary);
        f << "[calibrators]\nS2=spare\n";
    }
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("shared/comments.ini", file_.c_str()), 0);
    Write("S1", "left bench");
    EXPECT_EQ(fs::read_symlink(file_), "shared/comments.ini");
    std::ifstream in(target, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[calibrators]\r\nS1=left bench\r\nS2=spare\r\n");
    EXPECT_EQ(ModeOf(target), 0600u);
    EXPECT_EQ(FileNames(dir_ + "/shared"), Names{"comments.ini"});
    EXPECT_EQ(FileNames(dir_), (Names{"sgxdrv.ini", "shared"}));
    EXPECT_EQ(Read("S1"), "left bench");
}

TEST_F(CommentStore, TheLeftoversOfKilledRewritesAreRemoved) {
    const platform::WallTime now{2024, 12, 15, 10, 0, 0, 0, 0};
    platform::FakeClock clock(1000000, now);
    platform::ScopedClock scoped(&clock);
    Put("[calibrators]\nS1=kept\n");
    const platform::WallTime old{2024, 12, 15, 9, 58, 0, 0, 0};
    const platform::WallTime young{2024, 12, 15, 9, 59, 30, 0, 0};  // another process may still write it
    struct Case {
        const char* name;
        platform::WallTime changed;
        bool removed;
    } cases[] = {
        {"sgxdrv.ini.tmp-Xy12Zw", old, true},
        {"sgxdrv.ini.tmp-000000", old, true},
        {"sgxdrv.ini.tmp-Ab34Cd", young, false},
        {"sgxdrv.ini.tmp-Xy12Z", old, false},
        {"sgxdrv.ini.tmp-Xy12Zw.bak", old, false},
        {"sgxdrv.ini.tmp-Xy 2Zw", old, false},
        {"SGXDRV.INI.tmp-Xy12Zw", old, false},
        {"other.ini.tmp-Xy12Zw", old, false},
    };
    for (const Case& c : cases) {
        const std::string f = dir_ + "/" + c.name;
        std::ofstream(f, std::ios::binary) << "[calibr";
        SetChanged(f, c.changed);
    }
    // Reading a comment opens the store, as the calibrator's information record does.
    EXPECT_EQ(Read("S1"), "kept");
    for (const Case& c : cases) EXPECT_EQ(!fs::exists(dir_ + "/" + c.name), c.removed) << c.name;
    // And so does a write.
    const std::string again = dir_ + "/sgxdrv.ini.tmp-Ab34Cd";
    SetChanged(again, old);
    Write("S2", "spare");
    EXPECT_FALSE(fs::exists(again));
    EXPECT_EQ(Get(), "[calibrators]\r\nS2=spare\r\nS1=kept\r\n");
}

// ---- The comment store through the calibrator exports ---------------------------------------

using calibratortest::Calibrator;

TEST_F(Calibrator, SetInfoWritesTheCommentFirstUnderTheNewSerial) {
    const SG_Handle h = OpenReady();
    _SG_CalibratorInfo info{};
    ASSERT_EQ(SG_GetCalibratorInfo(h, &info), 0u);
    EXPECT_STREQ(info.sSerialNumber, "SIM0001");
    ASSERT_EQ(SG_SetCalibratorComment(h, "old bench"), 0u);

    std::strcpy(info.sSerialNumber, "SIM0042");
    std::strcpy(info.sDescription, "Bench calibrator");
    std::strcpy(info.sComment, "left bench");
    ASSERT_EQ(SG_SetCalibratorInfo(h, &info), 0u);
    const bridge::ProgramData p = sim_->LastProgrammed(0);
    EXPECT_EQ(p.SerialNumber, "SIM0042");
    EXPECT_EQ(p.Description, "Bench calibrator");
    EXPECT_EQ(p.Manufacturer, "Simulated");
    EXPECT_EQ(p.ManufacturerId, "FT");
    EXPECT_EQ(p.VendorId, 0x0403);
    EXPECT_EQ(p.ProductId, 0x6001);
    EXPECT_EQ(p.MaxPower, 10);
    EXPECT_EQ(p.SelfPowered, 1);
    EXPECT_EQ(p.Rev4, 1);
    EXPECT_EQ(p.SerNumEnable, 1);
    EXPECT_EQ(p.USBVersionEnable, 1);
    EXPECT_EQ(p.USBVersion, 0x0200);
    EXPECT_EQ(p.PnP, 0);
    EXPECT_EQ(p.RemoteWakeup, 0);

    _SG_CalibratorInfo back{};
    ASSERT_EQ(SG_GetCalibratorInfo(h, &back), 0u);
    EXPECT_STREQ(back.sSerialNumber, "SIM0042");
    EXPECT_STREQ(back.sComment, "left bench");
    std::ifstream f("sgxdrv.ini", std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), "[calibrators]\r\nSIM0042=left bench\r\nSIM0001=old bench\r\n");

    // A comment that cannot be stored ends the call before the bridge is programmed again.
    std::strcpy(info.sSerialNumber, "BAD=KEY");
    EXPECT_EQ(SG_SetCalibratorInfo(h, &info), sgx::kCommentKeyRefused);
    EXPECT_EQ(sim_->LastProgrammed(0).SerialNumber, "SIM0042");
}

// A UTF-8 byte-order mark before the first header (as an editor may save the file) is no part
// of it: the comments are read, and a new comment goes into the one section, the mark kept.
TEST_F(Calibrator, CommentStoreWithAByteOrderMark) {
    const std::string bom = "\xEF\xBB\xBF";
    {
        std::ofstream f("sgxdrv.ini", std::ios::binary);
        f << bom << "[calibrators]\r\nSIM0001=left bench\r\nSIM0002=spare\r\n";
    }
    const SG_Handle h = OpenReady();
    _SG_CalibratorInfo info{};
    ASSERT_EQ(SG_GetCalibratorInfo(h, &info), 0u);
    EXPECT_STREQ(info.sComment, "left bench");
    ASSERT_EQ(SG_SetCalibratorComment(h, "right bench"), 0u);
    std::ifstream f("sgxdrv.ini", std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), bom + "[calibrators]\r\nSIM0001=right bench\r\nSIM0002=spare\r\n");
}

TEST_F(Calibrator, ACommentStoreThatCannotBeWrittenFailsOnlyTheCommentWrite) {
    const SG_Handle h = OpenReady();
    // A folder by the store's name reads as an empty store; the comment write answers the file error.
    ASSERT_EQ(::mkdir("sgxdrv.ini", 0755), 0);
    _SG_CalibratorInfo info{};
    EXPECT_EQ(SG_GetCalibratorInfo(h, &info), 0u);
    EXPECT_STREQ(info.sSerialNumber, "SIM0001");
    EXPECT_STREQ(info.sComment, "");
    EXPECT_EQ(SG_SetCalibratorComment(h, "bench"), sgx::kCommentWriteError);
    ASSERT_EQ(::rmdir("sgxdrv.ini"), 0);

    // A read-only store keeps its comment, also for root.
    ASSERT_EQ(SG_SetCalibratorComment(h, "left bench"), 0u);
    ASSERT_EQ(::chmod("sgxdrv.ini", 0444), 0);
    EXPECT_EQ(SG_SetCalibratorComment(h, "lost"), sgx::kCommentWriteError);
    ASSERT_EQ(SG_GetCalibratorInfo(h, &info), 0u);
    EXPECT_STREQ(info.sComment, "left bench");
}

}  // namespace
