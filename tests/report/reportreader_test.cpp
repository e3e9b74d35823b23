// Reports built from the default templates, checked three ways: golden bytes of one fixed case,
// the structural check, and LibreOffice reading them back as text (in one call per test). The page
// images of every report are written to report-pages/ beside the test program for a look; the
// tables on them are also checked on gray images of the pages.
#include <algorithm>
#include <array>
#include <filesystem>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <regex>
#include <sstream>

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
    EXPECT_NE(i.find("Заводской №\n1001\n1002\n1003"), std::string::npos);
    EXPECT_NE(i.find("Абсолютные погрешности измерения, A"), std::string::npos);
    EXPECT_NE(i.find("Погрешность измерения тока с ИПТ300 находится в допускаемых пределах: Нет"),
              std::string::npos);
    EXPECT_NE(i.find("Погрешность измерения фазового угла находится в допускаемых пределах: Да"), std::string::npos);

    const std::string& h = text[host.Opened[3]];
    EXPECT_NE(h.find("ПРОТОКОЛ № 37"), std::string::npos);
    EXPECT_NE(h.find("первичной поверки"), std::string::npos);
    EXPECT_NE(h.find("1\nКалибратор трёхфазных сигналов\n"), std::string::npos);
    EXPECT_NE(h.find("ООО «Энергоконтроль»"), std::string::npos);
    EXPECT_NE(h.find("Сопротивление изоляции соответствует норме: Да"), std::string::npos);
    EXPECT_NE(h.find("Изоляция измерительных преобразователей тока соответствует требованиям: Да"),
              std::string::npos);
    EXPECT_NE(h.find("соответствует требованию — Да."), std::string::npos);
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
        // The serials table, and in a primary protocol the transducer's insulation rows.
        EXPECT_EQ(Count(t, "\n4002\n"), c.rows ? (c.primary ? 2u : 1u) : 0u) << what;
        // The heading over the appendices only when it lists one.
        EXPECT_EQ(Count(t, "Определение основных погрешностей измерения:"), c.u || c.p || c.rows ? 1u : 0u) << what;
        EXPECT_EQ(Count(t, "признан"), 1u) << what;
        EXPECT_EQ(Count(t, "Заводской номер регистратора: 4"), 1u) << what;
        if (c.primary) {
            EXPECT_EQ(Count(t, "изоляции измерительных преобразователей тока:"), c.rows ? 1u : 0u) << what;
            EXPECT_EQ(Count(t, "Комплект ИПТ3000\n"), c.rows ? 1u : 0u) << what;
            // Insulation rows for the five transducers, none for ИПТ300's phase B.
            EXPECT_EQ(Count(t, "без пробоя"), c.rows ? 5u : 0u) << what;
            EXPECT_NE(t.find("Сопротивление изоляции соответствует норме: Да"), std::string::npos) << what;
        } else {
            EXPECT_EQ(t.find("изоляции измерительн"), std::string::npos) << what;
        }
    }
}

// What LibreOffice shows of a report: its PDF's text, page by page, with every run of blanks and
// line ends as one blank (a sentence may wrap anywhere).
struct Pages {
    std::vector<std::string> page;
    std::vector<std::string> layout;  // each page as pdftotext laid it out
    std::string all;
};

std::string Squeeze(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
        if (blank) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// The numbers "n." (items) or "n.m." (sub-items) that begin a line of the text (after its
// indentation), in order.
std::vector<std::string> ItemNumbers(const std::string& text, bool sub) {
    std::vector<std::string> numbers;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        while (!line.empty() && (line[0] == '\f' || line[0] == ' ')) line.erase(0, 1);
        size_t i = 0;
        auto digits = [&] {
            size_t from = i;
            while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
            return i > from;
        };
        if (!digits() || i >= line.size() || line[i] != '.') continue;
        ++i;
        if (sub) {
            if (!digits() || i >= line.size() || line[i] != '.') continue;
            ++i;
        } else if (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
            continue;
        }
        // The number is followed by a blank and a capital letter (Cyrillic capitals are 0xD0 0x90..0xAF).
        if (i + 2 < line.size() && line[i] == ' ' && static_cast<unsigned char>(line[i + 1]) == 0xD0)
            numbers.push_back(line.substr(0, i));
    }
    return numbers;
}

std::vector<std::string> Sequence(int count, const std::string& prefix = "") {
    std::vector<std::string> v;
    for (int n = 1; n <= count; ++n) v.push_back(prefix + std::to_string(n) + ".");
    return v;
}

const char* const LongSerial = "1234567890123456";

// What may open a page of a report: an item heading ("2. ", "2.4. "), a heading or a paragraph of the
// protocol's own; never a verdict line or a table row.
bool OpensAPage(const std::string& page) {
    size_t i = 0;
    while (i < page.size() && page[i] == ' ') ++i;
    const std::string p = page.substr(i);
    static const std::regex item("^[0-9]+\\.([0-9]+\\.)? ");
    if (std::regex_search(p, item)) return true;
    for (const char* opening : {"Комплект ", "Заключение", "Средства поверки", "Условия поверки", "Результаты поверки",
                                "Регистратор принадлежит", "Заводской номер регистратора",
                                "Заводские номера измерительных преобразователей тока", "В комплект регистратора"})
        if (p.rfind(opening, 0) == 0) return true;
    return false;
}

