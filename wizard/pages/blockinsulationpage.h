#pragma once
// "Электрическое сопротивление и электрическая прочность изоляции измерительного блока": the
// results of the insulation and input-circuit checks of the measuring block.
#include "wizard/frame2.h"
#include "wizard/measurement/datfile.h"

class TComboBox;
class TStringGrid;

struct BlockInsulationData {
    GridSnapshot Resistance;     // StringGrid1
    GridSnapshot Strength;       // StringGrid2
    GridSnapshot InputCircuits;  // StringGrid3
};

class TFrame17 : public TFrame2 {
    Q_OBJECT
public:
    TFrame17(QWidget* parent, const std::string& name);

    TStringGrid* StringGrid1;  // insulation resistance: norms and measured values
    TStringGrid* StringGrid2;  // dielectric strength: pass or fail
    TStringGrid* StringGrid3;  // input circuits: norms and measured values
    TComboBox* ComboBox1;      // the pass/fail editor of StringGrid2, hidden until used

    void StringGrid1SetEditText(QObject* Sender, int ACol, int ARow, const std::string& Value);
    void StringGrid2DrawCell(int ACol, int ARow, bool selected);
    void StringGrid2DblClick(QObject* Sender);
    void StringGrid2KeyPress(QObject* Sender, char& Key);
    void ComboBox1Change(QObject* Sender);
    void ComboBox1Enter(QObject* Sender);
    void ComboBox1Exit(QObject* Sender);
    void ComboBox1KeyPress(QObject* Sender, char& Key);

    BlockInsulationData Snapshot() const;

    // Sections "IzolaciaBloka_Soprotivlenie", "IzolaciaBloka_Prochnost", "IzolaciaBloka_VhodnyeCepi".
    void LoadSettings(platform::IniFile& file, const std::string& section) override;
    void SaveSettings(platform::IniFile& file, const std::string& section) override;
};

extern const char* const PassText;  // "Соответствует"
extern const char* const FailText;  // "Не соответствует"

// The in-place pass/fail editing shared by both insulation pages: the combo and the grid it edits
// have one parent.
namespace verdict_editor {
// Places the combo over a verdict cell (column 3, below the title row).
void DrawCell(TComboBox* combo, TStringGrid* grid, int col, int row, bool selected);
// Shows the combo over the current cell and gives it the focus, when it fits inside the grid.
void DblClick(TComboBox* combo, TStringGrid* grid);
// The combo shows the current cell's verdict.
void Enter(TComboBox* combo, const TStringGrid* grid);
// The current cell takes the combo's verdict.
void Change(const TComboBox* combo, TStringGrid* grid);
// The verdict, the combo hidden, the focus back to the grid unless it went to another control.
void Exit(TComboBox* combo, TStringGrid* grid);
// Enter and Esc hide the combo and give the focus back to the grid.
void KeyPress(TComboBox* combo, TStringGrid* grid, char key);
// Widens the verdict column so that the combo placed over it shows its whole text.
void FitColumn(const TComboBox* combo, TStringGrid* grid);
}  // namespace verdict_editor

// A cell that is empty or a real number not below 0 (decimal comma or point).
bool InsulationValueAccepts(const std::string& text);
// Both read as numbers (decimal comma or point) and right >= left.
bool NotLessThan(const std::string& left, const std::string& right);
// Every measured cell that is filled meets the norm to its left, and at least one does.
bool GridMeetsMinimum(const GridSnapshot& grid);

void WriteBlockInsulation(const BlockInsulationData& page);
