// The template generator: macros expand, Windows-1251 characters become \'xx escapes (the code
// page's table: "Д" 0xC4, "а" 0xE0, "№" 0xB9), other characters \uN? escapes, lines end in CR LF;
// a slip in a source stops the build.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Generated {
    int status = -1;
    std::string output;
};

// `source` as T.rtfsrc, `beside` (name: text) as files in the same folder.
Generated Generate(const std::string& source, const std::map<std::string, std::string>& beside = {}) {
    char dir[] = "/tmp/tlv-mktemplate-XXXXXX";
    const std::string d = ::mkdtemp(dir);
    const std::string in = d + "/T.rtfsrc", out = d + "/T.rtf";
    std::ofstream(in, std::ios::binary) << source;
    for (const auto& [name, text] : beside) std::ofstream(d + "/" + name, std::ios::binary) << text;
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        const char* tool = std::getenv("TLV_MKTEMPLATE");
        ::execl(tool, tool, out.c_str(), in.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Generated r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream o(out, std::ios::binary);
    std::stringstream s;
    s << o.rdbuf();
    r.output = s.str();
    std::filesystem::remove_all(d);
    return r;
}

TEST(MkTemplate, MacrosAndEscapes) {
    const struct {
        const char* name;
        std::string source;
        std::string expected;
    } cases[] = {
        {"MacroAndCyrillic", "$-- a comment line\n$def P \\pard\\plain\\fs22\n$P$ Да\\par\n", "\\pard\\plain\\fs22 \\'c4\\'e0\\par\r\n"},
        {"MacroOfMacro", "$def B \\b\n$def BB $B$\\i\n{$BB$ x}\n", "{\\b\\i x}\r\n"},
        {"SignOutsideAscii", "№ ±\n", "\\'b9 \\'b1\r\n"},
        {"OutsideTheCodePage", "\xCF\x86 \xE2\x89\xA4\n", "\\u966? \\u8804?\r\n"},
        {"CrLfSourceLines", "a\r\nb\r\n", "a\r\nb\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Generated r = Generate(c.source);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, c.expected);
    }
}

// Definitions several templates share stand in a file of their own; it can use what the including
// source defined before it, and the source what it defines.
TEST(MkTemplate, AnIncludedFileDefinesForTheSource) {
    const std::map<std::string, std::string> shared = {
        {"shared.rtfinc", "$-- shared\n$def CELL \\cellx$X$\n{\\b Д}\n"}};
    Generated r = Generate("$def X 1800\n$include shared.rtfinc\n$CELL$ a\n", shared);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "{\\b \\'c4}\r\n\\cellx1800 a\r\n");
}

TEST(MkTemplate, SlipsInASourceStopTheBuild) {
    for (const char* source : {"$UNKNOWN$\n", "price $5\n", "\xC0\n", "$include missing.rtfinc\n"}) {
        SCOPED_TRACE(source);
        EXPECT_EQ(Generate(source).status, 1);
    }
}

}  // namespace