// The numbers of the text written with a decimal point, joined; the model name, dates (dd.mm.yyyy)
// and sub-item numbers ("2.4. ") aside.
std::string DecimalPoints(std::string text) {
    for (const char* aside : {"ТЛ3.14К"}) {
        for (size_t at = text.find(aside); at != std::string::npos; at = text.find(aside)) text.erase(at, std::strlen(aside));
    }
    text = std::regex_replace(text, std::regex("[0-9]{2}\\.[0-9]{2}\\.[0-9]{4}"), " ");
    text = std::regex_replace(text, std::regex("(^| )[0-9]+\\.[0-9]+\\. "), " ");
    std::string found;
    static const std::regex number("[0-9]+\\.[0-9]+");
    for (std::sregex_iterator m(text.begin(), text.end(), number), end; m != end; ++m) found += m->str() + " ";
    return found;
}

// A table of 80 rows under a heading row marked as one (\trhdr): whether the RTF reader repeats such
// rows on the pages a table continues on.
const char* const HeadingRowProbeName = "heading-row-probe";
std::string HeadingRowProbe() {
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}}\r\n";
    for (int i = 0; i <= 80; ++i)
        rtf += std::string("\\trowd") + (i == 0 ? "\\trhdr" : "") + "\\cellx3000\\pard\\plain\\intbl " +
               (i == 0 ? std::string("HEADING") : "row " + std::to_string(i)) + "\\cell\\row\r\n";
    return rtf + "}\r\n";
}

// The last line of a page's text that is not blank.
std::string LastLine(const std::string& page) {
    std::istringstream lines(page);
    std::string line, last;
    while (std::getline(lines, line))
        if (Squeeze(line) != "" && Squeeze(line) != " ") last = line;
    return last;
}

// A page as pdftoppm draws it in gray (binary PGM).
struct PageImage {
    int width = 0, height = 0;
    std::string px;
    bool Dark(int x, int y) const { return static_cast<unsigned char>(px[size_t(y) * width + x]) < 128; }
};

PageImage ReadGrayImage(const std::string& path) {
    PageImage image;
    std::istringstream in(ReadBytes(path));
    std::string magic;
    int max = 0;
    in >> magic >> image.width >> image.height >> max;
    in.get();
    if (magic != "P5" || max != 255 || image.width <= 0 || image.height <= 0) return {};
    image.px.resize(size_t(image.width) * image.height);
    in.read(image.px.data(), static_cast<std::streamsize>(image.px.size()));
    if (in.gcount() != static_cast<std::streamsize>(image.px.size())) return {};
    return image;
}

// Where the outer rules of a table on a page image stop while its rows go on. A table is a band of
// pixel lines that vertical rules cross (a dark run of at least `minRule` pixels downwards, longer
// than any letter); within a band, every line must be crossed by the band's leftmost and rightmost
// rule. A row that lost its first and last cells leaves a gap in those two rules.
std::vector<std::string> OuterRuleGaps(const PageImage& page, double pixelsPerMm) {
    const int minRule = static_cast<int>(5 * pixelsPerMm), slack = 2;
    std::vector<std::vector<int>> crossings(page.height);
    for (int x = 0; x < page.width; ++x) {
        for (int y = 0; y < page.height;) {
            int end = y;
            while (end < page.height && page.Dark(x, end)) ++end;
            if (end - y >= minRule)
                for (int k = y; k < end; ++k)
                    if (crossings[k].empty() || crossings[k].back() < x - slack) crossings[k].push_back(x);
            y = end + 1;
        }
    }
    std::vector<std::string> gaps;
    for (int top = 0; top < page.height;) {
        if (crossings[top].empty()) {
            ++top;
            continue;
        }
        int bottom = top, left = page.width, right = -1;
        for (; bottom < page.height && !crossings[bottom].empty(); ++bottom) {
            left = std::min(left, crossings[bottom].front());
            right = std::max(right, crossings[bottom].back());
        }
        for (int y = top; y < bottom;) {
            auto whole = [&](int line) {
                return crossings[line].front() <= left + slack && crossings[line].back() >= right - slack;
            };
            if (whole(y)) {
                ++y;
                continue;
            }
            int end = y;
            while (end < bottom && !whole(end)) ++end;
            // A rule may begin or end a pixel apart from the others at a table's corners.
            if (end - y > slack) {
                char at[96];
                std::snprintf(at, sizeof at, "the outer rules stop from %.0f to %.0f mm from the page's top", y / pixelsPerMm,
                              end / pixelsPerMm);
                gaps.push_back(at);
            }
            y = end;
        }
        top = bottom;
    }
    return gaps;
}

