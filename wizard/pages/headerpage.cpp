/*
 * Builds the report-header page inside a scroll area and moves its values between the controls,
 * the settings file and the report data. Exit handlers range-check the condition fields and the
 * clock error, and the transducer grid refuses non-positive serial numbers. Snapshot copies every
 * control into HeaderPageData, and the Write functions build report records from that copy alone.
 * Those records come from WriteReportHeader, WriteReportHeaderTail and WriteTransducerAppendix.
 * All of them number transducer rows through ForEachTransducerRow, so appendix numbers agree. The
 * clock helpers read a decimal point or comma and store a point.
 */
#include "wizard/pages/headerpage.h"

#include <QPushButton>
#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>

#include "platform/exception.h"
#include "platform/inifile.h"
#include "platform/numbers.h"
#include "wizard/controls/combobox.h"
#include "wizard/controls/edit.h"
#include "wizard/controls/stringgrid.h"
#include "wizard/measurement/numeric.h"
#include "wizard/report/controlserialize.h"

namespace {
// One name serves as the settings section, the report's "#ReportHeader" line and the key prefix.
const char* const Section = "ReportHeader";

// The text is read as UTF-8, so the Cyrillic literals below display correctly.
QLabel* Caption(QWidget* parent, const char* text, bool bold = false) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

// A block-0 or block-1 record of the section: key "ReportHeader_" + name.
std::string Record(int block, const std::string& name, const std::string& value) {
    return DatRecord(block, std::string(Section) + "_", name, "", value);
}

// Visits the transducer rows that hold a serial number, numbering them from 3 as the header's
// appendices.
template <typename F>
void ForEachTransducerRow(const GridSnapshot& g, F f) {
    // Numbering starts at 3. For example, if rows 1 and 3 hold serials and row 2 holds none, row 1
    // gets 3 and row 3 gets 4.
    int k = 3;
    // Row 0 and column 0 are left out, so a row with a type but no serial is neither visited nor
    // numbered.
    for (int r = 1; r < g.RowCount; ++r) {
        std::string joined;
        for (int c = 1; c < g.ColCount; ++c) joined += g.Cell(c, r);
        if (!joined.empty()) f(r, k++);
    }
}
}  // namespace

