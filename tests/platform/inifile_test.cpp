#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/inifile.h"
#include "tests/platform/filefixtures.h"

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

// A name the file could not read back as written is refused, and nothing is written: a key that
// would start a section of its own (hiding that section's keys) or a comment, a section name cut at
// its ']', a key name cut at its '=', and a name with a character Windows-1251 lacks (written as
// '?', it would read back as another name). The same characters elsewhere in a name read back, and
// are written, as are the letters and signs of Windows-1251; a UTF-8 file takes any character.
TEST(IniFile, NamesTheFileCouldNotReadBackAreRefused) {
    TempDir d;
    const std::string f = d.path + "/n.INI";
    const std::string file = "[A]\r\nk=1\r\n[B]\r\nb=2\r\n";
    struct Case {
        const char* section;
        const char* key;
    } refused[] = {{"A", "[B]"}, {"A", " [B"}, {"A", ";c"}, {"A", "  ;c"}, {"Q]R", "k"}, {"[Q]", "k"}, {"A", "k=x"},
                   {"A", "中"}, {"中", "k"}, {"A", "k\xF0\x9F\x98\x80"}, {"A", "\xC3\xA9t\xC3\xA9"}, {"A", "k\xC3"}};
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.section) + " / " + c.key);
        WriteAll(f, file);
        IniFile ini(f);
        EXPECT_FALSE(ini.WriteString(c.section, c.key, "v"));
        EXPECT_FALSE(ini.WriteInteger(c.section, c.key, 5));
        EXPECT_FALSE(ini.WriteBool(c.section, c.key, true));
        EXPECT_FALSE(ini.Modified());
        ASSERT_TRUE(ini.UpdateFile());
        EXPECT_EQ(ReadAll(f), file);
    }
    struct Written {
        const char* section;
        const char* key;
    } written[] = {{"A", "x[B]"}, {"A", "x;c"}, {"A", "k]"}, {"Q[R", "k"}, {";Q", "k"}, {"Q=R", "k"},
                   {"Ґанок", "№ «ключ»"}, {"A", "Ђ€‰"}};
    WriteAll(f, file);
    {
        IniFile ini(f);
        for (const Written& w : written) EXPECT_TRUE(ini.WriteString(w.section, w.key, "v")) << w.section << " / " << w.key;
        ASSERT_TRUE(ini.UpdateFile());
    }
    IniFile back(f);
    for (const Written& w : written) EXPECT_EQ(back.ReadString(w.section, w.key, ""), "v") << w.section << " / " << w.key;
    EXPECT_EQ(back.ReadString("B", "b", ""), "2");

    const std::string u = d.path + "/u.INI";
    {
        IniFile utf8(u, IniFile::Encoding::Utf8);
        EXPECT_TRUE(utf8.WriteString("中", "键", "1"));
        ASSERT_TRUE(utf8.UpdateFile());
    }
    EXPECT_EQ(IniFile(u, IniFile::Encoding::Utf8).ReadString("中", "键", ""), "1");
}

namespace {

// The letters of Windows-1251 with a capital and a small form, as the code page's chart pairs
// them: capital byte, small byte.
std::vector<std::pair<unsigned char, unsigned char>> LetterPairsOf1251() {
    std::vector<std::pair<unsigned char, unsigned char>> pairs = {
        {0x80, 0x90},  // Ђ ђ
        {0x81, 0x83},  // Ѓ ѓ
        {0x8A, 0x9A},  // Љ љ
        {0x8C, 0x9C},  // Њ њ
        {0x8D, 0x9D},  // Ќ ќ
        {0x8E, 0x9E},  // Ћ ћ
        {0x8F, 0x9F},  // Џ џ
        {0xA1, 0xA2},  // Ў ў
        {0xA3, 0xBC},  // Ј ј
        {0xA5, 0xB4},  // Ґ ґ
        {0xA8, 0xB8},  // Ё ё
        {0xAA, 0xBA},  // Є є
        {0xAF, 0xBF},  // Ї ї
        {0xB2, 0xB3},  // І і
        {0xBD, 0xBE},  // Ѕ ѕ
    };
    for (unsigned c = 'A'; c <= 'Z'; ++c) pairs.emplace_back(c, c + 0x20);
    for (unsigned c = 0xC0; c <= 0xDF; ++c) pairs.emplace_back(c, c + 0x20);  // А-Я а-я
    return pairs;
}

}  // namespace

