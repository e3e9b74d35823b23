// The report file under a file-size limit (a quota, `ulimit -f`): the run is a child process whose
// SIGXFSZ keeps its default action, as in the wizard, so a write past the limit would end it.
#include <sys/resource.h>

#include <filesystem>

#include "tests/platform/otherprocess.h"
#include "tests/report/reportfixture.h"

using namespace rtest;

namespace {

class ReportFileLimit : public ReportTest {
protected:
    std::string Folder() const { return work.path + "Result/4/37/"; }
    std::string Report() const { return Folder() + "Report_4_37_U_F_Ph.rtf"; }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(Folder())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Runs the voltage report in a child under the file-size limit; the texts of its boxes come
    // back one to a line, then "ended <code>" or "killed by <signal>".
    std::string RunUnder(rlim_t limit) {
        const testsupport::ChildEnd end = testsupport::RunInChild(limit, [&] {
            ReportRun(host, in);
            std::string told;
            for (const auto& b : host.Boxes) told += b.text + "\n";
            return told;
        });
        return end.told + end.How();
    }
};

}  // namespace

// A limit a little below the report's size (the data file fits): the run tells the write error
// once and goes on to its end; no cut report and no temporary file is left, an old report stays.
TEST_F(ReportFileLimit, AReportPastTheFileSizeLimitIsToldAndLeavesNoCutFile) {
    Sets sets;
    sets.MeasureAll();
    in.Stages = {true, false, false, false};
    ReportRun(host, in);  // the report as it comes without a limit
    ASSERT_TRUE(host.Boxes.empty()) << host.Boxes[0].text;
    const std::string whole = ReadBytes(Report());
    ASSERT_GT(whole.size(), 1000u);
    host.Boxes.clear();
    host.Opened.clear();
    for (bool old : {true, false}) {
        SCOPED_TRACE(old ? "an old report there" : "no report yet");
        if (old) {
            WriteBytes(Report(), "old report");
        } else {
            std::filesystem::remove(Report());
        }
        const std::string told = RunUnder(whole.size() - 1);
        EXPECT_EQ(told, old ? "ВНИМАНИЕ!!! Файл отчёта:\n " + Report() +
                                  "\n уже существует. Вы можете заменить его новым, при этом старый файл будет потерян.\n"
                                  " В противном случае будет открыт старый файл.\n\nЗаменить новым?\n"
                                  "Ошибка записи в файл отчета\nended 0"
                            : "Ошибка записи в файл отчета\nended 0");
        EXPECT_EQ(Names(), old ? std::vector<std::string>{"Report_4_37_U_F_Ph.rtf"} : std::vector<std::string>{});
        if (old) {
            EXPECT_EQ(ReadBytes(Report()), "old report");
        }
    }
}
