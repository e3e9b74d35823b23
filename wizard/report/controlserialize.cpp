/*
 * Loads page controls and grids from the settings file and saves them back. On each load it
 * records what the control showed and which section and key that came from. A save compares what
 * the control shows now with the recorded value and skips the write when both the value and the
 * key match, so a load followed by a save leaves untouched keys as the file holds them. Combo
 * boxes and grid cells are filled with change signals blocked.
 */
#include "wizard/report/controlserialize.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVariant>

#include "platform/inifile.h"
#include "platform/numbers.h"

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
// Row 2, column 5 gives the key "2_5".
std::string CellKey(int row, int column) { return std::to_string(row) + "_" + std::to_string(column); }

// What a control showed as its key left it, when the file had the key. A save writes the control
// only when it shows something else now: a value nobody changed stays in the file as it is, not
// cut to the control's maximum length, without its control characters or in the control's form.
const char* const LoadedProperty = "tlvLoadedValue";
const char* const LoadedKeyProperty = "tlvLoadedKey";  // the section and key it came from
constexpr int LoadedRole = Qt::UserRole + 0x4C;         // a grid cell's (the grid keeps the section)

QString KeyName(const std::string& section, const std::string& key) { return Q(section + "\n" + key); }

void RememberLoaded(QObject* control, const platform::IniFile& file, const std::string& section, const std::string& key,
                    const QVariant& shown) {
    // A missing key stores an invalid QVariant, so Unchanged is false and the next save writes the
    // key even if the control still shows "". The key name is recorded either way, replacing the
    // one from any earlier load.
    control->setProperty(LoadedProperty, file.ValueExists(section, key) ? shown : QVariant());
    control->setProperty(LoadedKeyProperty, KeyName(section, key));
}
bool Unchanged(const QObject* control, const std::string& section, const std::string& key, const QVariant& shown) {
    const QVariant loaded = control->property(LoadedProperty);
    // A skip needs all three: a recorded value, equality with what is shown now (an int index for
    // combo indices, text otherwise), and the same section and key. Saving the control under a
    // different key therefore always writes.
    return loaded.isValid() && loaded == shown && control->property(LoadedKeyProperty).toString() == KeyName(section, key);
}
}  // namespace

void LoadControlText(platform::IniFile& file, const std::string& section, const std::string& key, QLineEdit* control) {
    control->setText(Q(file.ReadString(section, key, "")));
    RememberLoaded(control, file, section, key, control->text());
}
void LoadControlText(platform::IniFile& file, const std::string& section, const std::string& key, QComboBox* control) {
    // For a non-editable combo, findText gives -1 when the file's string is not an item, which
    // clears the selection. The recorded value is then currentText, which differs from the file,
    // so a later save writes.
    QSignalBlocker b(control);
    if (control->isEditable())
        control->setEditText(Q(file.ReadString(section, key, "")));
    else
        control->setCurrentIndex(control->findText(Q(file.ReadString(section, key, ""))));
    RememberLoaded(control, file, section, key, control->currentText());
}
void LoadControlText(platform::IniFile& file, const std::string& section, const std::string& key, QPlainTextEdit* control) {
    control->setPlainText(Q(file.ReadString(section, key, "")));
    RememberLoaded(control, file, section, key, control->toPlainText());
}
void SaveControlText(platform::IniFile& file, const std::string& section, const std::string& key, const QLineEdit* control) {
    if (!Unchanged(control, section, key, control->text())) file.WriteString(section, key, S(control->text()));
}
void SaveControlText(platform::IniFile& file, const std::string& section, const std::string& key, const QComboBox* control) {
    if (!Unchanged(control, section, key, control->currentText())) file.WriteString(section, key, S(control->currentText()));
}
void SaveControlText(platform::IniFile& file, const std::string& section, const std::string& key, const QPlainTextEdit* control) {
    if (!Unchanged(control, section, key, control->toPlainText())) file.WriteString(section, key, S(control->toPlainText()));
}

void LoadComboIndex(platform::IniFile& file, const std::string& section, const std::string& key, QComboBox* combo) {
    auto v = platform::ParseInteger(file.ReadString(section, key, ""));
    // With 5 items, "2" selects index 2, while "7" or "abc" gives -1 and nothing is selected. The
    // recorded value is the resulting index, not the file's text.
    long long index = v ? *v : -1;
    QSignalBlocker b(combo);
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? static_cast<int>(index) : -1);
    RememberLoaded(combo, file, section, key, combo->currentIndex());
}

void SaveComboIndex(platform::IniFile& file, const std::string& section, const std::string& key, const QComboBox* combo) {
    if (!Unchanged(combo, section, key, combo->currentIndex())) file.WriteInteger(section, key, combo->currentIndex());
}

std::string GridCell(const QTableWidget* grid, int row, int column) {
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? S(item->text()) : std::string();
}

void KeepAsLoaded(QLineEdit* control) {
    // Only a control that has a recorded value is updated, so a control whose key was missing
    // keeps being written on every save.
    if (control->property(LoadedProperty).isValid()) control->setProperty(LoadedProperty, control->text());
}

void SetGridCell(QTableWidget* grid, int row, int column, const std::string& text) {
    QSignalBlocker b(grid);
    QTableWidgetItem* item = grid->item(row, column);
    // A cell without an item gets a new one, handed to the grid by setItem.
    if (!item) {
        item = new QTableWidgetItem;
        grid->setItem(row, column, item);
    }
    item->setText(Q(text));
}

void LoadGrid(platform::IniFile& file, const std::string& section, const std::string& name, QTableWidget* grid) {
    std::string sec = section + "_" + name;
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c = 0; c < grid->columnCount(); ++c) {
            SetGridCell(grid, r, c, file.ReadString(sec, CellKey(r, c), ""));
            // The item cannot be null here, because SetGridCell has just ensured that one exists.
            QTableWidgetItem* item = grid->item(r, c);
            item->setData(LoadedRole, file.ValueExists(sec, CellKey(r, c)) ? QVariant(item->text()) : QVariant());
        }
    // The grid records only the section, while each cell keeps its own loaded text under
    // LoadedRole.
    grid->setProperty(LoadedKeyProperty, Q(sec));
}

void SaveGrid(platform::IniFile& file, const std::string& section, const std::string& name, const QTableWidget* grid) {
    std::string sec = section + "_" + name;
    // If the grid was never loaded, or was loaded from another section, loadedHere is false and
    // every cell is written or deleted.
    const bool loadedHere = grid->property(LoadedKeyProperty).toString() == Q(sec);
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c = 0; c < grid->columnCount(); ++c) {
            const QTableWidgetItem* item = grid->item(r, c);
            const QVariant loaded = item ? item->data(LoadedRole) : QVariant();
            // A valid loaded value implies the item exists, so item->text() is reached only with
            // an item.
            if (loadedHere && loaded.isValid() && loaded.toString() == item->text()) continue;
            std::string text = GridCell(grid, r, c);
            // Emptying a cell after a load removes its key instead of storing "", so the next load
            // reads the default "" just the same.
            if (text.empty())
                file.DeleteKey(sec, CellKey(r, c));
            else
                file.WriteString(sec, CellKey(r, c), text);
        }
}