// Names compare as the profile functions compare them: each letter of Windows-1251 matches its
// other case, in section and key names of a file, and no two other characters of the code page
// match (a name written in the file keeps reading as the same key as before).
TEST(IniFile, NamesMatchEveryWindows1251LetterInItsOtherCase) {
    const auto pairs = LetterPairsOf1251();
    ASSERT_EQ(pairs.size(), 15u + 26u + 32u);
    std::map<unsigned char, unsigned char> other;
    for (auto [capital, small] : pairs) other[capital] = small, other[small] = capital;
    // Every two characters of the code page (0x98 is none: it reads as '?').
    std::map<unsigned, std::string> name;
    for (unsigned c = 0x20; c <= 0xFF; ++c)
        if (c != 0x7F && c != 0x98) name[c] = platform::Cp1251ToUtf8(std::string("k") + static_cast<char>(c));
    for (const auto& [a, x] : name)
        for (const auto& [b, y] : name) {
            const auto it = other.find(static_cast<unsigned char>(a));
            const bool same = a == b || (it != other.end() && it->second == b);
            ASSERT_EQ(platform::NamesEqual(x, y), same) << std::hex << a << " " << b;
        }
    // In a file: each pair's capital spelling first, the small one after; the first wins, under
    // either spelling, and the section is one section.
    TempDir d;
    const std::string f = d.path + "/c.INI";
    std::string file;
    for (auto [capital, small] : pairs) {
        const std::string C(1, static_cast<char>(capital)), s(1, static_cast<char>(small));
        file += "[S" + C + "]\r\nK" + C + "=first\r\nk" + s + "=second\r\n[s" + s + "]\r\nk" + C + "=later\r\n";
    }
    WriteAll(f, file);
    IniFile ini(f);
    for (auto [capital, small] : pairs) {
        const std::string C = platform::Cp1251ToUtf8(std::string(1, static_cast<char>(capital)));
        const std::string s = platform::Cp1251ToUtf8(std::string(1, static_cast<char>(small)));
        SCOPED_TRACE(C + s);
        EXPECT_EQ(ini.ReadString("s" + s, "k" + s, ""), "first");
        EXPECT_EQ(ini.ReadString("S" + C, "K" + C, ""), "first");
        EXPECT_EQ(ini.ReadSection("s" + s), std::vector<std::string>{"K" + C});
    }
}

namespace {

// Hashes under which names share a hash: every name, or those of one length.
size_t OneHashForAll(const std::string&) { return 7; }
size_t HashOfTheLength(const std::string& folded) { return folded.size(); }

struct NameHashFor {
    explicit NameHashFor(platform::IniNameHash hash) : prev(platform::SetIniNameHash(hash)) {}
    ~NameHashFor() { platform::SetIniNameHash(prev); }
    platform::IniNameHash prev;
};

}  // namespace

