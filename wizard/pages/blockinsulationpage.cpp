/*
 * Implements the measuring-block insulation page, which has three grids: resistance, dielectric
 * strength and input circuits. The first and third are typed in and checked with
 * InsulationValueAccepts. The strength grid can only be edited through one hidden combo box: the
 * verdict_editor functions place it over the current verdict cell, load the cell's text into it
 * and write the chosen verdict back. The grids are saved in and loaded from the IzolaciaBloka
 * section. WriteBlockInsulation serialises the cells of a snapshot together with one quality flag
 * per grid into a single dat record block.
 */
#include "wizard/pages/blockinsulationpage.h"

#include <QApplication>
#include <QPushButton>
#include <QBoxLayout>
#include <QLabel>

#include "platform/numbers.h"
#include "wizard/controls/cellcombo.h"
#include "wizard/controls/combobox.h"
#include "wizard/controls/stringgrid.h"
#include "wizard/report/controlserialize.h"

const char* const PassText = "Соответствует";
const char* const FailText = "Не соответствует";

namespace {
const char* const Section = "IzolaciaBloka";

// The defaults for font, column width and row height are set before FitToCells, which sizes the
// grid to those cells, so the fit must stay last.
TStringGrid* InsulationGrid(QWidget* parent, const char* name, int cols, int rows, int fixedCols, bool editable) {
    auto* g = new TStringGrid(parent, name, cols, rows, fixedCols, 1, editable);
    g->SetFontPixelSize(12);
    g->SetDefaultColWidth(128);
    g->SetDefaultRowHeight(24);
    g->FitToCells();
    return g;
}
}  // namespace

namespace verdict_editor {
// Any other cell is ignored, so the combo only ever moves over a verdict cell of a data row.
void DrawCell(TComboBox* combo, TStringGrid* grid, int col, int row, bool selected) {
    if (col == 3 && row > 0) PlaceOverCell(combo, grid, col, row, selected);
}
void DblClick(TComboBox* combo, TStringGrid* grid) {
    // Qt draws no cell on request: the current cell is placed as the class library drew it.
    DrawCell(combo, grid, grid->Col(), grid->Row(), true);
    // Placement happens before this guard. If the current cell is not a verdict cell, or the
    // placed combo would stick out of the grid (for example, a cell scrolled out of view), the
    // combo stays hidden.
    if (grid->Col() != 3 || grid->Row() < 1 || !LiesInsideGrid(combo, grid)) return;
    combo->show();
    combo->raise();
    combo->setFocus(Qt::OtherFocusReason);
}
void Enter(TComboBox* combo, const TStringGrid* grid) {
    // The items are {FailText, PassText}, so index 1 is a pass. Any other cell text, including an
    // empty cell, opens the combo on FailText.
    combo->SetItemIndex(grid->Cell(grid->Col(), grid->Row()) == PassText ? 1 : 0);
}
void Change(const TComboBox* combo, TStringGrid* grid) {
    // Whatever the combo shows, the cell only ever receives one of the two texts.
    grid->SetCell(grid->Col(), grid->Row(), combo->Text() == PassText ? PassText : FailText);
}
void Exit(TComboBox* combo, TStringGrid* grid) {
    // The verdict is written on exit too, so it is stored even if no change event fired.
    Change(combo, grid);
    combo->hide();
    // The focus goes back to the grid unless the technician moved it to another control (a click
    // into another cell takes what is typed next).
    const QWidget* focus = QApplication::focusWidget();
    if (!focus || focus == combo) grid->setFocus(Qt::OtherFocusReason);
}
void KeyPress(TComboBox* combo, TStringGrid* grid, char key) {
    // Only the carriage-return (13) and escape (27) codes act; every other key is left to the
    // combo.
    if (key != 13 && key != 27) return;
    // The grid takes the focus back first, which is the combo's exit; hiding a control that holds
    // the focus would hand it on to the next one.
    grid->setFocus(Qt::OtherFocusReason);
    combo->hide();
}
void FitColumn(const TComboBox* combo, TStringGrid* grid) {
    // The column is only ever widened, never narrowed, and FitToCells then resizes the grid to
    // match the wider column.
    const int width = combo->sizeHint().width() + grid->GridLineWidth();  // the cell lies inside its line
    if (grid->columnWidth(3) >= width) return;
    grid->SetColWidth(3, width);
    grid->FitToCells();
}
}  // namespace verdict_editor