// Where two horizontal rules of at least 30 mm run less than a millimetre apart on a page image, as
// where one table ends right above another.
std::vector<std::string> DoubleRules(const PageImage& page, double pixelsPerMm) {
    const int minRule = static_cast<int>(30 * pixelsPerMm), near = static_cast<int>(pixelsPerMm);
    std::vector<std::pair<int, int>> rules;  // each line's longest dark run: from, to
    for (int y = 0; y < page.height; ++y) {
        std::pair<int, int> longest{0, -1};
        for (int x = 0; x < page.width;) {
            int end = x;
            while (end < page.width && page.Dark(end, y)) ++end;
            if (end - x > longest.second - longest.first) longest = {x, end};
            x = end + 1;
        }
        rules.push_back(longest.second - longest.first >= minRule ? longest : std::pair{0, -1});
    }
    std::vector<std::string> doubles;
    auto rule = [&](int y) { return rules[y].second >= 0; };
    for (int y = 0; y < page.height; ++y) {
        if (!rule(y) || y + 1 >= page.height || rule(y + 1)) continue;
        for (int next = y + 2; next <= y + near && next < page.height; ++next) {
            if (!rule(next)) continue;
            if (std::min(rules[y].second, rules[next].second) - std::max(rules[y].first, rules[next].first) >= minRule) {
                char at[64];
                std::snprintf(at, sizeof at, "a double rule %.0f mm from the page's top", y / pixelsPerMm);
                doubles.push_back(at);
            }
            break;
        }
    }
    return doubles;
}

// The rows of a report holding a permitted error ("±") in a table that opens with no heading row
// (\trhdr). A table is a run of rows with nothing but line ends between them.
size_t LimitRowsWithoutHeading(const std::string& rtf) {
    size_t rows = 0;
    bool heading = false;
    size_t lastRowEnd = std::string::npos;
    for (size_t at = rtf.find("\\trowd"); at != std::string::npos; at = rtf.find("\\trowd", at + 1)) {
        size_t end = at;
        do end = rtf.find("\\row", end + 1);
        while (end != std::string::npos && std::isalpha(static_cast<unsigned char>(rtf[end + 4])));
        if (end == std::string::npos) break;
        const bool continues = lastRowEnd != std::string::npos &&
                               rtf.find_first_not_of("\r\n", lastRowEnd) == at;
        const std::string row = rtf.substr(at, end - at);
        if (!continues) heading = row.find("\\trhdr") != std::string::npos;
        if (!heading && row.find("\\'b1") != std::string::npos) ++rows;
        lastRowEnd = end + 4;
    }
    return rows;
}

// A word of a page's text with its box, in points from the page's top left corner.
struct PlacedWord {
    double left, top, right, bottom;
    std::string text;
};

