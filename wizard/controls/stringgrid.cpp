/*
 * Implements the string grid on QTableWidget. The constructor gives every cell an item, makes the
 * fixed rows and columns untouchable titles, and installs a delegate whose line-edit editors
 * report their opening (EditorOpened) and each user keystroke (EditorEdited) back to the grid. The
 * grid remembers the open editor and its cell, copies typed text into the cell before calling
 * OnSetEditText, and SetCell writes into that editor too. inEditHandler_ is shared with the
 * delegate, which keeps the editor open while a handler runs. The sizing helpers set widths and
 * heights, and FitToCells then fixes the widget to their sum.
 */
#include "wizard/controls/stringgrid.h"

#include <QHeaderView>
#include <algorithm>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

#include "platform/qt/guithread.h"
#include "platform/qt/messagebox.h"
#include "wizard/controls/combobox.h"
#include "wizard/controls/edit.h"

class TStringGridDelegate : public QStyledItemDelegate {
public:
    // Parented to the grid, so Qt deletes it with the grid; grid_ is the same object kept with its
    // own type for the private calls.
    explicit TStringGridDelegate(TStringGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
        auto* e = new QLineEdit(parent);
        e->setFrame(false);
        KeepFirstLine(e);
        const int col = index.column(), row = index.row();
        // Only textEdited, which Qt emits for user edits and not for setText, is forwarded, so
        // SetCell writing into this editor never triggers OnSetEditText; the cell is fixed when
        // the editor is made.
        QObject::connect(e, &QLineEdit::textEdited, e, [g = grid_, col, row](const QString& t) { g->EditorEdited(col, row, t); });
        // The grid stores this editor as editor_, which SetCell and CommitEditor use to reach it.
        grid_->EditorOpened(e, col, row);
        return e;
    }
    // The keystroke handler's message box takes the focus from the editor; closing the editor then
    // would delete it inside its own key press. It stays open, and gets the focus back.
    bool eventFilter(QObject* object, QEvent* event) override {
        // Returning false skips only the base class's commit-and-close on focus loss; every other
        // event still goes through the base filter.
        if (event->type() == QEvent::FocusOut && grid_->inEditHandler_) return false;
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    TStringGrid* grid_;
};

// Arguments run column before row, as in every method here, while QTableWidget takes rows first,
// hence the swapped order passed to the base and used in ItemAt.
TStringGrid::TStringGrid(QWidget* parent, const char* name, int colCount, int rowCount, int fixedCols, int fixedRows,
                         bool editable)
    : QTableWidget(rowCount, colCount, parent), fixedCols_(fixedCols), fixedRows_(fixedRows), editable_(editable) {
    setObjectName(QString::fromUtf8(name));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // One cell at a time can be selected.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setItemDelegate(new TStringGridDelegate(this));
    // A read-only grid never opens an editor; an editable one opens on double click, the platform
    // edit key or any typed key.
    setEditTriggers(editable ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                   QAbstractItemView::AnyKeyPressed
                             : QAbstractItemView::NoEditTriggers);
    // The blocker lasts to the end of the constructor, so filling the items and setting the
    // current cell emit nothing.
    QSignalBlocker b(this);
    const QBrush title = palette().brush(QPalette::Button);
    for (int r = 0; r < rowCount; ++r)
        for (int c = 0; c < colCount; ++c) {
            auto* item = new QTableWidgetItem;
            // A cell in any fixed row or fixed column is a title: with 1 fixed row and 1 fixed
            // column, (col 0, row 2) and (col 3, row 0) are titles and (1, 1) is the first data
            // cell. Titles are enabled but neither selectable nor editable.
            if (r < fixedRows || c < fixedCols) {
                item->setFlags(Qt::ItemIsEnabled);
                item->setBackground(title);
            } else {
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | (editable ? Qt::ItemIsEditable : Qt::NoItemFlags));
            }
            setItem(r, c, item);
        }
    // The first data cell becomes current, unless the fixed rows or columns take the whole grid
    // (for example 2 rows, both fixed), when no cell is made current.
    if (fixedRows < rowCount && fixedCols < colCount) setCurrentCell(fixedRows, fixedCols);
}

// Null for a cell outside the grid.
QTableWidgetItem* TStringGrid::ItemAt(int col, int row) const { return item(row, col); }

std::string TStringGrid::Cell(int col, int row) const {
    const QTableWidgetItem* i = ItemAt(col, row);
    return i ? i->text().toStdString() : std::string();
}

void TStringGrid::SetCell(int col, int row, const std::string& text) {
    QTableWidgetItem* i = ItemAt(col, row);
    // A write outside the grid is ignored.
    if (!i) return;
    QSignalBlocker b(this);
    // Only the first line is kept, as the editor would keep it: "a\nb" is stored as "a".
    const QString t = QString::fromStdString(FirstLine(text));
    i->setText(t);
    // An editor open on this very cell gets the same text with its signals blocked, so a handler
    // that clears the cell also clears what is being typed; editor_ is a QPointer and reads null
    // once Qt has deleted the editor.
    if (editor_ && editorCol_ == col && editorRow_ == row) {
        QSignalBlocker eb(editor_.data());
        editor_->setText(t);
    }
}

