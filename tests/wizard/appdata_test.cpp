/*
 * Tests the application-data helpers on plain paths: adding one trailing separator, taking a
 * program's folder, building the levels of a result folder, and creating that folder in a
 * temporary tree without harming files already there. They also cover the Russian error when a
 * file blocks the folder and naming the settings file after the program.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/exception.h"
#include "testdir.h"
#include "wizard/appdata.h"
#include "wizard/frame2.h"

namespace {
// True only when stat succeeds and reports a directory, so a missing path or a plain file both
// give false.
bool IsDir(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

TEST(ApplicationData, FoldersGetOneTrailingSeparator) {
    // Empty stays empty and a path already ending in a separator gains none; "/w" becomes "/w/".
    EXPECT_EQ(WithTrailingSeparator(""), "");
    EXPECT_EQ(WithTrailingSeparator("/"), "/");
    EXPECT_EQ(WithTrailingSeparator("/w"), "/w/");
    EXPECT_EQ(WithTrailingSeparator("/w/"), "/w/");
    EXPECT_EQ(FolderOf("/opt/tlv/TLVerify"), "/opt/tlv/");
    EXPECT_EQ(FolderOf("TLVerify"), "");
}

TEST(ApplicationData, ResultPathFromTheRootHasSingleSeparators) {
    std::string levels[3];
    // From the root "/" the levels join without doubled separators: "/Result" first,
    // "/Result/4/37" last.
    ResultFolderLevels("/", 4, 37, levels);
    EXPECT_EQ(levels[0], "/Result");
    EXPECT_EQ(levels[2], "/Result/4/37");
}

TEST(ApplicationData, ResultFolderIsMadeOnceAndReused) {
    TempDir d;
    TApplicationData a;
    a.WorkingFolder = d.path + "/";
    // The first call creates Result/4/37 under the working folder and returns it with a trailing
    // separator.
    EXPECT_EQ(a.ResultFolder(4, 37), d.path + "/Result/4/37/");
    EXPECT_TRUE(IsDir(d / "Result/4/37"));
    WriteFile(d / "Result/4/37/keep.rtf", "x");
    EXPECT_EQ(a.ResultFolder(4, 37), d.path + "/Result/4/37/");
    EXPECT_EQ(ReadFile(d / "Result/4/37/keep.rtf"), "x");  // nothing deleted
    // Result and Result/4 already exist here, so only the last level has to be made.
    EXPECT_EQ(a.ResultFolder(4, 38), d.path + "/Result/4/38/");  // partly existing tree
}

// A file where the first level of the folder should be: the folder error names the protocol's
// folder and says why, in Russian.
TEST(ApplicationData, AFileInTheWayGivesTheFolderErrorWithItsReason) {
    TempDir d;
    // A plain file named Result blocks the first level, so creating the nested folder must fail.
    WriteFile(d / "Result", "not a folder");
    TApplicationData a;
    a.WorkingFolder = d.path + "/";
    try {
        a.ResultFolder(4, 37);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // The message names the full target folder without a trailing separator, not the blocking
        // file.
        EXPECT_EQ(e.Message, "Ошибка создания каталога:\n" + d.path + "/Result/4/37\nЧасть пути не является каталогом.");
    }
}

TEST(SettingsFile, NamedAfterTheProgram) {
    EXPECT_EQ(SettingsFileNameFor("/opt/x/TLVerify"), "/opt/x/TLVerify.INI");
    // A .exe extension in either case is replaced; a name without one just gains .INI.
    EXPECT_EQ(SettingsFileNameFor("C:/w/TLVerify.exe"), "C:/w/TLVerify.INI");
    EXPECT_EQ(SettingsFileNameFor("/w/TLVerify.EXE"), "/w/TLVerify.INI");
    EXPECT_EQ(SettingsFileNameFor("/w/a"), "/w/a.INI");
}