TFrame12::TFrame12(QWidget* parent, const std::string& name) : TFrame2(parent, name) {
    SetTitle("Редактирование заголовка отчёта");
    SetHelpText({"Заполните сведения о комплектах ИПТ, владельце регистратора, условиях и средствах поверки и "
                 "результаты предыдущих операций (внешний осмотр, опробование, погрешность хода часов).",
                 "", "Таблица ИПТ заполняется автоматически заводскими номерами, считанными при подключении; при повторном "
                     "подключении регистратора с другим комплектом ИПТ она дополняется по типам и может быть изменена.",
                 "", "Все изменения сохраняются при выходе.", "", "Заполнение этой страницы обязательно."});
    // widgetResizable lets the body stretch with the page and scroll only when it is taller than
    // the page.
    ScrollBox1 = new QScrollArea(Panel13);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setWidgetResizable(true);
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(ScrollBox1);
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(17, 4, 8, 8);

    v->addWidget(Caption(body, "Измерительные преобразователи тока", true));
    v->addWidget(Caption(body, "Заводские номера"));
    StringGrid2 = new TStringGrid(body, "StringGrid2", 4, 5, 1, 1, true);
    StringGrid2->SetDefaultColWidth(110);
    StringGrid2->SetDefaultRowHeight(24);
    StringGrid2->FitToCells();
    // Every edited cell passes through StringGrid2SetEditText, which may refuse it.
    StringGrid2->OnSetEditText = [this](QObject* s, int c, int r, const std::string& t) { StringGrid2SetEditText(s, c, r, t); };
    v->addWidget(StringGrid2);

    v->addSpacing(8);
    auto* owner = new QHBoxLayout;
    owner->addWidget(Caption(body, "Регистратор принадлежит"));
    Edit14 = new TEdit(body, "Edit14");
    owner->addWidget(Edit14, 1);
    v->addLayout(owner);

    v->addSpacing(8);
    v->addWidget(Caption(body, "Средства поверки", true));
    StringGrid1 = new TStringGrid(body, "StringGrid1", 4, 11, 1, 1, true);
    StringGrid1->SetDefaultRowHeight(22);
    const int widths[4] = {32, 418, 121, 112};
    for (int c = 0; c < 4; ++c) StringGrid1->SetColWidth(c, widths[c]);
    StringGrid1->FitToCells();
    v->addWidget(StringGrid1);

    v->addSpacing(8);
    v->addWidget(Caption(body, "Условия поверки", true));
    auto* cond = new QGridLayout;
    Edit2 = new TEdit(body, "Edit2");
    Edit3 = new TEdit(body, "Edit3");
    Edit4 = new TEdit(body, "Edit4");
    cond->addWidget(Caption(body, "Температура окр.среды(С)"), 0, 0);
    cond->addWidget(Edit2, 0, 1);
    cond->addWidget(Caption(body, "Атмосферное давление(кПа)"), 1, 0);
    cond->addWidget(Edit3, 1, 1);
    cond->addWidget(Caption(body, "Влажность(%)"), 2, 0);
    cond->addWidget(Edit4, 2, 1);
    cond->setColumnStretch(2, 1);
    for (TEdit* e : {Edit2, Edit3, Edit4}) e->setFixedWidth(80);
    v->addLayout(cond);
    // The range checks run when focus leaves a field, not on each keystroke.
    Edit2->OnExit = [this](QObject* s) { Edit2Exit(s); };
    Edit3->OnExit = [this](QObject* s) { Edit3Exit(s); };
    Edit4->OnExit = [this](QObject* s) { Edit4Exit(s); };

    v->addSpacing(8);
    auto* checks = new QGridLayout;
    ComboBox1 = new TComboBox(body, "ComboBox1", TComboBox::DropDownList, {"Да", "Нет"});
    ComboBox4 = new TComboBox(body, "ComboBox4", TComboBox::DropDownList, {"Да", "Нет"});
    checks->addWidget(Caption(body, "Внешний осмотр"), 0, 0);
    checks->addWidget(ComboBox1, 0, 1);
    checks->addWidget(Caption(body, "соответствует требованиям ТУ"), 0, 2);
    checks->addWidget(Caption(body, "Опробование"), 1, 0);
    checks->addWidget(ComboBox4, 1, 1);
    checks->addWidget(Caption(body, "соответствует требованиям ТУ"), 1, 2);
    checks->setColumnStretch(3, 1);
    v->addLayout(checks);

    v->addSpacing(8);
    auto* clockText = Caption(body, "Определение  погрешности  хода  встроенных  часов  регистратора:   требование   не   более");
    clockText->setWordWrap(true);
    v->addWidget(clockText);
    auto* clock = new QHBoxLayout;
    // Edit7 is built with the extra true argument; LoadSettings fills it from the stored nominal,
    // and it has no exit check.
    Edit7 = new TEdit(body, "Edit7", true);
    Edit5 = new TEdit(body, "Edit5");
    Edit7->setFixedWidth(70);
    Edit5->setFixedWidth(70);
    clock->addWidget(Caption(body, "+-"));
    clock->addWidget(Edit7);
    clock->addWidget(Caption(body, "с/сутки, факт."));
    clock->addWidget(Edit5);
    clock->addWidget(Caption(body, "с/сутки"));
    clock->addStretch(1);
    v->addLayout(clock);
    // Only the measured error gets an exit check; Edit7 is not checked here.
    Edit5->OnExit = [this](QObject* s) { Edit5Exit(s); };
    v->addStretch(1);

    ScrollBox1->setWidget(body);
    auto* l = new QVBoxLayout(Panel13);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(ScrollBox1);
}

// Empty text is accepted so a condition can be left blank. For 15..25, "20" passes, while "30" and
// "abc" fail.
bool RangeAccepts(const std::string& text, long long minimum, long long maximum) {
    if (text.empty()) return true;
    auto v = platform::ParseDecimalInteger(text);
    return v && *v >= minimum && *v <= maximum;
}

void RangeCheck(TEdit* edit, long long minimum, long long maximum, const std::string& message) {
    // Only a refused text triggers Reject; an accepted one is left exactly as typed.
    if (!RangeAccepts(edit->Text(), minimum, maximum)) edit->Reject(message);
}

// "" and "7" pass; "0", "-3" and non-numbers fail.
bool TransducerSerialAccepts(const std::string& text) {
    if (text.empty()) return true;
    auto v = platform::ParseDecimalInteger(text);
    return v && *v > 0;
}

// 15..25 is the 20 plus or minus 5 degrees that the message asks for.
void TFrame12::Edit2Exit(QObject*) { RangeCheck(Edit2, 15, 25, "Требуется температура окружающего воздуха 20(+-5)'С или пусто."); }
void TFrame12::Edit3Exit(QObject*) { RangeCheck(Edit3, 84, 106, "Требуется атмосферное давление 84-106 кПа или пусто."); }
void TFrame12::Edit4Exit(QObject*) { RangeCheck(Edit4, 30, 80, "Требуется относительная влажность 30-80% или пусто."); }

