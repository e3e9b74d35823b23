/*
 * Shows a measurement page's list as a tree widget with no nesting, and passes its selection,
 * double click and Enter key to optional handlers. Every change to items and columns goes through
 * Run: on the GUI thread with nothing queued it is applied at once, and otherwise it is posted
 * there behind the earlier ones, so calls from any thread keep their order. A mark is stored as
 * MarkRole data along with a red bold font. GridDelegate reads that data to draw a red tick in
 * place of the style's check mark, and it also draws each cell's grid lines. Sub-items sit from
 * column 1 on, and their count is kept on column 0.
 */
#include "wizard/measurement/listwidget.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>

#include "platform/qt/guithread.h"

namespace {

// A ticked cell drawn with the red bold mark of a point out of tolerance.
bool MarkedTick(const QModelIndex& index) {
    // A tick counts as marked only when the cell carries the mark and is checked.
    return index.data(MeasureListWidget::MarkRole).toInt() == 1 &&
           index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

// Draws every cell as usual, then its right and bottom grid line. A point out of tolerance has
// its check mark red and bold like its texts: the style draws the empty box, the mark is drawn here.
class GridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The base paint comes first. For a marked tick, initStyleOption below has already made
        // the box empty, and the red tick is drawn over it. save and restore keep the pen and the
        // render hints from reaching the next cell.
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        if (MarkedTick(index)) {
            QStyleOptionViewItem opt(option);
            initStyleOption(&opt, index);
            const QWidget* w = opt.widget;
            QStyle* style = w ? w->style() : QApplication::style();
            // The tick's three points are fractions of the indicator's width, and the pen is 20%
            // of that width but never under 2. A 16-pixel box gives a 3.2 pen and the points
            // (3.52, 8.32), (6.72, 11.84) and (12.8, 4.16) from its top left.
            const QRectF box = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, w);
            const qreal s = box.width();
            QPen pen(Qt::red, std::max<qreal>(2.0, s * 0.2), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(pen);
            const QPointF tick[] = {box.topLeft() + QPointF(s * 0.22, s * 0.52), box.topLeft() + QPointF(s * 0.42, s * 0.74),
                                    box.topLeft() + QPointF(s * 0.80, s * 0.26)};
            painter->drawPolyline(tick, 3);
            painter->setRenderHint(QPainter::Antialiasing, false);
        }
        // Each cell draws only its right and bottom edge in the palette's Mid colour, so
        // neighbouring cells together make one grid.
        painter->setPen(option.palette.color(QPalette::Mid));
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // For a marked tick the style then draws an empty box, and paint draws the mark itself.
        if (MarkedTick(index)) option->checkState = Qt::Unchecked;
    }
};

}  // namespace

MeasureListWidget::MeasureListWidget(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The delegate has the list as its parent, so the list owns it.
    setItemDelegate(new GridDelegate(this));
    setColumnCount(0);
    // Every column takes the width of its contents, and the last one is not stretched to fill the
    // view.
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(13);
    setFont(f);
    // The selection looks the same whether the list has the focus or not.
    QPalette pal = palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(pal);

    auto changed = [this](int index) {
        // The handler is optional; when none is set, changes report nothing.
        if (OnChange) platform_qt::Guarded([&] { OnChange(index); });
    };
    connect(this, &QTreeWidget::itemSelectionChanged, this,
            [this, changed] { changed(currentItem() ? indexOfTopLevelItem(currentItem()) : -1); });
    // itemChanged also fires for the text, check and mark changes made by this class's own
    // setters, so OnChange hears those too, with the item's index.
    connect(this, &QTreeWidget::itemChanged, this,
            [this, changed](QTreeWidgetItem* item, int) { changed(indexOfTopLevelItem(item)); });
}

void MeasureListWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    // Anywhere on the list, empty space below the rows included.
    QTreeWidget::mouseDoubleClickEvent(event);
    if (OnDblClick) platform_qt::Guarded([&] { OnDblClick(); });
}