// Seeded random sequences of writes, deletes and saves over sections that hold a name twice (in
// another case too: Latin, Cyrillic, and the Cyrillic letters beyond А-Я), with names the file
// refuses among them: every read after each step gives what a model of the file's rules gives (the
// first line of a name is the key; a delete removes that line, so a later one of the name becomes
// the key; a write of a new value writes the key's line anew, or adds one at the section's end; a
// refused name changes nothing), in memory and in the file saved and read again. The same under
// hashes that give different names one hash, where only a line's name tells the names apart.
TEST(IniFile, RandomWritesAndDeletesReadAsTheFileRulesSay) {
    const std::vector<std::string> names = {"k1", "K1", "k2", "ключ", "КЛЮЧ", "k3", "Ключ2", "Їжак", "їЖАК", "ґ", "Ґ", "k中"};
    // The names that are one name to the file (case does not count); -1: a name the file refuses.
    const std::map<std::string, int> same = {{"k1", 0},   {"K1", 0},   {"k2", 1}, {"ключ", 2}, {"КЛЮЧ", 2}, {"k3", 3},
                                             {"Ключ2", 4}, {"Їжак", 5}, {"їЖАК", 5}, {"ґ", 6},  {"Ґ", 6},    {"k中", -1}};
    auto equal = [&](const std::string& a, const std::string& b) { return same.at(a) == same.at(b); };
    const std::vector<std::string> sections = {"A", "a", "Б"};
    using Lines = std::vector<std::pair<std::string, std::string>>;  // a section's key lines
    struct Hash {
        const char* name;
        platform::IniNameHash hash;
        unsigned seeds;
    } hashes[] = {{"std::hash", nullptr, 300}, {"one hash for all names", OneHashForAll, 100}, {"a hash of the length", HashOfTheLength, 100}};
    TempDir d;
    const std::string f = d.path + "/r.INI";
    for (const Hash& h : hashes) {
        SCOPED_TRACE(h.name);
        const NameHashFor hashed(h.hash);
        for (unsigned seed = 1; seed <= h.seeds; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            std::map<std::string, Lines> model = {
                {"A", {{"k1", "1"}, {"K1", "2"}, {"k2", "3"}, {"ключ", "4"}, {"КЛЮЧ", "5"}, {"Їжак", "6"}, {"їЖАК", "7"}}},
                {"Б", {{"k1", "7"}, {"Ґ", "8"}}}};
            std::string file;
            for (const auto& [section, lines] : model) {
                file += platform::Utf8ToCp1251("[" + section + "]\r\n");
                for (const auto& [k, v] : lines) file += platform::Utf8ToCp1251(k + "=" + v + "\r\n");
            }
            WriteAll(f, file);
            auto ini = std::make_unique<IniFile>(f);
            auto first = [&](Lines& lines, const std::string& name) {
                return std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return equal(l.first, name); });
            };
            auto check = [&](const IniFile& file) {
                for (const auto& [section, lines] : model) {
                    std::vector<std::string> keys;
                    for (const auto& l : lines)
                        if (std::none_of(keys.begin(), keys.end(), [&](const std::string& k) { return equal(k, l.first); }))
                            keys.push_back(l.first);
                    ASSERT_EQ(file.ReadSection(section), keys) << section;
                    for (const std::string& name : names) {
                        Lines copy = lines;
                        auto it = first(copy, name);
                        ASSERT_EQ(file.ReadString(section, name, "-"), it == copy.end() ? "-" : it->second) << section << "/" << name;
                    }
                }
            };
            std::srand(seed);
            for (int step = 0; step < 60; ++step) {
                const std::string& name = names[static_cast<size_t>(std::rand()) % names.size()];
                const std::string& section = sections[static_cast<size_t>(std::rand()) % sections.size()];
                Lines& lines = section == "Б" ? model["Б"] : model["A"];
                const int op = std::rand() % 8;
                if (op < 4) {
                    const std::string value = std::to_string(std::rand() % 50);
                    const bool refused = same.at(name) < 0;
                    ASSERT_EQ(ini->WriteString(section, name, value), !refused) << name;
                    auto it = first(lines, name);
                    if (!refused && it == lines.end())
                        lines.emplace_back(name, value);
                    else if (!refused && it->second != value)
                        *it = {name, value};  // the line is written anew, with the key as written
                } else if (op < 7) {
                    ini->DeleteKey(section, name);
                    auto it = first(lines, name);
                    if (it != lines.end()) lines.erase(it);
                } else {
                    ASSERT_TRUE(ini->UpdateFile());
                    ini = std::make_unique<IniFile>(f);
                }
                ASSERT_NO_FATAL_FAILURE(check(*ini)) << "step " << step;
            }
            ASSERT_TRUE(ini->UpdateFile());
            ASSERT_NO_FATAL_FAILURE(check(IniFile(f)));
        }
    }
}

namespace {

// The file's text without its CRs.
std::string Lines(const std::string& data) {
    std::string out;
    for (char c : data) out += c == '\r' ? std::string() : std::string(1, c);
    return out;
}

}  // namespace

TEST(IniFile, ValuesWithEnclosingQuotesOrBlanksReadBackAsWritten) {
    TempDir d;
    const std::string f = d.path + "/q.INI";
    struct Case {
        const char* value;
        const char* line;  // as it stands in the file (UTF-8 here; the file is Windows-1251)
    } cases[] = {
        {"\"Ромашка\"", "K=\"\"Ромашка\"\""},
        {"\"a\" и \"b\"", "K=\"\"a\" и \"b\"\""},
        {"'одинарные'", "K=\"'одинарные'\""},
        {" ведущий", "K=\" ведущий\""},
        {"хвост  ", "K=\"хвост  \""},
        {"\tтаб", "K=\"\tтаб\""},
        {"  ", "K=\"  \""},
        {"\"\"", "K=\"\"\"\""},
        // Nothing that the reader would alter is touched.
        {"ООО \"Сеть\"", "K=ООО \"Сеть\""},
        {"\"a' ", "K=\"\"a' \""},
        {"\"a'", "K=\"a'"},
        {"\"", "K=\""},
        {"a \"b\" c", "K=a \"b\" c"},
        {"", "K="},
    };
    for (const Case& c : cases) {
        ::unlink(f.c_str());
        {
            IniFile ini(f);
            ASSERT_TRUE(ini.WriteString("S", "K", c.value));
            EXPECT_EQ(ini.ReadString("S", "K", "#"), c.value) << c.value;
            ASSERT_TRUE(ini.UpdateFile());
        }
        EXPECT_EQ(platform::Cp1251ToUtf8(Lines(ReadAll(f))), std::string("[S]\n") + c.line + "\n") << c.value;
        {
            // A fresh read; the same value written again leaves the line as it is, and a change
            // elsewhere keeps it.
            IniFile ini(f);
            EXPECT_EQ(ini.ReadString("S", "K", "#"), c.value) << c.value;
            ini.WriteString("S", "K", c.value);
            ini.WriteString("S", "Other", "1");
            ASSERT_TRUE(ini.UpdateFile());
        }
        IniFile again(f);
        EXPECT_EQ(again.ReadString("S", "K", "#"), c.value) << c.value;
    }
}


