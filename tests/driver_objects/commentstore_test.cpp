// The calibrator comment store over real files in a temporary directory.
#include "driver/commentstore.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "driver/objwords.h"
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

    // A full disk: the new file cannot be written whole.
    Put(old);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto prevHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const uint32_t word = WordOf([&] { Write("S1", "lost"); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, prevHandler);
    EXPECT_EQ(word, sgx::kCommentWriteError);
    expectKept();

    // A directory the temporary file cannot be created in.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
        EXPECT_EQ(WordOf([&] { Write("S1", "lost"); }), sgx::kCommentWriteError);
        ::chmod(dir_.c_str(), 0700);
        expectKept();
    }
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

}  // namespace
