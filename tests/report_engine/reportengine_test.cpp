// The template engine as tables of (template bytes, data bytes, expected report bytes or message),
// each run through files on disk and through the in-memory entry, on a fixed clock.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/platform/filefixtures.h"
#include "tests/platform/otherprocess.h"
#include "wizard/report/reportengine.h"

using namespace RepoRTF_interface;
using std::string;

namespace {

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        char t[] = "/tmp/tlv-engine-XXXXXX";
        path = ::mkdtemp(t);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    string operator/(const string& name) const { return (path / name).string(); }
};

void WriteBytes(const string& file, const string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

string ReadBytes(const string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int OpenDescriptors() {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n;
}

// 5 March 2024, 09:07.
platform::FakeClock& TestClock() {
    static platform::FakeClock clock(1000, platform::WallTime{2024, 3, 5, 9, 7, 30, 0, 2});
    return clock;
}

TReportEnvironment TestEnv(char timeSeparator = ':') {
    TReportEnvironment env;
    env.Clock = &TestClock();
    env.TimeSeparator = timeSeparator;
    return env;
}

struct Case {
    const char* name;
    string tpl;
    string dat;
    string expected;     // the report's bytes, when no message
    const char* error;   // the expected message, or null
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        // Mode: only a template that begins exactly with "{\rtf" is RTF.
        {"RtfPageBreak", "{\\rtf1 a#EOP#b}", "", "{\\rtf1 a{\\page}b}", nullptr},
        {"BlankBeforeRtfIsTextMode", " {\\rtf1 a#EOP#b}", "", " {\\rtf1 a\fb}", nullptr},
        {"TextModeLineAndPageBreaks", "x#V#y\n", "|0:V:a|EOL:b|EOP:c\r\n", "xa\r\nb\fcy\r\n", nullptr},
        {"RtfLineAndPageBreaks", "{\\rtf1 #V#}", "|0:V:a|EOL:b|EOP:c|EOL:d", "{\\rtf1 a{\\par}b{\\page}c{\\par}d}",
         nullptr},
        {"CrLfOfTemplateStaysCrLf", "{\\rtf1\r\nA#V#\r\n}", "|0:V:v\r\n", "{\\rtf1\r\nAv\r\n}", nullptr},
        {"CharsetBecomesCyrillic", "{\\rtf1{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset0 X;}}}", "",
         "{\\rtf1{\\fonttbl{\\f0\\fcharset204 Arial;}{\\f1\\fcharset204 X;}}}", nullptr},
        {"CharsetAlsoInTextMode", "\\fcharset0", "", "\\fcharset204", nullptr},

        // Delimiters.
        {"DoubleDelimiterIsEscapedHash", "{\\rtf1 a##b}", "", "{\\rtf1 a\\'23b}", nullptr},
        {"DoubleDelimiterInTextMode", "a##b", "", "a\\'23b", nullptr},
        {"ChangedDelimiter", "{\\rtf1 #@$#a$$b$V$#c}", "|0:V:v", "{\\rtf1 a\\'23bv#c}", nullptr},
        {"UnpairedDelimiter", "{\\rtf1 #A# #B}", "", "", MsgStructure},
        {"FontFieldVanishes", "{\\rtf1 #FONT=fonts/x.ttf#y}", "", "{\\rtf1 y}", nullptr},

        // Field names lose their markup.
        {"StrippedNames",
         "{\\rtf1 #{\\b Temperatura}#;#Temp-eratura#;#Tem\xE0peratura#;#{\\i\\b0 Temperatura}#;#Temp\\'e0#}",
         "|0:Temperatura:21\r\n|0:Tempe0:no\r\n|0:Temp:no\r\n", "{\\rtf1 21;21;21;21;}", nullptr},
        {"UnfilledFieldVanishes", "{\\rtf1 a#Missing#b}", "|0:Other:1", "{\\rtf1 ab}", nullptr},

        // Block marks: D1..D8 in RTF; D9 is a tab; "12" a form feed in either mode; "05" a field.
        {"MarkClassesRtf", "{\\rtf1 a#D9##_#b#12##_#c#05#d#D8##_#e}", "",
         "{\\rtf1 a\tb\fcde}", nullptr},
        {"MarkClassesText", "a#D8##_#b#12##_#c#05#d", "", "a\bb\fcd", nullptr},
        {"MarkCutsTextBeforeDelimiter", "{\\rtf1 a#D9#bb#X#}", "", "{\\rtf1 a\t}", nullptr},
        {"WordProcessorGroupsAroundMark",
         "{\\rtf1 {\\f1 #D1#}{\\i #N#}{\\f1 #D1#}{\\i after}}", "|1:N:5", "{\\rtf1 {\\f1 5}{\\f1 }}", nullptr},
        {"MarkInOwnGroupEatsFollowingRun", "{\\rtf1 {#D1#}{\\x After}}", "", "{\\rtf1 {}}", nullptr},
        {"MarkWithFillerCutsNothing", "{\\rtf1 #D1##_#{\\x After}#D1##_#}", "|1:Z:z", "{\\rtf1 {\\x After}}",
         nullptr},

        // Order of the merge.
        {"TwoTablesOfOneBlock",
         "{\\rtf1 T1:#D1##_#[#A#]#D1##_#Q1=#Q1#;T2:#D1##_#(#A#)#D1##_#Q2=#Q2#}",
         "|1:A:a1\r\n|1:A:a2\r\n|0:Q1:yes\r\n|1:A:b1\r\n|0:Q2:no\r\n", "{\\rtf1 T1:[a1][a2]Q1=yes;T2:(b1)Q2=no}",
         nullptr},
        {"AreaWithoutRowsVanishes", "{\\rtf1 T:#D1##_#[#A#]#D1##_#Q=#Q#}", "|0:Q:none", "{\\rtf1 T:Q=none}",
         nullptr},
        {"RowsOfMissingBlockSkipped", "{\\rtf1 #V#}", "|2:X:1\r\n|0:V:v", "{\\rtf1 v}", nullptr},
        {"Block9IsStructureErrorInRtf", "{\\rtf1 x}", "|9:A:1", "", MsgStructure},
        {"Block8IsStructureErrorInText", " x", "|8:A:1", "", MsgStructure},
        {"Block8IsValidInRtf", "{\\rtf1 x}", "|8:A:1", "{\\rtf1 x}", nullptr},
        // After a global, a row of any block first moves the text before the first block-1 mark.
        {"RowAfterGlobalMovesTextBeforeBlock1",
         "{\\rtf1 G=#G#;#D2##_#<#B#>#D2##_#;#D1##_#[#A#]#D1##_#;}", "|0:G:g\r\n|2:B:b\r\n",
         "{\\rtf1 G=g;;<b>;}", nullptr},
        {"GlobalFillsEveryOccurrence", "{\\rtf1 #A# #A#}", "|0:A:1\r\n|0:A:2", "{\\rtf1 1 1}", nullptr},
        {"SkippedRowKeepsPreviousGlobal", "{\\rtf1 G=#G#;#D2##_#<#B#>#D2##_#;#D1##_#[#A#]#D1##_#}",
         "|0:G:g\r\n|3:X:x\r\n|1:A:a\r\n", "{\\rtf1 G=g;;[a]}", nullptr},

        // Values.
        {"ValueEscapedInRtf", "{\\rtf1 #V#}", "|0:V:a{b}c\\d", "{\\rtf1 a\\'7Bb\\'7Dc\\'5Cd}", nullptr},
        {"ValueEscapedInText", "#V#", "|0:V:a{b}c\\d", "a\\'7Bb\\'7Dc\\'5Cd", nullptr},
        {"FirstValueOfNameWinsInRow", "{\\rtf1 #D1##_#[#A#,#B#]#D1##_#}", "|1:A:1|1:B:2|1:A:3", "{\\rtf1 [1,2]}",
         nullptr},
        {"OtherHeadBelongsToValue", "{\\rtf1 #D1##_#[#A#,#B#]#D1##_#}", "|1:A:1|2:B:2", "{\\rtf1 [1|2:B:2,]}",
         nullptr},
        {"CommentsAndEmptyLinesSkipped", "{\\rtf1 #V#}", "# comment\r\n\r\n#|0:V:x\r\n|0:V:v\r\n", "{\\rtf1 v}",
         nullptr},
        {"OemLinesConverted", "{\\rtf1 #V#;#W#}", "|DOS:\r\n|0:V:\x80\xA0\r\n|WIN:\r\n|0:W:\xC0",
         "{\\rtf1 \xC0\xE0;\xC0}", nullptr},
        {"DateAndTime", "{\\rtf1 #DATE# #TIME#}", "", "{\\rtf1 05.03.2024 09:07}", nullptr},

        // Robustness.
        {"GlobalRecordWithoutNameDoesNothing", "{\\rtf1 x#V#}", "|0::v\r\ngarbage\r\n|0:V:v", "{\\rtf1 xv}",
         nullptr},
        {"BlockCodeZeroIsNoMark", "{\\rtf1 a#D0x#b#0_x#c}", "", "{\\rtf1 abc}", nullptr},
        {"DelimiterEqualToPlaceholder", "{\\rtf1 #@\x0B#\x0B" "A\x0B-}", "", "{\\rtf1 -}", nullptr},
        {"TemplateEndsAtCtrlZ", "{\\rtf1 x}\x1Agarbage#", "", "{\\rtf1 x}", nullptr},
    };
    return cases;
}

class EngineTable : public ::testing::TestWithParam<Case> {};

TEST_P(EngineTable, FilesAndBytesGiveTheSameReport) {
    const Case& c = GetParam();
    TempFolder dir;
    WriteBytes(dir / "tpl.rtf", c.tpl);
    WriteBytes(dir / "DAT.txt", c.dat);
    int before = OpenDescriptors();
    int lines = -1;
    try {
        MakeReport(dir / "DAT.txt", dir / "tpl.rtf", dir / "out.rtf", &lines, nullptr, TestEnv());
        EXPECT_EQ(c.error, nullptr) << "no failure";
        EXPECT_EQ(ReadBytes(dir / "out.rtf"), c.expected);
    } catch (const Exception_ReporRTF& e) {
        ASSERT_NE(c.error, nullptr) << e.Message;
        EXPECT_EQ(e.Message, c.error);
    }
    EXPECT_EQ(OpenDescriptors(), before) << "both files closed";

    try {
        string out = MakeReportFromBytes(c.tpl, c.dat, nullptr, nullptr, TestEnv());
        EXPECT_EQ(c.error, nullptr);
        EXPECT_EQ(out, c.expected);
    } catch (const Exception_ReporRTF& e) {
        ASSERT_NE(c.error, nullptr) << e.Message;
        EXPECT_EQ(e.Message, c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return string(i.param.name); });

TEST(Engine, TimeUsesTheRegionalSeparator) {
    EXPECT_EQ(MakeReportFromBytes("#TIME#", "", nullptr, nullptr, TestEnv('.')), "09.07");
}

TEST(Engine, FontFieldRegistersTheFile) {
    std::vector<string> fonts;
    TReportEnvironment env = TestEnv();
    env.RegisterFont = [&](const string& f) { fonts.push_back(f); };
    EXPECT_EQ(MakeReportFromBytes("{\\rtf1 #FONT=fonts/x.ttf#y}", "", nullptr, nullptr, env), "{\\rtf1 y}");
    EXPECT_EQ(fonts, std::vector<string>{"fonts/x.ttf"});
}

// Lines of every length around the 4095-byte pieces are joined whole.
TEST(Engine, LongDataLines) {
    for (size_t len : {4093u, 4094u, 4095u, 4096u, 8190u, 8191u, 20000u}) {
        string value(len - 5, 'x');  // "|0:V:" + value is `len` bytes before the line end
        value[0] = 'a';
        value.back() = 'z';
        for (const char* end : {"\r\n", "\n"}) {
            string out = MakeReportFromBytes("[#V#][#W#]", "|0:V:" + value + end + "|0:W:w\r\n", nullptr, nullptr,
                                             TestEnv());
            EXPECT_EQ(out, "[" + value + "][w]") << len;
        }
    }
}

TEST(Engine, TemplatePiecesEndAtTheirFirstNul) {
    string tpl = string("{\\rtf1 a") + '\0' + "lost";
    tpl.resize(4096, 'q');
    tpl += "b}";
    EXPECT_EQ(MakeReportFromBytes(tpl, "", nullptr, nullptr, TestEnv()), "{\\rtf1 ab}");
}

TEST(Engine, LineCounterAndCallbackSeeEveryLine) {
    std::vector<int> seen;
    int lines = -1;
    MakeReportFromBytes("#V#", "#c\r\n\r\n|0:V:v\r\n\r\n", &lines, [&](int l) {
        seen.push_back(l);
        return 0;
    }, TestEnv());
    EXPECT_EQ(lines, 4);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
}

// The names in a folder, sorted.
std::vector<string> Names(const TempFolder& dir) {
    std::vector<string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A run that fails after the report was begun (a cancel in the merge or in the template's
// preparation, a structure error in the data, a disk that fills up) leaves the report that was
// there before, or none, and nothing else beside it; both files are closed.
TEST(Engine, AFailedRunLeavesTheOldReportOrNone) {
    string big = "{\\rtf1 #D1##_#[#A#]#D1##_#";
    while (big.size() < 1024 * 1024) big += "## ";
    big += "}";
    struct Case {
        const char* name;
        string tpl, dat;
        int cancelAt;            // the callback's call that asks to stop (1 = the first), 0 = none
        size_t fileSizeLimit;    // the bytes a file may have (a full disk), 0 = no limit
        const char* message;
    } cases[] = {
        {"cancel in the merge", "{\\rtf1 #D1##_#[#A#]#D1##_#end}", "|1:A:1\r\n|1:A:2\r\n|1:A:3\r\n|1:A:4\r\n", 3, 0,
         "Процесс вычислений прерван пользователем."},
        {"cancel in the preparation", big, "|1:A:1\r\n", 1, 0, "Процесс вычислений прерван пользователем."},
        {"structure error", "{\\rtf1 #D1##_#[#A#]#D1##_#end}", "|1:A:1\r\n|9:A:2\r\n", 0, 0,
         "Ошибка в структуре файла шаблона и/или данных"},
        {"full disk", big, "|1:A:1\r\n", 0, 4096, "Ошибка записи в файл отчета"},
    };
    for (const Case& c : cases) {
        for (bool old : {false, true}) {
            SCOPED_TRACE(string(c.name) + (old ? ", old report" : ", no report"));
            TempFolder dir;
            WriteBytes(dir / "tpl.rtf", c.tpl);
            WriteBytes(dir / "DAT.txt", c.dat);
            if (old) WriteBytes(dir / "out.rtf", "old report");
            auto run = [&]() -> string {
                const int before = OpenDescriptors();
                int calls = 0;
                try {
                    MakeReport(dir / "DAT.txt", dir / "tpl.rtf", dir / "out.rtf", nullptr,
                               [&](int) { return ++calls == c.cancelAt ? 1 : 0; }, TestEnv());
                } catch (const Exception_ReporRTF& e) {
                    return e.Message + (OpenDescriptors() == before ? "" : " (a file left open)");
                }
                return "no failure";
            };
            string message;
            if (c.fileSizeLimit == 0) {
                message = run();
            } else {
                // The disk fills up: a child may write no file beyond the limit.
                message = testsupport::RunInChild(c.fileSizeLimit, run, SIG_IGN).told;
            }
            EXPECT_EQ(message, c.message);
            if (old) {
                EXPECT_EQ(Names(dir), (std::vector<string>{"DAT.txt", "out.rtf", "tpl.rtf"}));
                EXPECT_EQ(ReadBytes(dir / "out.rtf"), "old report");
            } else {
                EXPECT_EQ(Names(dir), (std::vector<string>{"DAT.txt", "tpl.rtf"}));
            }
        }
    }
}

// A report name that is a link (also one to a file not yet there) names the link's target: the
// report is written there, beside the target, and the link stays as it is.
TEST(Engine, AReportNameThatIsALinkWritesItsTarget) {
    TempFolder dir;
    std::filesystem::create_directory(dir.path / "reports");
    WriteBytes(dir / "tpl.rtf", "{\\rtf1 #V#}");
    WriteBytes(dir / "DAT.txt", "|0:V:v\r\n");
    WriteBytes(dir / "reports/old.rtf", "old report");
    std::filesystem::create_symlink("reports/old.rtf", dir.path / "old-link.rtf");
    std::filesystem::create_symlink(dir / "reports/new.rtf", dir.path / "new-link.rtf");
    for (const char* link : {"old-link.rtf", "new-link.rtf"}) {
        SCOPED_TRACE(link);
        MakeReport(dir / "DAT.txt", dir / "tpl.rtf", dir / link, nullptr, nullptr, TestEnv());
        EXPECT_TRUE(std::filesystem::is_symlink(dir.path / link));
        EXPECT_EQ(ReadBytes(dir / link), "{\\rtf1 v}");
    }
    EXPECT_EQ(Names(dir), (std::vector<string>{"DAT.txt", "new-link.rtf", "old-link.rtf", "reports", "tpl.rtf"}));
    std::vector<string> reports;
    for (const auto& e : std::filesystem::directory_iterator(dir.path / "reports"))
        reports.push_back(e.path().filename().string());
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (std::vector<string>{"new.rtf", "old.rtf"}));
}

// A large template is prepared with the cancel request looked at: asked to stop at once, the run
// ends before it has read a data line; left alone, it builds the whole report.
TEST(Engine, ACancelWhileALargeTemplateIsPreparedEndsTheRun) {
    string tpl = "{\\rtf1 #V#";
    size_t escapes = 0;
    for (; tpl.size() < 3 * 1024 * 1024; ++escapes) tpl += "## ";
    tpl += "}";
    std::vector<int> seen;
    int lines = -1;
    string partial = "unset";
    try {
        MakeReportFromBytes(tpl, "|0:V:v\r\n", &lines, [&](int l) {
            seen.push_back(l);
            return 1;
        }, TestEnv(), &partial);
        FAIL() << "no cancel";
    } catch (const Exception_ReporRTF& e) {
        EXPECT_EQ(e.Message, "Процесс вычислений прерван пользователем.");
    }
    EXPECT_EQ(seen, std::vector<int>{0});
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(partial, "");

    seen.clear();
    const string out = MakeReportFromBytes(tpl, "|0:V:v\r\n", &lines, [&](int l) {
        seen.push_back(l);
        return 0;
    }, TestEnv());
    EXPECT_EQ(lines, 1);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), static_cast<long>(seen.size() - 1));
    string expected = "{\\rtf1 v";
    for (size_t i = 0; i < escapes; ++i) expected += "\\'23 ";
    EXPECT_EQ(out, expected + "}");
}

TEST(Engine, FilesThatCannotBeUsed) {
    TempFolder dir;
    WriteBytes(dir / "tpl.rtf", "{\\rtf1 #D1##_#[#A#]#D1##_#}");
    WriteBytes(dir / "DAT.txt", "|1:A:1\r\n");
    struct Bad {
        string dat, tpl, out;
        const char* message;
    } bad[] = {
        {dir / "DAT.txt", dir / "missing.rtf", dir / "out.rtf", "Не открыт файл шаблона"},
        {dir / "DAT.txt", dir.path.string(), dir / "out.rtf", "Не открыт файл шаблона"},
        {dir / "missing.txt", dir / "tpl.rtf", dir / "out.rtf", "Не открыт файл данных"},
        {dir.path.string(), dir / "tpl.rtf", dir / "out.rtf", "Не открыт файл данных"},
        {dir / "DAT.txt", dir / "tpl.rtf", dir / "no/such/folder/out.rtf",
         "Не открыт файл отчета.\nвозможно не закрыт старый отчёт."},
        {dir / "DAT.txt", dir / "tpl.rtf", "/dev/full", "Ошибка записи в файл отчета"},
    };
    for (const Bad& b : bad) {
        int before = OpenDescriptors();
        try {
            MakeReport(b.dat, b.tpl, b.out, nullptr, nullptr, TestEnv());
            ADD_FAILURE() << b.message;
        } catch (const Exception_ReporRTF& e) {
            EXPECT_EQ(e.Message, b.message);
        }
        EXPECT_EQ(OpenDescriptors(), before) << b.message;
    }
}

// Writing a report that only fails at its end (nothing but the closing text) is still a failure.
TEST(Engine, WriteErrorAtTheEnd) {
    TempFolder dir;
    WriteBytes(dir / "tpl.rtf", "{\\rtf1 x}");
    WriteBytes(dir / "DAT.txt", "");
    try {
        MakeReport(dir / "DAT.txt", dir / "tpl.rtf", "/dev/full", nullptr, nullptr, TestEnv());
        FAIL();
    } catch (const Exception_ReporRTF& e) {
        EXPECT_EQ(e.Message, "Ошибка записи в файл отчета");
    }
}

// A FIFO as the template or the data file fails the run at once, even with a writer offering text
// on it, and a FIFO under the report's name is left alone, with nobody writing into it.
TEST(Engine, OnlyARegularFileIsATemplateOrADataFileOrAReport) {
    TempFolder dir;
    WriteBytes(dir / "tpl.rtf", "{\\rtf1 #V#}");
    WriteBytes(dir / "DAT.txt", "|0:V:v\r\n");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
    struct Bad {
        string dat, tpl, out;
        const char* message;
    } bad[] = {
        {dir / "DAT.txt", dir / "fifo", dir / "out.rtf", "Не открыт файл шаблона"},
        {dir / "fifo", dir / "tpl.rtf", dir / "out.rtf", "Не открыт файл данных"},
    };
    for (const Bad& b : bad) {
        FifoWriter offer(dir / "fifo", b.tpl == dir / "fifo" ? "{\\rtf1 #V#}" : "|0:V:v\r\n");
        try {
            MakeReport(b.dat, b.tpl, b.out, nullptr, nullptr, TestEnv());
            ADD_FAILURE() << b.message;
        } catch (const Exception_ReporRTF& e) {
            EXPECT_EQ(e.Message, b.message);
        }
    }
    // A reader holds the FIFO open, so a report written into it would arrive there.
    const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    try {
        MakeReport(dir / "DAT.txt", dir / "tpl.rtf", dir / "fifo", nullptr, nullptr, TestEnv());
        ADD_FAILURE() << "a report into a FIFO";
    } catch (const Exception_ReporRTF& e) {
        EXPECT_EQ(e.Message, MsgReportNotOpened);
    }
    char buf[16];
    EXPECT_EQ(::read(reader, buf, sizeof buf), 0);
    ::close(reader);
    EXPECT_EQ(Names(dir), (std::vector<string>{"DAT.txt", "fifo", "tpl.rtf"}));
}

// A report without write permission by its mode bits stays as it is, also when the run is root's,
// named directly or through a link.
TEST(Engine, AReportWithoutWritePermissionIsLeftAsItIs) {
    TempFolder dir;
    WriteBytes(dir / "tpl.rtf", "{\\rtf1 #V#}");
    WriteBytes(dir / "DAT.txt", "|0:V:v\r\n");
    WriteBytes(dir / "old.rtf", "old report");
    ASSERT_EQ(::chmod((dir / "old.rtf").c_str(), 0444), 0);
    std::filesystem::create_symlink("old.rtf", dir.path / "link.rtf");
    for (const char* name : {"old.rtf", "link.rtf"}) {
        SCOPED_TRACE(name);
        try {
            MakeReport(dir / "DAT.txt", dir / "tpl.rtf", dir / name, nullptr, nullptr, TestEnv());
            ADD_FAILURE() << "a read-only report replaced";
        } catch (const Exception_ReporRTF& e) {
            EXPECT_EQ(e.Message, MsgReportNotOpened);
        }
        EXPECT_EQ(ReadBytes(dir / "old.rtf"), "old report");
        EXPECT_EQ(std::filesystem::status(dir.path / "old.rtf").permissions(), std::filesystem::perms(0444));
    }
    EXPECT_EQ(Names(dir), (std::vector<string>{"DAT.txt", "link.rtf", "old.rtf", "tpl.rtf"}));
}

// A run killed while it writes (here by SIGKILL, as the out-of-memory killer or a power cut ends
// it) leaves its hidden temporary file; the next report of that name removes it once it is more
// than a minute old, and leaves it while another run may still be writing it.
TEST(Engine, TheLeftoverOfAKilledRunGoesOnceAMinuteOld) {
    TempFolder dir;
    string big = "{\\rtf1 ";
    while (big.size() < 256 * 1024) big += "0123456789";
    WriteBytes(dir / "tpl.rtf", big + "#V#}");
    WriteBytes(dir / "DAT.txt", "|0:V:v\r\n");
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            MakeReport(dir / "DAT.txt", dir / "tpl.rtf", dir / "out.rtf", nullptr,
                       [](int) { return ::raise(SIGKILL); }, TestEnv());
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    std::vector<string> names = Names(dir);
    ASSERT_EQ(names.size(), 3u);
    const string leftover = names[0];
    ASSERT_EQ(leftover.rfind(".out.rtf.tmp-", 0), 0u) << leftover;

    const platform::WallTime now{2024, 12, 15, 10, 0, 0, 0, 0};
    platform::FakeClock clock(1000000, now);
    platform::ScopedClock scoped(&clock);
    SetChanged(dir / leftover, {2024, 12, 15, 9, 59, 20, 0, 0});  // 40 s before
    MakeReport(dir / "DAT.txt", dir / "tpl.rtf", dir / "out.rtf", nullptr, nullptr, TestEnv());
    EXPECT_EQ(Names(dir), (std::vector<string>{leftover, "DAT.txt", "out.rtf", "tpl.rtf"}));
    SetChanged(dir / leftover, {2024, 12, 15, 9, 58, 59, 0, 0});  // 61 s before
    MakeReport(dir / "DAT.txt", dir / "tpl.rtf", dir / "out.rtf", nullptr, nullptr, TestEnv());
    EXPECT_EQ(Names(dir), (std::vector<string>{"DAT.txt", "out.rtf", "tpl.rtf"}));
    EXPECT_EQ(ReadBytes(dir / "out.rtf").size(), big.size() + 2);
}

TEST(Engine, ParseDatRecordTakesOneRecordOffTheLine) {
    const TReportBreaks rtf = BreaksOfMode(true);
    struct Row {
        string line;
        int block;
        string name, value, rest;
    } rows[] = {
        {"|1:N:3|1:U_A__Value:57,8", 1, "\x0BN\x0B", "3", "|1:U_A__Value:57,8"},
        {"|0:Key:a:b", 0, "\x0BKey\x0B", "a:b", ""},
        {"|0::v", 0, "", "", ":v"},
        {"|0:NoColon", 0, "", "", "NoColon"},
        {"x5yz", 5, "", "", "x5yz"},
        {"|9;A:1", 9, "", "", "|9;A:1"},
        {"|5x:A:1", 5, "", "", ":A:1"},
        {"|5xA:1|5xB:2", 5, "\x0B" "A\x0B", "1", "|5xB:2"},
        {"|0:V:{x}", 0, "\x0BV\x0B", "\\'7Bx\\'7D", ""},
        {"|0:V:a|EOP:b|EOL:c", 0, "\x0BV\x0B", "a{\\page}b{\\par}c", ""},
    };
    for (Row& r : rows) {
        string line = r.line;
        TDatRecord rec = ParseDatRecord(line, rtf);
        EXPECT_EQ(rec.Block, r.block) << r.line;
        EXPECT_EQ(rec.Name, r.name) << r.line;
        EXPECT_EQ(rec.Value, r.value) << r.line;
        EXPECT_EQ(line, r.rest) << r.line;
    }
}

TEST(Engine, ReplaceAllDoesNotSearchInsertedText) {
    EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(ReplaceAll("abab", "ab", "b"), "bb");
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceChar('{', "\\'7B", "{a{"), "\\'7Ba\\'7B");
}

}  // namespace