// Run as root too: the kernel would let root write any file, so the mode bits decide.
TEST(IniFile, AFileWithoutWritePermissionIsLeftAsItIs) {
    TempDir d;
    const std::string f = d.path + "/TLVerify.INI";
    const std::string old = "[COM]\r\nComNumber=1\r\n";
    for (mode_t mode : {0444, 0400, 0440, 0404, 0}) {
        WriteAll(f, old);
        ASSERT_EQ(::chmod(f.c_str(), mode), 0);
        IniFile ini(f);
        ini.WriteString("COM", "ComNumber", "7");
        EXPECT_FALSE(ini.UpdateFile()) << std::oct << mode;
        // The change stays in memory, the file as it was.
        EXPECT_TRUE(ini.Modified());
        EXPECT_EQ(ini.ReadString("COM", "ComNumber", ""), "7");
        EXPECT_EQ(ReadAll(f), old) << std::oct << mode;
        EXPECT_EQ(ModeOf(f), mode);
        EXPECT_EQ(FileNames(d.path), Names{"TLVerify.INI"});
        ::unlink(f.c_str());
    }
    // A write bit for anyone the process may use lets the save through, the mode kept.
    for (mode_t mode : {0644, 0600, 0664}) {
        WriteAll(f, old);
        ASSERT_EQ(::chmod(f.c_str(), mode), 0);
        IniFile ini(f);
        ini.WriteString("COM", "ComNumber", "7");
        EXPECT_TRUE(ini.UpdateFile()) << std::oct << mode;
        EXPECT_EQ(ReadAll(f), "[COM]\r\nComNumber=7\r\n");
        EXPECT_EQ(ModeOf(f), mode);
        ::unlink(f.c_str());
    }
}