TFrame17::TFrame17(QWidget* parent, const std::string& name) : TFrame2(parent, name) {
    SetTitle("Электрическое сопротивление и электрическая прочность изоляции измерительного блока");
    SetHelpText({"Внесите результаты проверки электрического сопротивления и электрической прочности изоляции и проверки "
                 "входных электрических цепей измерительного блока, выполненных до подключения регистратора к "
                 "компьютеру.",
                 "", "Результат испытания электрической прочности выберите двойным щелчком или клавишей Enter."});
    auto* v = new QVBoxLayout(Panel13);
    v->setContentsMargins(17, 4, 8, 8);
    v->addWidget(new QLabel(QStringLiteral("Измерение сопротивления изоляции измерительного блока"), Panel13));
    StringGrid1 = InsulationGrid(Panel13, "StringGrid1", 3, 3, 2, true);
    v->addWidget(StringGrid1);
    v->addWidget(new QLabel(QStringLiteral("Испытание электрической прочности изоляции измерительного блока"), Panel13));
    // Unlike the other two grids, this one is created non-editable, so its verdicts change only
    // through ComboBox1.
    StringGrid2 = InsulationGrid(Panel13, "StringGrid2", 4, 2, 3, false);
    v->addWidget(StringGrid2);
    v->addWidget(new QLabel(QStringLiteral("Проверка параметров входных электрических цепей измерительного блока"), Panel13));
    StringGrid3 = InsulationGrid(Panel13, "StringGrid3", 3, 4, 2, true);
    v->addWidget(StringGrid3);
    v->addStretch(1);
    for (auto* l : Panel13->findChildren<QLabel*>()) l->setWordWrap(true);

    // The item order must match Enter, which reads index 1 as a pass.
    ComboBox1 = new TComboBox(Panel13, "ComboBox1", TComboBox::DropDownList, {FailText, PassText});
    ComboBox1->hide();
    StringGrid1->OnSetEditText = [this](QObject* s, int c, int r, const std::string& t) { StringGrid1SetEditText(s, c, r, t); };
    // The input-circuit grid shares the validation handler; the handler finds the grid to reject
    // the cell in through the Sender argument.
    StringGrid3->OnSetEditText = StringGrid1->OnSetEditText;
    StringGrid2->OnDblClick = [this](QObject* s) { StringGrid2DblClick(s); };
    StringGrid2->OnKeyPress = [this](QObject* s, char& k) { StringGrid2KeyPress(s, k); };
    ComboBox1->OnChange = [this](QObject* s) { ComboBox1Change(s); };
    ComboBox1->OnEnter = [this](QObject* s) { ComboBox1Enter(s); };
    ComboBox1->OnExit = [this](QObject* s) { ComboBox1Exit(s); };
    ComboBox1->OnKeyPress = [this](QObject* s, char& k) { ComboBox1KeyPress(s, k); };
}

// Examples: "" and "0" pass, "1,5" and "1.5" both parse to 1.5 and pass, "-1" fails the sign test,
// and "abc" fails because it does not parse.
bool InsulationValueAccepts(const std::string& text) {
    if (text.empty()) return true;
    auto v = platform::ParseLfCommaOrPoint(text);
    return v && *v >= 0;
}

void TFrame17::StringGrid1SetEditText(QObject* Sender, int ACol, int ARow, const std::string& Value) {
    if (InsulationValueAccepts(Value)) return;
    // The grids send themselves.
    if (auto* g = dynamic_cast<TStringGrid*>(Sender)) g->RejectCell(ACol, ARow, "Требуется положительное число или пусто.");
}