void MeasureListWidget::keyPressEvent(QKeyEvent* event) {
    // Return and Enter both reach OnKeyPress as code 13 and are accepted, so the tree does not
    // handle them as well; without a handler they go to the tree as usual.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && OnKeyPress) {
        platform_qt::Guarded([&] { OnKeyPress(13); });
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

std::string MeasureListWidget::ItemCaption(int index) const {
    QTreeWidgetItem* item = Item(index);
    // An index out of range gives an empty caption here, and false in ItemSelected.
    return item ? item->text(0).toStdString() : std::string();
}

bool MeasureListWidget::ItemSelected(int index) const {
    QTreeWidgetItem* item = Item(index);
    return item && item->isSelected();
}

int MeasureListWidget::SelCount() const { return static_cast<int>(selectedItems().size()); }

void MeasureListWidget::Run(std::function<void(MeasureListWidget&)> change) {
    // On the GUI thread with nothing queued the change happens at once; otherwise it queues behind
    // the earlier changes so that the order holds.
    if (platform_qt::IsGuiThread() && pending_.load() == 0) {
        change(*this);
        return;
    }
    // Example: a worker's AddItem is posted and counted as pending. A SetChecked from the GUI
    // thread before it runs sees pending_ = 1 and queues too, so the check lands on the new item.
    ++pending_;
    QPointer<MeasureListWidget> self(this);
    platform_qt::PostToGui([self, change = std::move(change)] {
        // A change posted to a list that has since been destroyed is dropped.
        if (!self) return;
        --self->pending_;
        change(*self);
    });
}

QTreeWidgetItem* MeasureListWidget::Item(int item) const {
    // Negative and too-large indexes give null, which every setter takes as nothing to do.
    return item >= 0 && item < topLevelItemCount() ? topLevelItem(item) : nullptr;
}

void MeasureListWidget::ApplyMark(QTreeWidgetItem* item, int column, bool mark) {
    QFont font = item->font(column);
    font.setBold(mark);
    item->setFont(column, font);
    // Unmarking clears the foreground role, so the cell returns to the palette's text colour and
    // not to a set black. MarkRole is what MarkedTick and CellMark read.
    if (mark)
        item->setForeground(column, QBrush(Qt::red));
    else
        item->setData(column, Qt::ForegroundRole, QVariant());
    item->setData(column, MarkRole, mark ? 1 : 0);
}

void MeasureListWidget::Clear() {
    Run([](MeasureListWidget& w) {
        w.QTreeWidget::clear();
        // The columns go too, so AddColumn numbers them again from 0.
        w.setColumnCount(0);
    });
}

void MeasureListWidget::AddColumn(const std::string& caption) {
    Run([caption](MeasureListWidget& w) {
        // The new column's index is the old count. Column 0 holds the item caption, and sub-item j
        // is column j + 1.
        const int n = w.columnCount();
        w.setColumnCount(n + 1);
        w.headerItem()->setText(n, QString::fromStdString(caption));
    });
}

void MeasureListWidget::AddItem(const std::string& caption, bool checked) {
    Run([caption, checked](MeasureListWidget& w) {
        auto* item = new QTreeWidgetItem(&w);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);  // the user cannot toggle the box
        item->setText(0, QString::fromStdString(caption));
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        item->setData(0, MarkRole, 0);
    });
}

void MeasureListWidget::AddSubItem(int index, const std::string& text) {
    Run([index, text](MeasureListWidget& w) {
        QTreeWidgetItem* item = w.Item(index);
        if (!item) return;
        // The number of sub-items added lives on column 0 under SubItemCountRole. With two added,
        // the next one goes to column 3 and the count becomes 3.
        const int used = item->data(0, SubItemCountRole).toInt();
        item->setText(used + 1, QString::fromStdString(text));
        item->setData(used + 1, MarkRole, 0);
        item->setData(0, SubItemCountRole, used + 1);
    });
}

void MeasureListWidget::SetChecked(int index, bool checked) {
    Run([index, checked](MeasureListWidget& w) {
        if (QTreeWidgetItem* item = w.Item(index)) item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    });
}

void MeasureListWidget::SetItemMark(int index, bool mark) {
    Run([index, mark](MeasureListWidget& w) {
        if (QTreeWidgetItem* item = w.Item(index)) ApplyMark(item, 0, mark);
    });
}

void MeasureListWidget::SetSubItem(int index, int subItem, const std::string& text, bool mark) {
    Run([index, subItem, text, mark](MeasureListWidget& w) {
        QTreeWidgetItem* item = w.Item(index);
        if (!item || subItem < 0) return;
        // This uses the same column mapping as AddSubItem, but the sub-item count is left as it
        // is.
        item->setText(subItem + 1, QString::fromStdString(text));
        ApplyMark(item, subItem + 1, mark);
    });
}

void MeasureListWidget::Repaint() {
    // The update goes through Run too, so it follows any change still queued.
    Run([](MeasureListWidget& w) { w.viewport()->update(); });
}

// Reads go straight to the widget and not through Run, so a change still queued is not seen yet.
bool MeasureListWidget::ItemChecked(int index) const {
    QTreeWidgetItem* item = Item(index);
    return item && item->checkState(0) == Qt::Checked;
}

bool MeasureListWidget::ItemMark(int index) const { return CellMark(index, 0); }

// Column 0 holds the item caption's mark, and column j + 1 holds sub-item j's mark.
bool MeasureListWidget::CellMark(int index, int column) const {
    QTreeWidgetItem* item = Item(index);
    return item && item->data(column, MarkRole).toInt() == 1;
}