TEST(IniFile, ALinkIsFollowedAndItsTargetWritten) {
    TempDir d;
    const std::string real = d.path + "/data/TLVerify.INI";
    ASSERT_EQ(::mkdir((d.path + "/data").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((d.path + "/bin").c_str(), 0755), 0);
    WriteAll(real, "; kept\r\n[COM]\r\nComNumber=1\r\n");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    // bin/TLVerify.INI -> bin/via.INI -> ../data/TLVerify.INI (relative links, a chain).
    ASSERT_EQ(::symlink("../data/TLVerify.INI", (d.path + "/bin/via.INI").c_str()), 0);
    ASSERT_EQ(::symlink("via.INI", (d.path + "/bin/TLVerify.INI").c_str()), 0);
    const std::string link = d.path + "/bin/TLVerify.INI";
    {
        IniFile ini(link);
        EXPECT_EQ(ini.ReadString("COM", "ComNumber", ""), "1");
        ini.WriteString("COM", "ComNumber", "5");
        ASSERT_TRUE(ini.UpdateFile());
    }
    EXPECT_EQ(ReadAll(real), "; kept\r\n[COM]\r\nComNumber=5\r\n");
    EXPECT_EQ(ModeOf(real), 0640u);
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(std::filesystem::read_symlink(link), "via.INI");
    EXPECT_EQ(FileNames(d.path + "/bin"), (Names{"TLVerify.INI", "via.INI"}));
    EXPECT_EQ(FileNames(d.path + "/data"), Names{"TLVerify.INI"});

    // A link to a missing file creates the target; a link to a read-only one changes nothing.
    const std::string dangling = d.path + "/bin/new.INI";
    ASSERT_EQ(::symlink("../data/new.INI", dangling.c_str()), 0);
    {
        IniFile ini(dangling);
        ini.WriteString("A", "b", "c");
        ASSERT_TRUE(ini.UpdateFile());
    }
    EXPECT_EQ(ReadAll(d.path + "/data/new.INI"), "[A]\r\nb=c\r\n");
    ASSERT_EQ(::lstat(dangling.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::chmod(real.c_str(), 0444), 0);
    IniFile ro(link);
    ro.WriteString("COM", "ComNumber", "9");
    EXPECT_FALSE(ro.UpdateFile());
    EXPECT_EQ(ReadAll(real), "; kept\r\n[COM]\r\nComNumber=5\r\n");
}

TEST(IniFile, OnlyARegularFileIsOpened) {
    TempDir d;
    // A FIFO (also behind a link) and a folder read as a missing file, at once, and are never
    // replaced.
    const std::string fifo = d.path + "/TLVerify.INI";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::symlink("TLVerify.INI", (d.path + "/link.INI").c_str()), 0);
    ASSERT_EQ(::mkdir((d.path + "/folder.INI").c_str(), 0755), 0);
    for (const char* name : {"TLVerify.INI", "link.INI", "folder.INI"}) {
        FifoWriter offer(fifo, "[COM]\r\nComNumber=9\r\n");
        IniFile ini(d.path + "/" + name);
        EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{}) << name;
        EXPECT_EQ(ini.ReadString("COM", "ComNumber", "def"), "def") << name;
        ini.WriteString("COM", "ComNumber", "3");
        EXPECT_FALSE(ini.UpdateFile()) << name;
    }
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::lstat((d.path + "/link.INI").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::lstat((d.path + "/folder.INI").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(FileNames(d.path), (Names{"TLVerify.INI", "folder.INI", "link.INI"}));
}

TEST(IniFile, OpeningRemovesTheLeftoversOfKilledSaves) {
    TempDir d;
    const platform::WallTime now{2024, 12, 15, 10, 0, 0, 0, 0};
    platform::FakeClock clock(1000000, now);
    platform::ScopedClock scoped(&clock);
    ASSERT_EQ(::mkdir((d.path + "/data").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("data/Real.INI", (d.path + "/TLVerify.INI").c_str()), 0);
    WriteAll(d.path + "/data/Real.INI", "[A]\r\nb=1\r\n");
    const platform::WallTime old{2024, 12, 15, 9, 58, 59, 0, 0};     // 61 s before
    const platform::WallTime young{2024, 12, 15, 9, 59, 30, 0, 0};   // 30 s before: maybe still written
    struct Case {
        const char* name;
        platform::WallTime changed;
        bool removed;
    } cases[] = {
        {"TLVerify.INI.tmp-a1B2c3", old, true},
        {"data/Real.INI.tmp-ZZ09zz", old, true},   // beside the link's target
        {"TLVerify.INI.tmp-Qw3rty", young, false},
        {"TLVerify.INI.tmp-a1B2c", old, false},    // not the name pattern
        {"TLVerify.INI.tmp-a1B2c3d", old, false},
        {"TLVerify.INI.tmp-a1_2c3", old, false},
        {"TLVerify.INI.tmp.a1B2c3", old, false},
        {"tlverify.INI.tmp-a1B2c3", old, false},
        {"Other.INI.tmp-a1B2c3", old, false},
        {"TLVerify.INI.bak", old, false},
    };
    for (const Case& c : cases) {
        WriteAll(d.path + "/" + c.name, "[half");
        SetChanged(d.path + "/" + c.name, c.changed);
    }
    // Only regular files go: a folder or a link of that name stays.
    ASSERT_EQ(::mkdir((d.path + "/TLVerify.INI.tmp-folder").c_str(), 0755), 0);
    SetChanged(d.path + "/TLVerify.INI.tmp-folder", old);
    ASSERT_EQ(::symlink("data/Real.INI", (d.path + "/TLVerify.INI.tmp-link00").c_str()), 0);
    SetChanged(d.path + "/TLVerify.INI.tmp-link00", old);

    IniFile ini(d.path + "/TLVerify.INI");
    EXPECT_EQ(ini.ReadString("A", "b", ""), "1");
    for (const Case& c : cases) EXPECT_EQ(::access((d.path + "/" + c.name).c_str(), F_OK) != 0, c.removed) << c.name;
    EXPECT_EQ(::access((d.path + "/TLVerify.INI.tmp-folder").c_str(), F_OK), 0);
    struct stat st {};
    EXPECT_EQ(::lstat((d.path + "/TLVerify.INI.tmp-link00").c_str(), &st), 0);
    EXPECT_EQ(ReadAll(d.path + "/data/Real.INI"), "[A]\r\nb=1\r\n");
}

// Another program (a laboratory's tool, an edit by hand) changes the file while the program holds
// it: the save applies what the program wrote, deleted and erased onto the file as it is then.
TEST(IniFile, ASaveAppliesTheProgramsChangesOntoTheFileAsItIsThen) {
    TempDir d;
    const std::string f = d.path + "/TLVerify.INI";
    WriteAll(f,
             "; laboratory settings\r\n[COM]\r\nComNumber=1\r\nBaudRate=5\r\n\r\n"
             "[ReportHeader]\r\nTemperatura=20\r\nDavlenie=100\r\n\r\n[U4]\r\nSignalCount=3\r\n\r\n[Old]\r\nX=1\r\n");
    IniFile ini(f);
    WriteAll(f,
             "; laboratory settings\r\n; edited by hand\r\n[COM]\r\nComNumber=1\r\nBaudRate=7\r\nTimeOut=3000\r\n\r\n"
             "[ReportHeader]\r\nTemperatura=25\r\nDavlenie=99\r\n\r\n[U4]\r\nSignalCount=14\r\n\r\n[Old]\r\nX=1\r\nY=2\r\n\r\n"
             "[U4_14]\r\n  U_A = 57.735 ;c\r\n");
    ini.WriteString("COM", "ComNumber", "4");
    ini.DeleteKey("COM", "BaudRate");
    ini.WriteString("ReportHeader", "Temperatura", "20");  // as it was read: the other program's 25 goes
    ini.WriteString("ReportHeader", "Davlenie", "101");
    ini.EraseSection("Old");
    ini.WriteString("New", "K", "v");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadAll(f),
              "; laboratory settings\r\n; edited by hand\r\n[COM]\r\nComNumber=4\r\nTimeOut=3000\r\n\r\n"
              "[ReportHeader]\r\nTemperatura=20\r\nDavlenie=101\r\n\r\n[U4]\r\nSignalCount=14\r\n\r\n"
              "[U4_14]\r\n  U_A = 57.735 ;c\r\n\r\n[New]\r\nK=v\r\n");
    // What is in memory now is what the file holds.
    EXPECT_FALSE(ini.Modified());
    EXPECT_EQ(ini.ReadString("U4", "SignalCount", ""), "14");
    EXPECT_EQ(ini.ReadString("U4_14", "U_A", ""), "57.735 ;c");

    // Writes that change nothing on disk need no write: a file without write permission whose
    // values the program wrote as they are is no failed save.
    ASSERT_EQ(::chmod(f.c_str(), 0444), 0);
    const std::string saved = ReadAll(f);
    IniFile again(f);
    again.WriteString("COM", "ComNumber", "4");
    again.DeleteKey("COM", "BaudRate");
    EXPECT_TRUE(again.UpdateFile());
    EXPECT_EQ(ReadAll(f), saved);
}

namespace {
// A reading that breaks off halfway through the file, handing over what came before.
platform::FileRead BreaksOffHalfway(const std::string& path, std::string* data) {
    const platform::FileRead read = platform::ReadRegularFile(path, data);
    if (read != platform::FileRead::Read) return read;
    data->resize(data->size() / 2);
    return platform::FileRead::Failed;
}
struct UseReader {
    explicit UseReader(platform::IniFileReader reader) : prev(platform::SetIniFileReader(reader)) {}
    ~UseReader() { platform::SetIniFileReader(prev); }
    platform::IniFileReader prev;
};
}  // namespace

TEST(IniFile, AFileWhoseReadingBrokeOffIsNeverWrittenBack) {
    TempDir d;
    const std::string f = d.path + "/TLVerify.INI";
    const std::string original = "[COM]\r\nComNumber=1\r\n[ReportHeader]\r\nTemperatura=20\r\n[U4]\r\nSignalCount=14\r\n";
    WriteAll(f, original);

    // At the opening: the values run as far as they were read; the next save fails even when the
    // file could be read whole again by then.
    std::unique_ptr<IniFile> ini;
    {
        UseReader broken(BreaksOffHalfway);
        ini = std::make_unique<IniFile>(f);
    }
    EXPECT_FALSE(ini->ReadWhole());
    EXPECT_EQ(ini->ReadString("COM", "ComNumber", ""), "1");
    EXPECT_EQ(ini->ReadString("U4", "SignalCount", "def"), "def");
    ini->WriteString("COM", "ComNumber", "4");
    ini->WriteString("U4", "SignalCount", "3");
    int error = 0;
    EXPECT_FALSE(ini->UpdateFile(&error));
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(ReadAll(f), original);
    ini->Reload();
    EXPECT_TRUE(ini->ReadWhole());
    EXPECT_EQ(ini->ReadString("U4", "SignalCount", ""), "14");

    // At the save: the changes stay in memory, the file as it was.
    ini->WriteString("COM", "ComNumber", "4");
    {
        UseReader broken(BreaksOffHalfway);
        error = 0;
        EXPECT_FALSE(ini->UpdateFile(&error));
    }
    EXPECT_EQ(error, EIO);
    EXPECT_FALSE(ini->ReadWhole());
    EXPECT_TRUE(ini->Modified());
    EXPECT_EQ(ini->ReadString("COM", "ComNumber", ""), "4");
    EXPECT_EQ(ini->ReadString("U4", "SignalCount", ""), "14");
    EXPECT_EQ(ReadAll(f), original);
    EXPECT_EQ(FileNames(d.path), Names{"TLVerify.INI"});

    // What is in memory came from a whole reading: the next save reads the file again and writes.
    error = 0;
    EXPECT_TRUE(ini->UpdateFile(&error)) << error;
    EXPECT_TRUE(ini->ReadWhole());
    EXPECT_EQ(ReadAll(f), "[COM]\r\nComNumber=4\r\n[ReportHeader]\r\nTemperatura=20\r\n[U4]\r\nSignalCount=14\r\n");
}

// A settings file that another program saved in UTF-8, or that holds a byte Windows-1251 leaves
// undefined (0x98, which reads as "?"), keeps every line whose value the pages write as they read
// it, byte for byte; so does a line whose key is spelt in another case or with blanks around. Only
// the line of a value that changed is written anew.
TEST(IniFile, ALineWhoseValueIsWrittenUnchangedStaysByteForByte) {
    TempDir d;
    const std::string f = d.path + "/TLVerify.INI";
    // "И" is D0 98 in UTF-8; read as Windows-1251 it is "Р" and an undefined byte.
    const std::string original =
        "[ReportHeader]\r\n"
        "Prinadlejit=\xD0\x9E\xD0\x9E\xD0\x9E \"\xD0\x98\xD1\x80\xD0\xBA\xD1\x83\xD1\x82\"\r\n"
        "Poveritel=\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\r\n"
        "  temperatura =  20 \r\n"
        "Davlenie=\" 100\"\r\n"
        "Note=a\x98" "b\r\n"
        "Vlajnost=60\r\n";
    WriteAll(f, original);
    {
        IniFile ini(f);
        for (const char* key : {"Prinadlejit", "Poveritel", "Temperatura", "Davlenie", "Note"})
            ASSERT_TRUE(ini.WriteString("ReportHeader", key, ini.ReadString("ReportHeader", key, "#"))) << key;
        ASSERT_TRUE(ini.WriteString("ReportHeader", "Vlajnost", "65"));
        ASSERT_TRUE(ini.UpdateFile());
    }
    std::string expected = original;
    expected.replace(expected.find("Vlajnost=60"), 11, "Vlajnost=65");
    EXPECT_EQ(ReadAll(f), expected);
}

// A file whose lines end in CR LF and LF by turns (edited by hand on two systems) keeps each line's
// own end through a save, a line whose value changed included; a line the program adds gets CR LF,
// the file's end.
TEST(IniFile, EveryLineKeepsItsOwnLineEnd) {
    TempDir d;
    const std::string f = d.path + "/TLVerify.INI";
    struct Case {
        const char* name;
        std::string original, saved;
    } cases[] = {
        {"CR LF with LF lines", "; lab\n[A]\r\nx=1\ny=2\r\n\n[B]\r\nz=3",
         "; lab\n[A]\r\nx=5\ny=2\r\nw=7\r\n\n[B]\r\nz=4\r\n"},
        {"LF only", "[A]\nx=1\ny=2\n\n[B]\nz=3\n", "[A]\nx=5\ny=2\nw=7\n\n[B]\nz=4\n"},
    };
    for (const Case& c : cases) {
        WriteAll(f, c.original);
        IniFile ini(f);
        ini.WriteString("A", "x", "5");
        ini.WriteString("A", "w", "7");
        ini.WriteString("B", "z", "4");
        ASSERT_TRUE(ini.UpdateFile()) << c.name;
        EXPECT_EQ(ReadAll(f), c.saved) << c.name;
    }
}

// An editor that saves with a UTF-8 byte-order mark puts it right before the first section: that
// section reads as any other, and the mark stays where it was when the file is written back.
TEST(IniFile, AByteOrderMarkBeforeTheFirstSectionIsNoPartOfIt) {
    TempDir d;
    const std::string f = d.path + "/TLVerify.INI";
    const std::string bom = "\xEF\xBB\xBF";
    WriteAll(f, bom + "[COM]\r\nComNumber=3\r\n\r\n[ReportHeader]\r\nTemperatura=20\r\n");
    IniFile ini(f);
    EXPECT_EQ(ini.ReadString("COM", "ComNumber", "#"), "3");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"COM", "ReportHeader"}));
    ini.WriteString("COM", "ComNumber", "4");
    ini.WriteString("COM", "BaudRate", "5");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadAll(f), bom + "[COM]\r\nComNumber=4\r\nBaudRate=5\r\n\r\n[ReportHeader]\r\nTemperatura=20\r\n");
}

