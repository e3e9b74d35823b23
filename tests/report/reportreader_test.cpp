// Reports built from the default templates, checked three ways: golden bytes of one fixed case,
// the structural check, and LibreOffice reading them back as text (in one call per test). The page
// images of the five templates are written to build/artefacts/reports/ for a look.
#include <filesystem>
#include <map>

#include "tests/report/reportfixture.h"

using namespace rtest;

namespace {

class Reader : public ReportTest {
protected:
    // The reports as LibreOffice's UTF-8 text, by report path.
    std::map<std::string, std::string> ReadBack(const std::vector<std::string>& reports) {
        std::map<std::string, std::string> texts;
        const std::string out = work.path + "txt/";
        std::filesystem::create_directories(out);
        // Same-named reports of different cases are told apart by copying them under unique names.
        std::vector<std::string> copies;
        for (size_t i = 0; i < reports.size(); ++i) {
            copies.push_back(out + "r" + std::to_string(i) + ".rtf");
            std::filesystem::copy_file(reports[i], copies.back());
        }
        EXPECT_TRUE(ConvertWithLibreOffice(copies, "txt:Text (encoded):UTF8", out, work.path + "lo"));
        for (size_t i = 0; i < reports.size(); ++i) texts[reports[i]] = ReadBytes(out + "r" + std::to_string(i) + ".txt");
        return texts;
    }
    void SkipWithoutLibreOffice() {
        if (!HaveProgram("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    }
};

// Golden bytes of the voltage report for a fixed case: the periodic sets, every signal measured,
// one U3 voltage out of tolerance.
TEST_F(Reader, VoltageReportGoldenBytes) {
    Sets sets;
    sets.MeasureAll();
    SpoilParameter(*ParamsU3, 1, "U_B");
    in.Stages.U = true;
    ReportRun(host, in);
    ASSERT_EQ(host.Opened.size(), 1u);
    const std::string produced = ReadBytes(host.Opened[0]);
    ExpectSoundRtf(produced, "voltage report");
    const std::string golden = SourceDir() + "/tests/report/golden/Report_4_37_U_F_Ph.rtf";
    if (std::getenv("TLV_WRITE_GOLDEN")) WriteBytes(golden, produced);
    EXPECT_TRUE(produced == ReadBytes(golden)) << "differs from " << golden;
}

TEST_F(Reader, EveryKindReadsBackWithItsLabelsValuesAndRows) {
    SkipWithoutLibreOffice();
    Sets sets(2, true);
    sets.MeasureAll();
    SpoilParameter(*ParamsI, 0, "I_B");
    host.Header.SetSerials(2, "1001", "1002", "1003");
    in.IsPrimaryPoverka = true;
    in.Stages = {true, true, true, true};
    ReportRun(host, in);
    ASSERT_EQ(host.Opened.size(), 4u);
    for (const std::string& r : host.Opened) ExpectSoundRtf(ReadBytes(r), r);
    auto text = ReadBack(host.Opened);

    const std::string& u = text[host.Opened[0]];
    EXPECT_NE(u.find("Приложение 1"), std::string::npos);
    EXPECT_NE(u.find("к протоколу поверки № 37 от 15 декабря 2024 г."), std::string::npos);
    EXPECT_NE(u.find("заводской № 4"), std::string::npos);
    EXPECT_NE(u.find("Погрешность измерения напряжения находится в допускаемых пределах: Да"), std::string::npos);
    EXPECT_NE(u.find("Дата составления: 15.12.2024"), std::string::npos);
    EXPECT_NE(u.find(FormatRegional(ParamsU4->U.B.Points()[1].Value)), std::string::npos);
    EXPECT_NE(u.find(FormatRegional(ParamsU3->F_usr_1.Points()[0].Value)), std::string::npos);
    // One row per signal of U3 and U4 in each table (the angle table's "AB" and "BC" cells).
    const size_t voltageRows = ParamsU3->Signals.size() + ParamsU4->Signals.size();
    EXPECT_EQ(Count(u, "\nAB\n"), voltageRows);
    EXPECT_EQ(Count(u, "\nBC\n"), voltageRows);

    const std::string& p = text[host.Opened[1]];
    EXPECT_NE(p.find("Приложение 2"), std::string::npos);
    EXPECT_NE(p.find("Погрешность измерения глубины провала находится в допускаемых пределах: Да"), std::string::npos);
    EXPECT_NE(p.find("Погрешность измерения длительности перенапряжения находится в допускаемых пределах: Да"),
              std::string::npos);
    EXPECT_NE(p.find(FormatRegional(ParamsPerenapr->Value.A.Points()[0].Value)), std::string::npos);

    const std::string& i = text[host.Opened[2]];
    EXPECT_NE(i.find("Приложение 3"), std::string::npos);
    EXPECT_NE(i.find("с измерительными преобразователями тока ИПТ300"), std::string::npos);
    EXPECT_NE(i.find("фаза A — 1001; фаза B — 1002; фаза C — 1003"), std::string::npos);
    EXPECT_NE(i.find("Абсолютные погрешности измерения, A"), std::string::npos);
    EXPECT_NE(i.find("Погрешность измерения тока с ИПТ300 находится в допускаемых пределах: Нет"),
              std::string::npos);
    EXPECT_NE(i.find("Погрешность измерения фазового угла находится в допускаемых пределах: Да"), std::string::npos);

    const std::string& h = text[host.Opened[3]];
    EXPECT_NE(h.find("ПРОТОКОЛ № 37"), std::string::npos);
    EXPECT_NE(h.find("первичной поверки"), std::string::npos);
    EXPECT_NE(h.find("Калибратор трёхфазных сигналов\nСИГМЕР-3\n1024"), std::string::npos);
    EXPECT_NE(h.find("ООО «Энергоконтроль»"), std::string::npos);
    EXPECT_NE(h.find("Сопротивление изоляции соответствует норме: Да"), std::string::npos);
    EXPECT_NE(h.find("Изоляция измерительных преобразователей тока соответствует требованиям: Да"),
              std::string::npos);
    EXPECT_NE(h.find("фактически -1,5 с/сутки"), std::string::npos);
    EXPECT_EQ(Count(h, "\nСоответствует\n"), 1u + 6u);  // strength of the block, two checks of three phases
}

// The protocol header for every combination of voltage stage, dip stage and transducer rows, for
// both kinds of verification: exactly the chosen appendices are listed.
TEST_F(Reader, HeaderForEveryStageCombination) {
    SkipWithoutLibreOffice();
    struct Combo {
        bool primary, u, p, rows;
        std::string path;
    };
    std::vector<Combo> combos;
    for (bool primary : {false, true})
        for (bool u : {false, true})
            for (bool p : {false, true})
                for (bool rows : {false, true}) combos.push_back({primary, u, p, rows, ""});
    std::vector<std::string> reports;
    for (Combo& c : combos) {
        Sets sets(2, c.primary);
        FakeHost h;
        h.WorkingFolder = work.path;
        h.Protocol = std::to_string(100 + reports.size());
        if (c.rows) {
            h.Header.SetSerials(2, "3001", "", "3003");
            h.Header.SetSerials(4, "4001", "4002", "4003");
        }
        TReportInputs inputs = in;
        inputs.IsPrimaryPoverka = c.primary;
        inputs.Stages = {c.u, c.p, false, true};
        MakeStageReport(ReportKindHeader, h, inputs);
        ASSERT_EQ(h.Opened.size(), 1u);
        c.path = h.Opened[0];
        ExpectSoundRtf(ReadBytes(c.path), c.path);
        reports.push_back(c.path);
    }
    auto text = ReadBack(reports);
    for (const Combo& c : combos) {
        const std::string& t = text[c.path];
        const std::string what = std::string(c.primary ? "primary" : "periodic") + (c.u ? " U" : "") +
                                 (c.p ? " dips" : "") + (c.rows ? " transducers" : "");
        EXPECT_EQ(t.find(c.primary ? "первичной поверки" : "периодической поверки") != std::string::npos, true) << what;
        EXPECT_EQ(Count(t, "фазовых углов между напряжениями — в приложении 1;"), c.u ? 1u : 0u) << what;
        EXPECT_EQ(Count(t, "временных перенапряжений — в приложении 2;"), c.p ? 1u : 0u) << what;
        EXPECT_EQ(Count(t, "с ИПТ300 — в приложении 3;"), c.rows ? 1u : 0u) << what;
        EXPECT_EQ(Count(t, "с ИПТ3000 — в приложении 4;"), c.rows ? 1u : 0u) << what;
        EXPECT_EQ(Count(t, "В комплект регистратора входят"), c.rows ? 1u : 0u) << what;
        EXPECT_EQ(Count(t, "ИПТ300 (результаты поверки — в приложении 3)"), c.rows ? 1u : 0u) << what;
        EXPECT_EQ(Count(t, "ИПТ3000 (результаты поверки — в приложении 4)"), c.rows ? 1u : 0u) << what;
        EXPECT_EQ(Count(t, "\n4002\n"), c.rows ? 1u : 0u) << what;
        EXPECT_EQ(Count(t, "признан"), 1u) << what;
        EXPECT_EQ(Count(t, "Заводской номер регистратора: 4"), 1u) << what;
        if (c.primary) {
            EXPECT_EQ(Count(t, "изоляции измерительных преобразователей тока:"), c.rows ? 1u : 0u) << what;
            EXPECT_EQ(Count(t, "Комплект ИПТ3000\n"), c.rows ? 1u : 0u) << what;
            EXPECT_EQ(Count(t, "Фаза B, заводской № 4002"), c.rows ? 1u : 0u) << what;
            EXPECT_NE(t.find("Сопротивление изоляции соответствует норме: Да"), std::string::npos) << what;
        } else {
            EXPECT_EQ(t.find("изоляции"), std::string::npos) << what;
        }
    }
}

// Each default template once, to PDF and a page image.
TEST_F(Reader, PageImagesOfTheDefaultTemplates) {
    SkipWithoutLibreOffice();
    if (!HaveProgram("pdftoppm")) GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    std::vector<std::string> reports;
    for (bool primary : {true, false}) {
        Sets sets(2, primary);
        sets.MeasureAll();
        SpoilParameter(*ParamsU4, 0, "U_C");
        FakeHost h;
        h.WorkingFolder = work.path;
        h.Protocol = primary ? "37" : "38";
        h.Header.SetSerials(2, "1001", "1002", "1003");
        TReportInputs inputs = in;
        inputs.IsPrimaryPoverka = primary;
        inputs.Stages = primary ? TReportStages{true, true, true, true} : TReportStages{false, false, false, true};
        ReportRun(h, inputs);
        reports.insert(reports.end(), h.Opened.begin(), h.Opened.end());
    }
    ASSERT_EQ(reports.size(), 5u);
    const std::string artefacts = OutDir() + "/../artefacts/reports/";
    std::filesystem::create_directories(artefacts);
    const char* names[] = {"U_F_Ph", "ProvalPerenapr", "I_Ph", "HeaderPrime", "HeaderSecond"};
    std::vector<std::string> copies;
    for (size_t i = 0; i < reports.size(); ++i) {
        copies.push_back(work.path + names[i] + ".rtf");
        std::filesystem::copy_file(reports[i], copies.back());
    }
    ASSERT_TRUE(ConvertWithLibreOffice(copies, "pdf", artefacts, work.path + "lo"));
    for (const char* n : names) {
        const std::string pdf = artefacts + n + ".pdf";
        ASSERT_TRUE(std::filesystem::exists(pdf)) << pdf;
        EXPECT_EQ(RunProgram({"pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", pdf, artefacts + n}), 0);
    }
}

}  // namespace