void TFrame17::StringGrid2DrawCell(int ACol, int ARow, bool selected) {
    verdict_editor::DrawCell(ComboBox1, StringGrid2, ACol, ARow, selected);
}
void TFrame17::StringGrid2DblClick(QObject*) { verdict_editor::DblClick(ComboBox1, StringGrid2); }
void TFrame17::StringGrid2KeyPress(QObject* Sender, char& Key) {
    // Enter on the grid opens the editor the same way a double-click does; other keys do nothing
    // here.
    if (Key == 13) StringGrid2DblClick(Sender);
}
void TFrame17::ComboBox1Change(QObject*) { verdict_editor::Change(ComboBox1, StringGrid2); }
void TFrame17::ComboBox1Enter(QObject*) { verdict_editor::Enter(ComboBox1, StringGrid2); }
void TFrame17::ComboBox1Exit(QObject*) { verdict_editor::Exit(ComboBox1, StringGrid2); }
void TFrame17::ComboBox1KeyPress(QObject*, char& Key) { verdict_editor::KeyPress(ComboBox1, StringGrid2, Key); }

BlockInsulationData TFrame17::Snapshot() const {
    return {StringGrid1->Snapshot(), StringGrid2->Snapshot(), StringGrid3->Snapshot()};
}

void TFrame17::LoadSettings(platform::IniFile& file, const std::string&) {
    LoadGrid(file, Section, "Soprotivlenie", StringGrid1);
    LoadGrid(file, Section, "Prochnost", StringGrid2);
    LoadGrid(file, Section, "VhodnyeCepi", StringGrid3);
    // The titles come from the settings: every column shows its whole text.
    for (TStringGrid* g : {StringGrid1, StringGrid2, StringGrid3}) g->FitColumnsToText(128);
    // This runs after the text fit, so the verdict column ends up at least as wide as the combo.
    verdict_editor::FitColumn(ComboBox1, StringGrid2);
}

void TFrame17::SaveSettings(platform::IniFile& file, const std::string&) {
    SaveGrid(file, Section, "Soprotivlenie", StringGrid1);
    SaveGrid(file, Section, "Prochnost", StringGrid2);
    SaveGrid(file, Section, "VhodnyeCepi", StringGrid3);
}

bool NotLessThan(const std::string& left, const std::string& right) {
    // Norms and measured values may be written with a decimal comma or point.
    auto l = platform::ParseLfCommaOrPoint(left), r = platform::ParseLfCommaOrPoint(right);
    // Example: left "20" and right "25,5" give true, while an empty or unparsable side gives
    // false.
    return l && r && *r >= *l;
}

// Each data cell is compared with the cell to its left. Starting at column max(FixedCols, 1) keeps
// c-1 valid. With 3 columns and 2 fixed ones, only column 2 is checked against column 1: norm "20"
// with measured "25" passes, while measured "15" returns false at once. Empty cells are skipped,
// so a grid with nothing filled in returns false.
bool GridMeetsMinimum(const GridSnapshot& g) {
    bool passed = false;
    for (int r = g.FixedRows; r < g.RowCount; ++r)
        for (int c = std::max(g.FixedCols, 1); c < g.ColCount; ++c) {
            if (NotLessThan(g.Cell(c - 1, r), g.Cell(c, r)))
                passed = true;
            else if (!g.Cell(c, r).empty())
                return false;
        }
    return passed;
}

// Every key shares the prefix "IzolaciaBloka_", for example "IzolaciaBloka_Prochnost_IsQuality".
// The strength grid is judged by GridIsQuality rather than by norms. The whole block, starting
// with the "#IzolaciaBloka" line, goes out in one DatWrite call.
void WriteBlockInsulation(const BlockInsulationData& p) {
    const std::string prefix = std::string(Section) + "_";
    std::string out = std::string("#") + Section + "\r\n";
    out += DatGridCells(Section, "Soprotivlenie", p.Resistance);
    out += DatRecordBool(0, prefix, "Soprotivlenie_IsQuality", "", GridMeetsMinimum(p.Resistance));
    out += DatGridCells(Section, "Prochnost", p.Strength);
    out += DatRecordBool(0, prefix, "Prochnost_IsQuality", "", GridIsQuality(p.Strength));
    out += DatGridCells(Section, "VhodnyeCepi", p.InputCircuits);
    out += DatRecordBool(0, prefix, "VhodnyeCepi_IsQuality", "", GridMeetsMinimum(p.InputCircuits));
    DatWrite(out);
}
