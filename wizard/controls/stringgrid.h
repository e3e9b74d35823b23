#pragma once
// A string grid in the manner of the class library: every cell, the fixed rows and columns
// included, is a data cell (the fixed ones drawn as titles, never edited); code writes to cells
// fire nothing; an editable grid reports every keystroke of its in-place editor through
// OnSetEditText (the handler may clear the cell, which clears the open editor as well); the
// editor takes one line only.
#include <QPointer>
#include <QTableWidget>
#include <functional>
#include <string>

#include "wizard/measurement/datfile.h"

#include <QLineEdit>

class TStringGrid : public QTableWidget {
    Q_OBJECT
public:
    TStringGrid(QWidget* parent, const char* name, int colCount, int rowCount, int fixedCols, int fixedRows,
                bool editable);

    int ColCount() const { return columnCount(); }
    int RowCount() const { return rowCount(); }
    int FixedCols() const { return fixedCols_; }
    int FixedRows() const { return fixedRows_; }
    bool Editable() const { return editable_; }

    std::string Cell(int col, int row) const;
    // A code write: no event; an editor open on the cell shows the new text too.
    void SetCell(int col, int row, const std::string& text);
    // A refused cell text: the cell is cleared and the message shown with the error icon.
    void RejectCell(int col, int row, const std::string& message);
    // The cells as plain data (for writers running off the GUI thread).
    GridSnapshot Snapshot() const;

    // The current cell (-1 when none).
    int Col() const { return currentColumn(); }
    int Row() const { return currentRow(); }
    // The cell's rectangle in the grid's own coordinates.
    QRect CellRect(int col, int row) const;
    int GridLineWidth() const { return 1; }

    void SetDefaultColWidth(int width);
    void SetColWidth(int col, int width);
    void SetDefaultRowHeight(int height);
    void SetFontPixelSize(int pixels);
    // Fixes the grid's size to show every cell without scrolling.
    void FitToCells();
    // Widens every column to its longest text (never below `minWidth`), then FitToCells.
    void FitColumnsToText(int minWidth);

    std::function<void(QObject* Sender, int ACol, int ARow, const std::string& Value)> OnSetEditText;
    std::function<void(QObject* Sender)> OnDblClick, OnEnter;
    std::function<void(QObject* Sender, char& Key)> OnKeyPress;

    // The open in-place editor (null when none); for tests and for the editor's keystrokes.
    QLineEdit* InplaceEditor() const { return editor_; }
    // Writes the text of an open in-place editor into its cell, as leaving the cell would; fires
    // nothing, and the editor stays open. Nothing when the view has closed its editor already.
    void CommitEditor();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    friend class TStringGridDelegate;
    void EditorOpened(QLineEdit* editor, int col, int row);
    void EditorEdited(int col, int row, const QString& text);
    QTableWidgetItem* ItemAt(int col, int row) const;

    int fixedCols_, fixedRows_;
    bool editable_;
    QPointer<QLineEdit> editor_;
    int editorCol_ = -1, editorRow_ = -1;
    bool inEditHandler_ = false;  // OnSetEditText is running
};
