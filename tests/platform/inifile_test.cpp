#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/inifile.h"

using platform::IniFile;

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        char t[] = "/tmp/tlv-ini-XXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

std::string ReadAll(const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteAll(const std::string& f, const std::string& data) {
    std::ofstream out(f, std::ios::binary);
    out << data;
}

}  // namespace

TEST(IniFile, ReadsLikeAProfileFile) {
    TempDir d;
    std::string f = d.path + "/a.INI";
    WriteAll(f,
             "; comment\r\n[COM]\r\nComNumber = 3 \r\ncomnumber=9\r\nName=\"quoted\"\r\nInline=220 ;x\r\n"
             "[com]\r\nComNumber=7\r\n[Other]\r\nKey=\xC4\xE0\r\n");
    IniFile ini(f);
    struct Case { const char* sec; const char* key; const char* want; } cases[] = {
        {"COM", "ComNumber", "3"},       // trimmed, first duplicate wins
        {"com", "COMNUMBER", "3"},       // names ignore case
        {" COM ", " ComNumber ", "3"},   // names trimmed
        {"COM", "Name", "quoted"},       // enclosing quotes stripped
        {"COM", "Inline", "220 ;x"},     // no inline comments
        {"Other", "Key", "Да"},          // Windows-1251 on disk
        {"COM", "Missing", "#"},         // default
        {"Missing", "Key", "#"},
    };
    for (auto& c : cases) EXPECT_EQ(ini.ReadString(c.sec, c.key, "#"), c.want) << c.sec << "/" << c.key;
    EXPECT_EQ(ini.ReadInteger("COM", "ComNumber", -1), 3);
    EXPECT_EQ(ini.ReadInteger("COM", "Name", -1), -1);
    EXPECT_EQ(ini.ReadSection("COM"), (std::vector<std::string>{"ComNumber", "Name", "Inline"}));
}

TEST(IniFile, MissingFileGivesDefaultsAndSaveCreatesIt) {
    TempDir d;
    std::string f = d.path + "/new.INI";
    IniFile ini(f);
    EXPECT_EQ(ini.ReadString("A", "b", "def"), "def");
    ini.WriteString("Раздел", "Ключ", "Значение");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadAll(f), "[\xD0\xE0\xE7\xE4\xE5\xEB]\r\n\xCA\xEB\xFE\xF7=\xC7\xED\xE0\xF7\xE5\xED\xE8\xE5\r\n");
    IniFile again(f);
    EXPECT_EQ(again.ReadString("раздел", "КЛЮЧ", ""), "Значение");
}

TEST(IniFile, UntouchedLinesSurviveASaveByteForByte) {
    TempDir d;
    std::string f = d.path + "/keep.INI";
    std::string original =
        ";\xEA\xEE\xEC\xEC\xE5\xED\xF2\xE0\xF0\xE8\xE9 \x98\r\n"
        "[U4_1]\r\n  U_A = 57.735 ;c\r\nweird line without equals\r\n\r\n"
        "[COM]\r\nComNumber=1\r\nBaudRate=5\r\n\r\n[Tail]\r\nX=1\r\n";
    WriteAll(f, original);
    IniFile ini(f);
    ini.WriteString("COM", "ComNumber", "4");
    ini.WriteString("COM", "Parity", "0");
    ini.DeleteKey("COM", "BaudRate");
    ini.WriteString("New", "K", "v");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadAll(f),
              ";\xEA\xEE\xEC\xEC\xE5\xED\xF2\xE0\xF0\xE8\xE9 \x98\r\n"
              "[U4_1]\r\n  U_A = 57.735 ;c\r\nweird line without equals\r\n\r\n"
              "[COM]\r\nComNumber=4\r\nParity=0\r\n\r\n[Tail]\r\nX=1\r\n\r\n[New]\r\nK=v\r\n");
}

TEST(IniFile, DeleteKeyAndEraseSection) {
    TempDir d;
    std::string f = d.path + "/del.INI";
    WriteAll(f, "[S]\r\na=1\r\nb=2\r\n[T]\r\nc=3\r\n");
    IniFile ini(f);
    ini.DeleteKey("s", "A");
    EXPECT_EQ(ini.ReadString("S", "a", "none"), "none");
    EXPECT_EQ(ini.ReadString("S", "b", "none"), "2");
    ini.DeleteKey("S", "missing");
    ini.DeleteKey("Missing", "a");
    ini.EraseSection("T");
    EXPECT_FALSE(ini.SectionExists("T"));
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadAll(f), "[S]\r\nb=2\r\n");
}

TEST(IniFile, AFailedWriteLeavesTheOldFileWhole) {
    TempDir d;
    std::string f = d.path + "/sub/x.INI";
    // The folder does not exist: the temporary file cannot be made.
    IniFile ini(f);
    ini.WriteString("A", "b", "c");
    EXPECT_FALSE(ini.UpdateFile());
    // A file in the way of the rename target: a folder with the file's name.
    std::string g = d.path + "/y.INI";
    mkdir(g.c_str(), 0755);
    IniFile ini2(g);
    ini2.WriteString("A", "b", "c");
    EXPECT_FALSE(ini2.UpdateFile());
    struct stat st {};
    ASSERT_EQ(stat(g.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // No temporary files are left behind.
    EXPECT_EQ(std::system(("test -z \"$(ls " + d.path + " | grep tmp)\"").c_str()), 0);
}

TEST(IniFile, ReloadForgetsUnsavedChangesAndAVanishedFile) {
    TempDir d;
    std::string f = d.path + "/r.INI";
    WriteAll(f, "[A]\r\nk=1\r\n[a]\r\nk=2\r\n");
    IniFile ini(f);
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"A"}));
    ini.WriteString("B", "x", "y");
    ini.Reload();
    EXPECT_FALSE(ini.SectionExists("B"));
    EXPECT_EQ(ini.ReadString("a", "k", ""), "1");
    unlink(f.c_str());
    ini.Reload();
    EXPECT_FALSE(ini.SectionExists("A"));
    EXPECT_EQ(ini.ReadString("A", "k", "def"), "def");
}

TEST(IniFile, AValueWithLineBreaksCannotStartASectionOrKeyOfItsOwn) {
    TempDir d;
    std::string f = d.path + "/n.INI";
    WriteAll(f, "[COM]\r\nComNumber=1\r\n[Other]\r\nx=1\r\n");
    IniFile ini(f);
    EXPECT_TRUE(ini.WriteString("Other", "Note", "line1\n[COM]\nComNumber=99"));
    EXPECT_TRUE(ini.WriteString("Other", "Tabbed", "a\tb\rc\x7f" "d\x01"));
    ASSERT_TRUE(ini.UpdateFile());
    IniFile back(f);
    EXPECT_EQ(back.ReadSections(), (std::vector<std::string>{"COM", "Other"}));
    EXPECT_EQ(back.ReadString("COM", "ComNumber", ""), "1");
    EXPECT_EQ(back.ReadString("Other", "Note", ""), "line1[COM]ComNumber=99");
    EXPECT_EQ(back.ReadString("Other", "Tabbed", ""), "a\tbcd");
    // Names with control characters are refused and write nothing.
    EXPECT_FALSE(back.WriteString("Other", "k\n[COM]", "1"));
    EXPECT_FALSE(back.WriteString("New\r\nComNumber=5", "k", "1"));
    EXPECT_FALSE(back.Modified());
    EXPECT_TRUE(back.WriteString("Other", "k\tey", "1"));
    std::string bytes = ReadAll(f);
    EXPECT_EQ(bytes.find("\n[COM]", 10), std::string::npos);
}