// A last line without a line end keeps it so through a save that does not change it; it gets the
// file's line end only when a line is put after it.
TEST(IniFile, ALastLineWithoutALineEndStaysSo) {
    TempDir d;
    const std::string f = d.path + "/TLVerify.INI";
    struct Case {
        const char* name;
        std::string original;
        void (*change)(IniFile&);
        std::string saved;
    } cases[] = {
        {"another section changed", "[A]\r\nx=1\r\n[B]\r\nz=3", [](IniFile& i) { i.WriteString("A", "x", "2"); },
         "[A]\r\nx=2\r\n[B]\r\nz=3"},
        {"a comment last", "[A]\nx=1\n; end", [](IniFile& i) { i.WriteString("A", "y", "2"); }, "[A]\nx=1\n; end\ny=2\n"},
        {"a key added after it", "[A]\r\nx=1", [](IniFile& i) { i.WriteString("A", "y", "2"); }, "[A]\r\nx=1\r\ny=2\r\n"},
        {"a section added after it", "[A]\r\nx=1", [](IniFile& i) { i.WriteString("B", "y", "2"); },
         "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n"},
        {"a CR without LF", "[A]\r\nx=1\r\n[B]\r\nz=3\r", [](IniFile& i) { i.WriteString("A", "x", "2"); },
         "[A]\r\nx=2\r\n[B]\r\nz=3\r"},
    };
    for (const Case& c : cases) {
        WriteAll(f, c.original);
        IniFile ini(f);
        c.change(ini);
        ASSERT_TRUE(ini.UpdateFile()) << c.name;
        EXPECT_EQ(ReadAll(f), c.saved) << c.name;
    }
}