// Empty stays empty. A number is rewritten with a point, for example "1,5" becomes "1.5". Anything
// else is refused.
void TFrame12::Edit5Exit(QObject*) {
    const std::string t = Edit5->Text();
    if (t.empty()) return;
    if (auto rewritten = ClockErrorText(t))
        Edit5->SetText(*rewritten);
    else
        Edit5->Reject("Требуется число секунд или пусто.");
}

// Accepted text stays in the cell; a refused value is handed to RejectCell with the message.
void TFrame12::StringGrid2SetEditText(QObject*, int ACol, int ARow, const std::string& Value) {
    if (TransducerSerialAccepts(Value)) return;
    StringGrid2->RejectCell(ACol, ARow, "Требуется целое положительное число или пусто.");
}

namespace {
// The text in the stored clock-number syntax: as it stands when it reads, its one decimal comma
// made a point when that reads; nothing when it is no number.
std::optional<std::string> ClockNumberSyntax(const std::string& text) { return platform::PointSyntax(text); }

// A clock field's number in that syntax (a decimal point or comma).
std::optional<double> ClockNumber(const std::string& text) { return platform::ParseLfCommaOrPoint(text); }
}  // namespace

std::string ClockErrorLimit(const std::string& nominal, bool primary) {
    if (!primary) return ClockNumberSyntax(nominal).value_or(nominal);
    const auto value = ClockNumber(nominal);
    if (!value) throw Exception("'" + nominal + "' is not a valid floating point value");
    // The production factor is the single-precision 0.8.
    return platform::FormatGeneral(RoundToFactor(*value * static_cast<double>(0.8f), 1000), '.');
}

// Parses with a point or a comma and formats with a point, so "-2,0" comes back in point syntax.
std::optional<std::string> ClockErrorText(const std::string& text) {
    const auto v = ClockNumber(text);
    if (!v) return std::nullopt;
    return platform::FormatGeneral(*v, '.');
}

// Signs are ignored: a fact of "-3" against a limit of "4" passes. An empty or non-numeric fact or
// limit fails.
bool ClockIsQuality(const std::string& fact, const std::string& limit) {
    auto f = ClockNumber(fact), l = ClockNumber(limit);
    return f && l && AbsValue(*f) <= AbsValue(*l);
}

// Non-numbers, including an empty field, pass through unchanged instead of failing the report.
std::string ClockReportText(const std::string& text) {
    const auto v = ClockNumber(text);
    return v ? FormatRegional(*v) : text;
}

// Copies everything, so the report writers never touch widgets; it must run on the GUI thread.
HeaderPageData TFrame12::Snapshot() const {
    HeaderPageData d;
    d.Transducers = StringGrid2->Snapshot();
    d.Owner = Edit14->Text();
    d.Equipment = StringGrid1->Snapshot();
    d.Temperature = Edit2->Text();
    d.Pressure = Edit3->Text();
    d.Humidity = Edit4->Text();
    d.VisualInspection = ComboBox1->Text();
    d.FunctionalTest = ComboBox4->Text();
    d.ClockLimit = Edit7->Text();
    d.ClockFact = Edit5->Text();
    return d;
}

// Each key matches the one SaveSettings and the report writers use, so the stored page and the
// report data line up.
void TFrame12::LoadSettings(platform::IniFile& file, const std::string&) {
    LoadGrid(file, Section, "TransducerType", StringGrid2);
    LoadControlText(file, Section, "Prinadlejit", Edit14);
    LoadGrid(file, Section, "SredstvoPoverki", StringGrid1);
    LoadControlText(file, Section, "Temperatura", Edit2);
    LoadControlText(file, Section, "Davlenie", Edit3);
    LoadControlText(file, Section, "Vlajnost", Edit4);
    LoadComboIndex(file, Section, "VytshnijOsmotr", ComboBox1);
    LoadComboIndex(file, Section, "Oprobovanie", ComboBox4);
    // The nominal is kept as stored, defaults to "", and is shown in Edit7 without parsing.
    PogreshnostChasovNominal = file.ReadString(Section, "PogreshnostChasov_nominal", "");
    Edit7->SetText(PogreshnostChasovNominal);
    LoadControlText(file, Section, "PogreshnostChasov_facts", Edit5);
}

// The nominal is only read here and never written, so Edit7's text does not reach the file.
void TFrame12::SaveSettings(platform::IniFile& file, const std::string&) {
    SaveGrid(file, Section, "TransducerType", StringGrid2);
    SaveControlText(file, Section, "Prinadlejit", Edit14);
    SaveGrid(file, Section, "SredstvoPoverki", StringGrid1);
    SaveControlText(file, Section, "Temperatura", Edit2);
    SaveControlText(file, Section, "Davlenie", Edit3);
    SaveControlText(file, Section, "Vlajnost", Edit4);
    SaveComboIndex(file, Section, "VytshnijOsmotr", ComboBox1);
    SaveComboIndex(file, Section, "Oprobovanie", ComboBox4);
    SaveControlText(file, Section, "PogreshnostChasov_facts", Edit5);
}

