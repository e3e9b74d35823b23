#pragma once
// Storing the contents of page controls in the settings file.
#include <string>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;
namespace platform {
class IniFile;
}

// The control's text = the key's string ("" when the key is missing).
void LoadControlText(platform::IniFile& file, const std::string& section, const std::string& key, QLineEdit* control);
void LoadControlText(platform::IniFile& file, const std::string& section, const std::string& key, QComboBox* control);
void LoadControlText(platform::IniFile& file, const std::string& section, const std::string& key, QPlainTextEdit* control);
void SaveControlText(platform::IniFile& file, const std::string& section, const std::string& key, const QLineEdit* control);
void SaveControlText(platform::IniFile& file, const std::string& section, const std::string& key, const QComboBox* control);
void SaveControlText(platform::IniFile& file, const std::string& section, const std::string& key, const QPlainTextEdit* control);

// A save writes a control (or grid cell) loaded from a key of the file only when the control shows
// something else than it did as it was loaded: a value nobody changed stays as the file holds it.
// A page that puts a loaded text into its own form takes that form as the loaded text.
void KeepAsLoaded(QLineEdit* control);

// The combo box's selected index = the key's integer; -1 (nothing selected) when the key is
// missing, not a number or outside the items.
void LoadComboIndex(platform::IniFile& file, const std::string& section, const std::string& key, QComboBox* combo);
// Writes the selected index (-1 when nothing is selected).
void SaveComboIndex(platform::IniFile& file, const std::string& section, const std::string& key, const QComboBox* combo);

// Every cell of the grid, fixed cells included, row by row, from section `section_name`,
// key "<row>_<column>", default "".
void LoadGrid(platform::IniFile& file, const std::string& section, const std::string& name, QTableWidget* grid);
// Every cell in the same order: a non-empty cell is written, an empty cell's key is deleted.
void SaveGrid(platform::IniFile& file, const std::string& section, const std::string& name, const QTableWidget* grid);

// The text of a grid cell ("" for a cell without an item) and its setter (a write that fires no
// change event).
std::string GridCell(const QTableWidget* grid, int row, int column);
void SetGridCell(QTableWidget* grid, int row, int column, const std::string& text);