// pdftotext -bbox's words, page by page.
std::vector<std::vector<PlacedWord>> PlacedWords(const std::string& html) {
    std::vector<std::vector<PlacedWord>> pages;
    static const std::regex word(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
    std::istringstream lines(html);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (line.find("<page ") != std::string::npos) pages.emplace_back();
        else if (!pages.empty() && std::regex_search(line, m, word))
            pages.back().push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
    return pages;
}

// A page's words as the lines they stand on (their middles within 3 pt), top to bottom, each line
// left to right: a table row is one line.
std::vector<std::vector<PlacedWord>> TextLines(std::vector<PlacedWord> words) {
    std::sort(words.begin(), words.end(), [](const PlacedWord& a, const PlacedWord& b) {
        return a.top + a.bottom < b.top + b.bottom || (a.top + a.bottom == b.top + b.bottom && a.left < b.left);
    });
    std::vector<std::vector<PlacedWord>> lines;
    for (size_t i = 0; i < words.size();) {
        size_t end = i + 1;
        const double middle = (words[i].top + words[i].bottom) / 2;
        while (end < words.size() && std::abs((words[end].top + words[end].bottom) / 2 - middle) < 3) ++end;
        std::vector<PlacedWord> line(words.begin() + i, words.begin() + end);
        std::sort(line.begin(), line.end(), [](const PlacedWord& a, const PlacedWord& b) { return a.left < b.left; });
        lines.push_back(std::move(line));
        i = end;
    }
    return lines;
}

// The value rows of a page's tables that do not show their signal: a line of words that holds only
// numbers, phase names and permitted errors, with at least two measured numbers after its phase
// or signal number, must begin with its signal's number and carry a permitted error ("±…").
std::vector<std::string> RowsWithoutTheirSignal(const std::vector<PlacedWord>& words) {
    static const std::regex number("-?[0-9]+(,[0-9]+)?"), signal("[0-9]+"), phase("A|B|C|AB|BC|CA"), limit("±.*");
    std::vector<std::string> rows;
    for (const std::vector<PlacedWord>& line : TextLines(words)) {
        size_t numbers = 0;
        bool values = true, hasLimit = false;
        for (const PlacedWord& w : line) {
            if (std::regex_match(w.text, number)) ++numbers;
            else if (std::regex_match(w.text, limit)) hasLimit = true;
            else if (!std::regex_match(w.text, phase)) values = false;
        }
        if (!values || numbers < 3) continue;
        if (!std::regex_match(line.front().text, signal) || !hasLimit) {
            std::string text;
            for (const PlacedWord& w : line) text += w.text + " ";
            rows.push_back(text);
        }
    }
    return rows;
}

// Every report of the combinations below, built through the pages' writers, turned into PDF by
// LibreOffice (one call) and read back with pdftotext; every page is also kept as a PNG image in
// the test's own folder (report-pages/ beside the test program) to look at. The text of each
// report shows: its title, protocol number and serial, every table's verdict line, no field left
// over, items numbered without a gap, a signal's number and permitted error on each of its rows,
// no insulation rows or serial tables for transducers that do not exist, and the signatures on the
// page of the last table's verdict. The page images show every table whole on every page.
TEST_F(Reader, EveryPageOfEveryReportReadsAsASignedProtocol) {
    SkipWithoutLibreOffice();
    if (!HaveProgram("pdftotext") || !HaveProgram("pdftoppm")) GTEST_SKIP() << "poppler-utils is not installed";
    struct Serials {
        int row;
        const char *a, *b, *c;
    };
    struct Scenario {
        const char* name;
        bool primary;
        TReportStages stages;
        uint8_t type;  // of the current set
        bool a, b, c;  // its phases
        std::vector<Serials> serials;
        int times = 1;  // the test signals: the shipped ones, or a laboratory's settings with that many times as many
    };
    const Scenario scenarios[] = {
        {"primary-all-abc", true, {true, true, true, true}, 2, true, true, true,
         {{2, "1001", "1002", "1003"}, {4, "4001", "", "4003"}}},
        {"primary-all-a", true, {true, true, true, true}, 2, true, false, false, {{2, "1001", "", ""}}},
        {"primary-u-none", true, {true, false, false, true}, 2, true, true, true, {}},
        {"primary-i-unlisted", true, {false, false, true, true}, 3, true, true, true, {{2, "1001", "1002", "1003"}}},
        {"periodic-dips-i-ac", false, {false, true, true, true}, 4, true, false, true, {{4, "4001", "", "4003"}}},
        {"periodic-header-only", false, {false, false, false, true}, 2, true, true, true, {}},
        {"primary-header-only", true, {false, false, false, true}, 2, true, true, true, {}},
        // Four transducer sets, one with a 16-digit serial; the current set of a relative-error type.
        {"primary-four-sets", true, {true, true, true, true}, 5, true, true, true,
         {{1, LongSerial, "5002", "5003"}, {2, "3001", "3002", "3003"}, {3, "8001", "8002", "8003"},
          {4, "4001", "4002", "4003"}}},
        // A laboratory's settings with two, three, four and six times the shipped test signals: the
        // tables of the voltage, dip and current appendices go on over a page.
        {"lab-x2", true, {true, true, true, true}, 5, true, true, true, {{1, "5001", "5002", "5003"}}, 2},
        {"lab-x3", false, {true, true, true, true}, 2, true, true, true, {{2, "1001", "1002", "1003"}}, 3},
        {"lab-x4", true, {true, true, true, true}, 4, true, true, true, {{4, "4001", "4002", "4003"}}, 4},
        {"lab-x6", false, {true, true, true, true}, 3, true, true, true, {{3, "8001", "8002", "8003"}}, 6},
    };
    const char* pagesEnv = std::getenv("TLV_REPORT_PAGES");
    const std::string folder = std::string(pagesEnv ? pagesEnv : (work.path + "pages")) + "/";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);

    struct Report {
        const Scenario* scenario;
        int kind;
        std::string protocol, base;
        size_t rowsU = 0, rowsP = 0, rowsI = 0;
        int appendix = 0;  // of a current report; 0 when the header lists none
        int presentSerials = 0, typesWithSerials = 0;
    };
    std::vector<Report> reports;
    std::vector<std::string> copies;
    int protocol = 50;
    for (const Scenario& sc : scenarios) {
        Sets sets(sc.type, sc.primary, sc.a, sc.b, sc.c, sc.times > 1 ? LaboratorySettings(work.path, sc.times) : "");
        sets.MeasureAll();
        SpoilParameter(*ParamsU4, 0, "U_C");
        FakeHost h;
        h.WorkingFolder = work.path;
        h.Protocol = std::to_string(++protocol);
        h.Header.Header.Equipment.SetCell(3, 1, LongSerial);
        int present = 0, types = 0, appendix = 0, k = 3;
        for (const Serials& s : sc.serials) {
            h.Header.SetSerials(s.row, s.a, s.b, s.c);
            present += (*s.a != 0) + (*s.b != 0) + (*s.c != 0);
            ++types;
            // The header grid's rows: ИПТ5 (type 5), ИПТ300 (type 2), ИПТ800 (3), ИПТ3000 (4).
            if (s.row == (sc.type == 5 ? 1 : sc.type)) appendix = k;
            ++k;
        }
        TReportInputs inputs = in;
        inputs.IsPrimaryPoverka = sc.primary;
        inputs.Stages = sc.stages;
        ReportRun(h, inputs);
        ASSERT_TRUE(h.Boxes.empty()) << sc.name << ": " << h.Boxes[0].text;
        std::vector<int> kinds;
        if (sc.stages.U) kinds.push_back(ReportKindU);
        if (sc.stages.ProvalPerenapr) kinds.push_back(ReportKindProvalPerenapr);
        if (sc.stages.I) kinds.push_back(ReportKindI);
        kinds.push_back(ReportKindHeader);
        ASSERT_EQ(h.Opened.size(), kinds.size()) << sc.name;
        for (size_t i = 0; i < kinds.size(); ++i) {
            Report r{&sc, kinds[i], h.Protocol, std::string(sc.name) + "-" + std::to_string(kinds[i])};
            r.rowsU = ParamsU3->Signals.size() + ParamsU4->Signals.size();
            r.rowsP = 2 * (ParamsProval->Signals.size() + ParamsPerenapr->Signals.size());
            r.rowsI = ParamsI->Signals.size() + ParamsPhUI->Signals.size();
            r.appendix = appendix;
            r.presentSerials = present;
            r.typesWithSerials = types;
            ExpectSoundRtf(ReadBytes(h.Opened[i]), r.base);
            copies.push_back(folder + r.base + ".rtf");
            std::filesystem::copy_file(h.Opened[i], copies.back());
            reports.push_back(r);
        }
    }
    WriteBytes(folder + HeadingRowProbeName + ".rtf", HeadingRowProbe());
    copies.push_back(folder + HeadingRowProbeName + ".rtf");
    ASSERT_TRUE(ConvertWithLibreOffice(copies, "pdf", folder, work.path + "lo"));
    ASSERT_EQ(RunProgram({"pdftotext", "-enc", "UTF-8", folder + HeadingRowProbeName + ".pdf",
                          folder + HeadingRowProbeName + ".txt"}),
              0);
    const bool repeatsHeadingRows = Count(ReadBytes(folder + HeadingRowProbeName + ".txt"), "HEADING") > 1;

    for (const Report& r : reports) {
        SCOPED_TRACE(r.base);
        const std::string pdf = folder + r.base + ".pdf";
        ASSERT_TRUE(std::filesystem::exists(pdf));
        EXPECT_EQ(RunProgram({"pdftoppm", "-png", "-r", "50", pdf, folder + r.base}), 0);
        ASSERT_EQ(RunProgram({"pdftotext", "-layout", "-enc", "UTF-8", pdf, folder + r.base + ".txt"}), 0);
        const std::string raw = ReadBytes(folder + r.base + ".txt");
        Pages pages;
        std::istringstream split(raw);
        std::string page;
        while (std::getline(split, page, '\f'))
            if (!Squeeze(page).empty() && Squeeze(page) != " ") {
                pages.page.push_back(Squeeze(page));
                pages.layout.push_back(page);
            }
        pages.all = Squeeze(raw);
        ASSERT_FALSE(pages.page.empty());
        const std::string& t = pages.all;
        const std::string& last = pages.page.back();
        auto has = [&](const std::string& what) { return t.find(what) != std::string::npos; };
        EXPECT_EQ(t.find('#'), std::string::npos);
        const std::string rtf = ReadBytes(folder + r.base + ".rtf");
        const bool appendix = r.kind != ReportKindHeader;
        // Every page after the first opens with a heading or a paragraph of the protocol's own, never
        // with a verdict line or with rows of a table torn from its caption; a table continued on a
        // new page opens it with its column headings where the reader repeats heading rows, and else
        // with the first row of a signal.
        static const std::regex signalRow("^ ?([0-9]+ (A |AB )?[-0-9]|(A|AB) [-0-9])");
        for (size_t n = 1; n < pages.page.size(); ++n) {
            const std::string& p = pages.page[n];
            const bool continued = appendix && (repeatsHeadingRows ? p.find("сигнала") < p.find("±")
                                                                   : std::regex_search(p, signalRow));
            EXPECT_TRUE(OpensAPage(p) || continued) << "page " << n + 1 << " opens with: " << p.substr(0, 120);
        }
        if (appendix) {
            // Every table's column-heading row is marked as one, to be repeated on every page.
            const size_t tables = r.kind == ReportKindU ? 3 : r.kind == ReportKindProvalPerenapr ? 4 : 2;
            EXPECT_EQ(Count(rtf, "\\trhdr"), tables);
            // Every signal's rows, the last ones too, belong to a table under that heading row, so a
            // reader that repeats heading rows opens every page of a table with them.
            EXPECT_EQ(LimitRowsWithoutHeading(rtf), 0u);
            // Page 1 holds the first table's heading row; no page holds only headings or titles: every
            // page has table rows, and none ends with a table's heading.
            EXPECT_NE(pages.page[0].find("сигнала"), std::string::npos);
            static const std::regex heading("^ ?[0-9]+\\. ");
            for (size_t n = 0; n < pages.page.size(); ++n) {
                EXPECT_NE(pages.page[n].find("±"), std::string::npos) << "page " << n + 1 << ": " << pages.page[n].substr(0, 200);
                EXPECT_FALSE(std::regex_search(Squeeze(LastLine(pages.layout[n])), heading))
                    << "page " << n + 1 << " ends with: " << LastLine(pages.layout[n]);
            }
        }
        // On every page's image each table reads whole: its outer rules run without a gap over its
        // rows, and every row of measured values shows its signal's number and permitted error.
        const std::string bbox = folder + r.base + ".bbox.html";
        ASSERT_EQ(RunProgram({"pdftotext", "-bbox", "-enc", "UTF-8", pdf, bbox}), 0);
        const auto words = PlacedWords(ReadBytes(bbox));
        const int dpi = 100;
        for (size_t n = 0; n < words.size(); ++n) {
            const std::string image = folder + r.base + "-gray-" + std::to_string(n + 1);
            ASSERT_EQ(RunProgram({"pdftoppm", "-gray", "-r", std::to_string(dpi), "-f", std::to_string(n + 1), "-l",
                                  std::to_string(n + 1), "-singlefile", pdf, image}),
                      0);
            const PageImage page = ReadGrayImage(image + ".pgm");
            ASSERT_GT(page.width, 0) << image;
            for (const std::string& gap : OuterRuleGaps(page, dpi / 25.4)) ADD_FAILURE() << "page " << n + 1 << ": " << gap;
            for (const std::string& rule : DoubleRules(page, dpi / 25.4)) ADD_FAILURE() << "page " << n + 1 << ": " << rule;
            if (appendix) {
                const std::vector<std::string> rows = RowsWithoutTheirSignal(words[n]);
                EXPECT_TRUE(rows.empty()) << "page " << n + 1 << ": " << rows.size()
                                          << " rows without their signal's number or permitted error, the first: "
                                          << rows.front();
            }
            std::filesystem::remove(image + ".pgm");
        }
        // No heading over nothing: nothing ends in ":" right before the conclusion.
        EXPECT_EQ(t.find(": Заключение"), std::string::npos);
        // Every number with a decimal comma.
        EXPECT_EQ(DecimalPoints(t), "");
        EXPECT_EQ(Count(t, "Поверитель"), 1u);
        EXPECT_NE(last.find("Поверитель"), std::string::npos);
        // The signatures share their page with the table (or, in the protocol, the last item) they close.
        if (r.kind == ReportKindHeader)
            EXPECT_NE(last.find(r.scenario->primary ? "4. Определение погрешности хода" : "3. Определение погрешности хода"),
                      std::string::npos);
        else
            EXPECT_NE(last.find("±"), std::string::npos);
        const std::string of = " к протоколу поверки № " + r.protocol + " от 15 декабря 2024 г.";
        switch (r.kind) {
        case ReportKindU:
            EXPECT_TRUE(has("Приложение 1" + of));
            EXPECT_TRUE(has("заводской № 4 "));
            EXPECT_EQ(Count(t, "в допускаемых пределах:"), 3u);
            EXPECT_TRUE(has("Погрешность измерения напряжения находится в допускаемых пределах: Нет"));
            EXPECT_TRUE(has("Погрешность измерения частоты находится в допускаемых пределах: Да"));
            EXPECT_NE(last.find("Погрешность измерения фазовых углов находится в допускаемых пределах: Да"),
                      std::string::npos);
            EXPECT_EQ(ItemNumbers(raw, false), Sequence(3));
            // The permitted error on each row of a signal: three in the voltage and the angle table, one
            // in the frequency table.
            EXPECT_EQ(Count(t, "±"), 7 * r.rowsU);
            break;
        case ReportKindProvalPerenapr:
            EXPECT_TRUE(has("Приложение 2" + of));
            EXPECT_TRUE(has("заводской № 4 "));
            EXPECT_EQ(Count(t, "в допускаемых пределах: Да"), 4u);
            EXPECT_NE(last.find("длительности перенапряжения находится в допускаемых пределах: Да"), std::string::npos);
            EXPECT_EQ(ItemNumbers(raw, false), Sequence(4));
            EXPECT_EQ(Count(t, "±"), 3 * r.rowsP);
            break;
        case ReportKindI: {
            if (r.appendix)
                EXPECT_TRUE(has("Приложение " + std::to_string(r.appendix) + of));
            else
                EXPECT_TRUE(has("Приложение" + of));
            EXPECT_TRUE(has("заводской № 4 "));
            const std::string type = TransducerTypeText(r.scenario->type);
            // The error caption's words stay whole in its cell.
            const bool relative = r.scenario->type >= 4;
            EXPECT_EQ(Count(t, "Относительные"), relative ? 1u : 0u);
            EXPECT_EQ(Count(t, "Относительны"), Count(t, "Относительные"));
            EXPECT_EQ(Count(t, "Абсолютные"), relative ? 0u : 1u);
            EXPECT_TRUE(has("Погрешность измерения тока с " + type + " находится в допускаемых пределах: Да"));
            EXPECT_NE(last.find("Погрешность измерения фазового угла находится в допускаемых пределах: Да"),
                      std::string::npos);
            EXPECT_EQ(Count(t, "в допускаемых пределах:"), 2u);
            EXPECT_EQ(ItemNumbers(raw, false), Sequence(2));
            // The permitted error on each of a signal's three phase rows, whichever phases the set has.
            EXPECT_EQ(Count(t, "±"), 3 * r.rowsI);
            for (auto [present, serial] : {std::pair{r.scenario->a, "1001"}, {r.scenario->b, "1002"},
                                          {r.scenario->c, "1003"}})
                EXPECT_EQ(has(serial), present) << serial;
            EXPECT_FALSE(has(" — ;"));
            break;
        }
        case ReportKindHeader: {
            const bool primary = r.scenario->primary;
            const TReportStages& st = r.scenario->stages;
            EXPECT_TRUE(has("ПРОТОКОЛ № " + r.protocol + " "));
            EXPECT_TRUE(has(primary ? "первичной поверки" : "периодической поверки"));
            EXPECT_TRUE(has("Заводской номер регистратора: 4 "));
            EXPECT_TRUE(has("регистратор ТЛ3.14К, заводской № 4, признан"));
            EXPECT_TRUE(has("соответствует требованию — Да."));
            EXPECT_NE(last.find("Заключение"), std::string::npos);
            const bool transducers = r.typesWithSerials > 0;
            const bool measurements = st.U || st.ProvalPerenapr || transducers;
            EXPECT_EQ(ItemNumbers(raw, false), Sequence((primary ? 4 : 3) + (measurements ? 1 : 0)));
            EXPECT_EQ(ItemNumbers(raw, true), primary ? Sequence(transducers ? 4 : 3, "2.") : Sequence(0));
            EXPECT_EQ(Count(t, "в приложении 1;"), st.U ? 1u : 0u);
            EXPECT_EQ(Count(t, "в приложении 2;"), st.ProvalPerenapr ? 1u : 0u);
            EXPECT_EQ(Count(t, "(результаты поверки — в приложении"), static_cast<size_t>(r.typesWithSerials));
            EXPECT_EQ(Count(t, "Заводские номера измерительных преобразователей тока"),
                      static_cast<size_t>(r.typesWithSerials));
            EXPECT_EQ(has("В комплект регистратора входят"), transducers);
            // The heading of the measurements' appendices exactly when one is listed.
            EXPECT_EQ(has("Определение основных погрешностей измерения:"), st.U || st.ProvalPerenapr || transducers);
            // A 16-digit serial reads as one number, in the equipment table and the insulation table.
            const bool fourSets = r.scenario->serials.size() == 4;
            EXPECT_EQ(Count(t, LongSerial), 1u + (fourSets ? 1u : 0u) + (fourSets && primary ? 1u : 0u));
            if (primary) {
                EXPECT_TRUE(has("Сопротивление изоляции соответствует норме: Да"));
                EXPECT_TRUE(has("Электрическая прочность изоляции соответствует требованиям: Да"));
                EXPECT_TRUE(has("Параметры входных цепей соответствуют норме: Да"));
                EXPECT_EQ(Count(t, "Изоляция измерительных преобразователей тока соответствует требованиям: Да"),
                          transducers ? 1u : 0u);
                // One insulation row pair per transducer that exists, nothing for a phase without one.
                EXPECT_EQ(Count(t, "без пробоя"), static_cast<size_t>(r.presentSerials));
                EXPECT_EQ(Count(t, "Комплект "), static_cast<size_t>(r.typesWithSerials));
            } else {
                EXPECT_FALSE(has("изоляции измерительн"));
                EXPECT_EQ(Count(t, "Комплект "), 0u);
            }
            break;
        }
        }
    }
}