// Many changes in one save, each applied as if it were written through at once: new keys in the
// order written after each section's last line, a key deleted and written again, a section erased
// and begun again, duplicates of a section or key coming forward when the first goes.
TEST(IniFile, ManyChangesInOneSaveComeOutAsEachWrittenInTurn) {
    TempDir d;
    const std::string f = d.path + "/TLVerify.INI";
    WriteAll(f,
             "[A]\r\nx=1\r\nx=9\r\n\r\n[B]\r\nb=1\r\n\r\n[A]\r\nx=7\r\nq=1\r\n\r\n[C]\r\nc=1\r\n");
    IniFile ini(f);
    for (int i = 0; i < 3; ++i) ini.WriteString("B", "n" + std::to_string(i), std::to_string(i));
    ini.DeleteKey("A", "x");
    EXPECT_EQ(ini.ReadString("A", "x", "#"), "9");  // the duplicate key comes forward
    ini.WriteString("C", "c", "2");
    ini.DeleteKey("C", "c");
    ini.WriteString("C", "c", "3");
    ini.EraseSection("A");
    EXPECT_EQ(ini.ReadString("A", "x", "#"), "7");  // the duplicate section comes forward
    ini.WriteString("A", "r", "1");
    ini.EraseSection("A");
    EXPECT_FALSE(ini.SectionExists("A"));
    ini.WriteString("a", "s", "1");
    EXPECT_EQ(ini.ReadSection("B"), (std::vector<std::string>{"b", "n0", "n1", "n2"}));
    const std::string after =
        "[B]\r\nb=1\r\nn0=0\r\nn1=1\r\nn2=2\r\n\r\n[C]\r\nc=3\r\n\r\n[a]\r\ns=1\r\n";
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadAll(f), after);
    EXPECT_EQ(ini.ReadString("B", "n2", "#"), "2");
}
