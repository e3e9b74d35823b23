#include "wizard/report/controlserialize.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTableWidget>

#include "platform/inifile.h"
#include "platform/numbers.h"

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
std::string CellKey(int row, int column) { return std::to_string(row) + "_" + std::to_string(column); }
}  // namespace

void LoadControlText(platform::IniFile& file, const std::string& section, const std::string& key, QLineEdit* control) {
    control->setText(Q(file.ReadString(section, key, "")));
}
void LoadControlText(platform::IniFile& file, const std::string& section, const std::string& key, QComboBox* control) {
    QSignalBlocker b(control);
    if (control->isEditable())
        control->setEditText(Q(file.ReadString(section, key, "")));
    else
        control->setCurrentIndex(control->findText(Q(file.ReadString(section, key, ""))));
}
void LoadControlText(platform::IniFile& file, const std::string& section, const std::string& key, QPlainTextEdit* control) {
    control->setPlainText(Q(file.ReadString(section, key, "")));
}
void SaveControlText(platform::IniFile& file, const std::string& section, const std::string& key, const QLineEdit* control) {
    file.WriteString(section, key, S(control->text()));
}
void SaveControlText(platform::IniFile& file, const std::string& section, const std::string& key, const QComboBox* control) {
    file.WriteString(section, key, S(control->currentText()));
}
void SaveControlText(platform::IniFile& file, const std::string& section, const std::string& key, const QPlainTextEdit* control) {
    file.WriteString(section, key, S(control->toPlainText()));
}

void LoadComboIndex(platform::IniFile& file, const std::string& section, const std::string& key, QComboBox* combo) {
    auto v = platform::ParseInteger(file.ReadString(section, key, ""));
    long long index = v ? *v : -1;
    QSignalBlocker b(combo);
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? static_cast<int>(index) : -1);
}

void SaveComboIndex(platform::IniFile& file, const std::string& section, const std::string& key, const QComboBox* combo) {
    file.WriteInteger(section, key, combo->currentIndex());
}

std::string GridCell(const QTableWidget* grid, int row, int column) {
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? S(item->text()) : std::string();
}

void SetGridCell(QTableWidget* grid, int row, int column, const std::string& text) {
    QSignalBlocker b(grid);
    QTableWidgetItem* item = grid->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        grid->setItem(row, column, item);
    }
    item->setText(Q(text));
}

void LoadGrid(platform::IniFile& file, const std::string& section, const std::string& name, QTableWidget* grid) {
    std::string sec = section + "_" + name;
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c = 0; c < grid->columnCount(); ++c) SetGridCell(grid, r, c, file.ReadString(sec, CellKey(r, c), ""));
}

void SaveGrid(platform::IniFile& file, const std::string& section, const std::string& name, const QTableWidget* grid) {
    std::string sec = section + "_" + name;
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c = 0; c < grid->columnCount(); ++c) {
            std::string text = GridCell(grid, r, c);
            if (text.empty())
                file.DeleteKey(sec, CellKey(r, c));
            else
                file.WriteString(sec, CellKey(r, c), text);
        }
}