// A laboratory's settings with a limit of each phase's own in every table where phases have one
// (the voltages and the angles between them, the dips and overvoltages, the currents and their
// angles): on LibreOffice's pages every phase row shows its own phase's limit. A current set
// without phase B shows, on the B rows, the limit of the signal's first phase, as before.
TEST_F(Reader, EachPhaseRowShowsItsOwnPhasesLimit) {
    SkipWithoutLibreOffice();
    if (!HaveProgram("pdftotext")) GTEST_SKIP() << "poppler-utils is not installed";
    // Set -> parameter stem -> the limits of phases A, B, C as the laboratory writes them.
    const std::map<std::string, std::map<std::string, std::array<const char*, 3>>> limits = {
        {"U4", {{"U", {"0.2", "0.1", "0.3"}}, {"Ph_UU_usr", {"0.1", "0.05", "0.3"}}}},
        {"U3", {{"U", {"0.2", "0.1", "0.3"}}, {"Ph_UU_usr", {"0.1", "0.05", "0.3"}}}},
        {"Proval", {{"Value", {"1", "2", "3"}}, {"Time", {"20", "30", "40"}}}},
        {"Perenapr", {{"Value", {"0.01", "0.02", "0.03"}}, {"Time", {"20", "30", "40"}}}},
        {"IPT300_I", {{"I", {"0.5", "0.6", "0.7"}}}},
        {"IPT300_Ph_UI", {{"Ph_UI_usr", {"1", "2", "3"}}}},
    };
    const std::string settings = work.path + "TLVerify-phase-limits.INI";
    std::filesystem::copy_file(OutDir() + "/TLVerify.INI", settings);
    {
        platform::IniFile ini(settings);
        for (const auto& [set, stems] : limits)
            for (long long k = 1; k <= ini.ReadInteger(set, "SignalCount", 0); ++k)
                for (const auto& [stem, abc] : stems)
                    for (int phase = 0; phase < 3; ++phase)
                        ini.WriteString(set + "_" + std::to_string(k), stem + "_" + "ABC"[phase] + "__prec", abc[phase]);
        ASSERT_TRUE(ini.UpdateFile());
    }
    // What each phase's rows may show, by the phase's name in the row; the sets of one report are
    // disjoint, so a row with another phase's limit is seen.
    using Allowed = std::map<std::string, std::set<std::string>>;
    const Allowed voltage = {{"A", {"±0,2"}}, {"B", {"±0,1"}}, {"C", {"±0,3"}},
                             {"AB", {"±0,1"}}, {"BC", {"±0,05"}}, {"CA", {"±0,3"}}};
    const Allowed dips = {{"A", {"±1", "±20", "±0,01"}}, {"B", {"±2", "±30", "±0,02"}}, {"C", {"±3", "±40", "±0,03"}}};
    const Allowed currents = {{"A", {"±0,5", "±1"}}, {"B", {"±0,6", "±2"}}, {"C", {"±0,7", "±3"}}};
    const Allowed currentsWithoutB = {{"A", {"±0,5", "±1"}}, {"B", {"±0,5", "±1"}}, {"C", {"±0,7", "±3"}}};
    struct Report {
        std::string path;
        const Allowed* allowed;
        size_t rowsPerPhase;
    };
    std::vector<Report> reports;
    const struct {
        bool b;
        TReportStages stages;
    } runs[] = {{true, {true, true, true, false}}, {false, {false, false, true, false}}};
    for (const auto& run : runs) {
        Sets sets(2, false, true, run.b, true, settings);
        sets.MeasureAll();
        FakeHost h;
        h.WorkingFolder = work.path;
        h.Protocol = run.b ? "41" : "42";
        TReportInputs inputs = in;
        inputs.Stages = run.stages;
        ReportRun(h, inputs);
        ASSERT_TRUE(h.Boxes.empty()) << h.Boxes[0].text;
        const size_t u = ParamsU3->Signals.size() + ParamsU4->Signals.size();
        const size_t p = 2 * (ParamsProval->Signals.size() + ParamsPerenapr->Signals.size());
        const size_t i = ParamsI->Signals.size() + ParamsPhUI->Signals.size();
        size_t n = 0;
        if (run.stages.U) reports.push_back({h.Opened.at(n++), &voltage, u});
        if (run.stages.ProvalPerenapr) reports.push_back({h.Opened.at(n++), &dips, p});
        reports.push_back({h.Opened.at(n++), run.b ? &currents : &currentsWithoutB, i});
    }
    const char* pagesEnv = std::getenv("TLV_REPORT_PAGES");
    const std::string pages = pagesEnv ? std::string(pagesEnv) + "/phase-limits/" : work.path + "pages/";
    std::filesystem::remove_all(pages);
    std::filesystem::create_directories(pages);
    std::vector<std::string> copies;
    for (size_t n = 0; n < reports.size(); ++n) {
        copies.push_back(pages + "limits-" + std::to_string(n) + ".rtf");
        std::filesystem::copy_file(reports[n].path, copies.back());
    }
    ASSERT_TRUE(ConvertWithLibreOffice(copies, "pdf", pages, work.path + "lo"));
    static const std::regex phaseName("A|B|C|AB|BC|CA"), limit("±.*");
    for (size_t n = 0; n < reports.size(); ++n) {
        SCOPED_TRACE(reports[n].path);
        const std::string base = pages + "limits-" + std::to_string(n);
        if (pagesEnv) EXPECT_EQ(RunProgram({"pdftoppm", "-png", "-r", "50", base + ".pdf", base}), 0);
        ASSERT_EQ(RunProgram({"pdftotext", "-bbox", "-enc", "UTF-8", base + ".pdf", base + ".html"}), 0);
        std::map<std::string, size_t> rows;
        for (const std::vector<PlacedWord>& words : PlacedWords(ReadBytes(base + ".html"))) {
            for (const std::vector<PlacedWord>& line : TextLines(words)) {
                std::vector<std::string> phases, limits;
                for (const PlacedWord& w : line) {
                    if (std::regex_match(w.text, phaseName)) phases.push_back(w.text);
                    if (std::regex_match(w.text, limit)) limits.push_back(w.text);
                }
                if (limits.empty() || phases.empty()) continue;
                ASSERT_EQ(phases.size(), 1u);
                ASSERT_EQ(limits.size(), 1u);
                ++rows[phases[0]];
                EXPECT_EQ(reports[n].allowed->at(phases[0]).count(limits[0]), 1u)
                    << "a row of phase " << phases[0] << " shows " << limits[0];
            }
        }
        for (const auto& [phase, allowed] : *reports[n].allowed) EXPECT_EQ(rows[phase], reports[n].rowsPerPhase) << phase;
    }
}

}  // namespace