void TStringGrid::RejectCell(int col, int row, const std::string& message) {
    // The cell and any editor on it are emptied before the modal box shows, so the refused text is
    // gone while the message is up.
    SetCell(col, row, "");
    platform_qt::MessageBox(message, platform_qt::MB_OK | platform_qt::MB_ICONERROR);
}

GridSnapshot TStringGrid::Snapshot() const {
    // The fixed title cells are copied too, with the same sizes, so the snapshot indexes exactly
    // as the grid does.
    GridSnapshot s(ColCount(), RowCount(), fixedCols_, fixedRows_);
    for (int r = 0; r < RowCount(); ++r)
        for (int c = 0; c < ColCount(); ++c) s.SetCell(c, r, Cell(c, r));
    return s;
}

QRect TStringGrid::CellRect(int col, int row) const {
    const QTableWidgetItem* i = ItemAt(col, row);
    if (!i) return {};
    QRect r = visualItemRect(i);
    // visualItemRect is in viewport coordinates; shifting by the viewport's position inside the
    // grid adds the frame offset.
    return r.translated(viewport()->pos());
}

void TStringGrid::SetDefaultColWidth(int width) {
    // The default section size covers columns added later; the loop resizes the columns that exist
    // now.
    horizontalHeader()->setDefaultSectionSize(width);
    for (int c = 0; c < columnCount(); ++c) setColumnWidth(c, width);
}
void TStringGrid::SetColWidth(int col, int width) { setColumnWidth(col, width); }
void TStringGrid::SetDefaultRowHeight(int height) {
    // Dropping the minimum section size to 1 stops heights below the style's minimum from being
    // raised to it.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(height);
    for (int r = 0; r < rowCount(); ++r) setRowHeight(r, height);
}
void TStringGrid::SetFontPixelSize(int pixels) {
    QFont f = font();
    f.setPixelSize(pixels);
    setFont(f);
}

void TStringGrid::FitToCells() {
    // The frame counts on both sides: 3 columns of 64 with frame width 1 give 2 + 192 + 1 = 195 as
    // the fixed width.
    int w = 2 * frameWidth(), h = 2 * frameWidth();
    for (int c = 0; c < columnCount(); ++c) w += columnWidth(c);
    for (int r = 0; r < rowCount(); ++r) h += rowHeight(r);
    // Scroll bars are turned off first, because the fixed size leaves no room for them.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFixedSize(w + 1, h + 1);
}

void TStringGrid::FitColumnsToText(int minWidth) {
    const QFontMetrics fm(font());
    for (int c = 0; c < columnCount(); ++c) {
        int w = minWidth;
        // Each text gets 12 pixels of padding: minWidth 40 and a widest text of 50 px give a
        // column of 62. Every cell has an item, made by the constructor.
        for (int r = 0; r < rowCount(); ++r) w = std::max(w, fm.horizontalAdvance(item(r, c)->text()) + 12);
        setColumnWidth(c, w);
    }
    FitToCells();
}

void TStringGrid::CommitEditor() {
    // An editor that the view has closed already (the focus left it, and it handed its text over
    // then) waits only for its deletion: it is no editor of the view any more.
    if (!editor_ || indexWidget(model()->index(editorRow_, editorCol_)) != editor_) return;
    // With the grid's signals blocked, the editor's text reaches the model without the grid
    // emitting its change signals.
    QSignalBlocker b(this);
    commitData(editor_);
}

void TStringGrid::EditorOpened(QLineEdit* editor, int col, int row) {
    editor_ = editor;
    editorCol_ = col;
    editorRow_ = row;
}

void TStringGrid::EditorEdited(int col, int row, const QString& text) {
    // The cell follows the editor at once, as the class library's grid does.
    if (QTableWidgetItem* i = ItemAt(col, row)) {
        QSignalBlocker b(this);
        i->setText(text);
    }
    if (!OnSetEditText) return;
    // Only the outermost call clears the flag, so a nested edit raised from inside a handler
    // leaves it set until the first handler returns; the delegate reads it to keep the editor
    // open.
    const bool outer = !inEditHandler_;
    inEditHandler_ = true;
    platform_qt::Guarded([&] { OnSetEditText(this, col, row, text.toStdString()); });
    if (outer) inEditHandler_ = false;
}

void TStringGrid::focusInEvent(QFocusEvent* event) {
    QTableWidget::focusInEvent(event);
    // The base handler runs first; OnEnter fires only for a focus move between controls, as
    // IsControlFocusChange decides.
    if (OnEnter && IsControlFocusChange(event)) platform_qt::Guarded([&] { OnEnter(this); });
}

void TStringGrid::keyPressEvent(QKeyEvent* event) {
    // Return or Enter reaches OnKeyPress only while no editor is open and is then consumed with
    // key 13; the value the handler leaves in key is not used. Every other key goes to the table's
    // own handling.
    if (OnKeyPress && state() != QAbstractItemView::EditingState &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        char key = 13;
        platform_qt::Guarded([&] { OnKeyPress(this, key); });
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

void TStringGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    // On an editable grid the base handler has already opened the editor by the time OnDblClick
    // runs.
    QTableWidget::mouseDoubleClickEvent(event);
    if (OnDblClick) platform_qt::Guarded([&] { OnDblClick(this); });
}
