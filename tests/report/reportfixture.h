#pragma once
// Fixtures of the report tests: the host of reporthost.h, the checks of a produced report and the
// LibreOffice reader.
#include <fcntl.h>
#include <sys/wait.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/report/reporthost.h"

namespace rtest {

// The structural check of a produced RTF report.
inline void ExpectSoundRtf(const std::string& bytes, const std::string& what) {
    EXPECT_EQ(bytes.rfind("{\\rtf1", 0), 0u) << what;
    int depth = 0;
    bool balanced = true;
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\\' && i + 1 < bytes.size()) {
            char n = bytes[i + 1];
            if (n == '{' || n == '}' || n == '\\') ++i;
            else if (n == '\'') i += 3;
            continue;
        }
        if (c == '{') ++depth;
        if (c == '}' && --depth < 0) balanced = false;
        if ((c >= 1 && c <= 8) || c == 0x0B || c == 0) {
            ADD_FAILURE() << what << ": control byte " << int(c) << " at " << i;
            return;
        }
        if (c == '#') {
            ADD_FAILURE() << what << ": delimiter left at " << i << ": " << bytes.substr(i > 40 ? i - 40 : 0, 80);
            return;
        }
        if (c == '\n' && (i == 0 || bytes[i - 1] != '\r')) {
            ADD_FAILURE() << what << ": LF without CR at " << i;
            return;
        }
        if (c == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')) {
            ADD_FAILURE() << what << ": CR without LF at " << i;
            return;
        }
    }
    EXPECT_TRUE(balanced && depth == 0) << what << ": braces unbalanced (" << depth << ")";
}

// Runs a program with arguments, no shell; returns its exit status.
inline int RunProgram(const std::vector<std::string>& args) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HaveProgram(const std::string& name) {
    return RunProgram({"sh", "-c", "command -v " + name}) == 0;
}

// Converts the files with LibreOffice in one call (`filter` as --convert-to takes it) into `outDir`.
inline bool ConvertWithLibreOffice(const std::vector<std::string>& files, const std::string& filter,
                                   const std::string& outDir, const std::string& profile) {
    std::vector<std::string> args = {"soffice", "--headless", "--norestore", "-env:UserInstallation=file://" + profile,
                                     "--convert-to", filter, "--outdir", outDir};
    args.insert(args.end(), files.begin(), files.end());
    return RunProgram(args) == 0;
}

// A laboratory's settings file in `folder`: the shipped one with `times` times the shipped test
// signals in every set, the shipped signals' sections copied after them (numbered on by hundreds).
inline std::string LaboratorySettings(const std::string& folder, int times) {
    const std::string path = folder + "TLVerify-x" + std::to_string(times) + ".INI";
    std::filesystem::copy_file(OutDir() + "/TLVerify.INI", path, std::filesystem::copy_options::overwrite_existing);
    platform::IniFile ini(path);
    for (const std::string& set : ini.ReadSections()) {
        const long long n = ini.ReadInteger(set, "SignalCount", 0);
        if (n <= 0) continue;
        for (long long k = n + 1; k <= times * n; ++k) {
            const std::string from = set + "_" + std::to_string((k - 1) % n + 1);
            const std::string to = set + "_" + std::to_string(k);
            for (const std::string& key : ini.ReadSection(from)) ini.WriteString(to, key, ini.ReadString(from, key, ""));
            ini.WriteInteger(to, "Number", ini.ReadInteger(from, "Number", 0) + 100 * ((k - 1) / n));
        }
        ini.WriteInteger(set, "SignalCount", times * n);
    }
    EXPECT_TRUE(ini.UpdateFile()) << path;
    return path;
}

// A working folder, the shipped templates, recorder 4 with transducers 1001..1003, a comma as the
// decimal separator.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetRegionalDecimalSeparator(',');
        host.WorkingFolder = work.path;
        in.WorkingFolder = work.path;
        in.ProgramFolder = OutDir() + "/";
        in.DataFileName = "DAT.txt";
        in.Recorder = {4, 1001, 1002, 1003};
    }
    void TearDown() override { SetRegionalDecimalSeparator(0); }

    TempFolder work;
    FakeHost host;
    TReportInputs in;
};

inline size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace rtest