// For each numbered row this writes the type from column 0, the appendix number and a blank line;
// with no rows it returns "", which callers test.
std::string WriteReportHeaderTransducers(const GridSnapshot& g) {
    std::string out;
    // These two keys join the section and the name without the separator.
    ForEachTransducerRow(g, [&](int r, int k) {
        out += DatRecord(1, Section, "IPTComplect", "", g.Cell(0, r));
        out += DatRecord(1, Section, "PrilojenieNumber", "", std::to_string(k));
        out += "\r\n";
    });
    return out;
}

void WriteReportHeader(const HeaderPageData& p, const std::string& serial) {
    // Each DatWrite call starts with its own section line.
    std::string out = std::string("#") + Section + "\r\n";
    const std::string transducers = WriteReportHeaderTransducers(p.Transducers);
    // The IsIPT flag and its delimiter are written only when at least one transducer row holds a
    // serial.
    if (!transducers.empty()) out += Record(1, "IsIPT", "\r\n") + Record(0, "Delimiter", "");
    out += transducers;
    out += Record(0, "SerialNumber", serial);
    // The grids are written in full, including rows without serials, unlike the numbered
    // transducer records.
    out += DatGridRows(Section, "TransducerType", p.Transducers);
    out += DatControlRecord(Section, "Prinadlejit", p.Owner);
    out += DatGridRows(Section, "SredstvoPoverki", p.Equipment);
    out += DatControlRecord(Section, "Temperatura", p.Temperature);
    out += DatControlRecord(Section, "Davlenie", p.Pressure);
    out += DatControlRecord(Section, "Vlajnost", p.Humidity);
    out += DatControlRecord(Section, "VytshnijOsmotr", p.VisualInspection);
    DatWrite(out);
}

void WriteReportHeaderTail(const HeaderPageData& p, bool voltageStage, bool dipsStage, const std::string& serial) {
    // The functional test and clock records go out in one write, with the clock numbers in the
    // report's separator.
    DatWrite(std::string("#") + Section + "\r\n" + DatControlRecord(Section, "Oprobovanie", p.FunctionalTest) +
             DatControlRecord(Section, "PogreshnostChasov_nominal", ClockReportText(p.ClockLimit)) +
             DatControlRecord(Section, "PogreshnostChasov_facts", ClockReportText(p.ClockFact)));
    // The verdict is computed from the raw field texts, which may hold a point or a comma, not
    // from the report-formatted ones.
    const bool quality = ClockIsQuality(p.ClockFact, p.ClockLimit);
    // This second write has no section line of its own and follows the first.
    std::string out = DatRecordBool(0, std::string(Section) + "_", "PogreshnostChasov_IsQuality", "", quality);
    const std::string transducers = WriteReportHeaderTransducers(p.Transducers);
    // The heading over the appendices of the measurements is a row of its own block, written when
    // the header lists any of them; a template without that block skips the row.
    if (voltageStage || dipsStage || !transducers.empty()) out += Record(4, "IsPogreshnostIzmerenia", "\r\n");
    // Each optional row is followed by its delimiter whether or not the row is written, so the
    // rows after it always fill their own part of the template.
    if (voltageStage) out += Record(1, "IsU", "\r\n");
    out += Record(0, "Delimiter", "");
    if (dipsStage) out += Record(1, "IsProvalPerenapr", "\r\n");
    out += Record(0, "Delimiter", "");
    // The transducer records are repeated here after the measurement flags, with the same
    // numbering as in WriteReportHeader.
    out += transducers;
    out += Record(0, "SerialNumber", serial);
    DatWrite(out);
}

// Numbering starts at 3, so 0 can only mean no match. For example, a type whose row is the second
// counted row gets 4.
int TransducerAppendixNumber(const HeaderPageData& p, const std::string& type) {
    int number = 0;
    ForEachTransducerRow(p.Transducers, [&](int r, int k) {
        // The first matching row wins; later rows of the same type do not change the number.
        if (!number && p.Transducers.Cell(0, r) == type) number = k;
    });
    return number;
}

void WriteTransducerAppendix(const HeaderPageData& p, const std::string& type) {
    // The appendix number is the one the header gives this transducer row.
    if (int number = TransducerAppendixNumber(p, type))
        DatWrite(DatRecord(0, "", "IPT_PrilojenieNumber", "", std::to_string(number)));
}
