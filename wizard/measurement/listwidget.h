#pragma once
// The Qt list of a measurement page: a report-style tree widget with check boxes that only the
// program sets, grid lines, whole-row and multiple selection that stays visible when the list loses
// the focus. Every MeasureListView call may come from any thread; it is carried out on the GUI
// thread, in call order, with copies of its values.
#include <QPointer>
#include <QTreeWidget>
#include <atomic>
#include <functional>
#include <string>

#include "wizard/measurement/listview.h"

class MeasureListWidget : public QTreeWidget, public MeasureListView {
    Q_OBJECT
public:
    // The item or cell mark (0/1) as item data, beside the red bold drawing.
    static constexpr int MarkRole = Qt::UserRole + 1;
    // Number of sub-items added to an item (on column 0).
    static constexpr int SubItemCountRole = Qt::UserRole + 2;

    explicit MeasureListWidget(QWidget* parent = nullptr);

    void Clear() override;
    void AddColumn(const std::string& caption) override;
    void AddItem(const std::string& caption, bool checked) override;
    void AddSubItem(int item, const std::string& text) override;
    void SetChecked(int item, bool checked) override;
    void SetItemMark(int item, bool mark) override;
    void SetSubItem(int item, int subItem, const std::string& text, bool mark) override;
    void Repaint() override;

    // Reading on the GUI thread.
    bool ItemChecked(int item) const;
    bool ItemMark(int item) const;
    bool CellMark(int item, int column) const;
    int ItemCount() const { return topLevelItemCount(); }
    std::string ItemCaption(int item) const;
    bool ItemSelected(int item) const;
    int SelCount() const;

    // Events (GUI thread, guarded): a change of an item's selection, check box or texts, with the
    // item's index (-1 for none); a double click anywhere on the list; a key typed (13 for Enter).
    std::function<void(int item)> OnChange;
    std::function<void()> OnDblClick;
    std::function<void(char key)> OnKeyPress;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void Run(std::function<void(MeasureListWidget&)> change);
    static void ApplyMark(QTreeWidgetItem* item, int column, bool mark);
    QTreeWidgetItem* Item(int item) const;

    std::atomic<int> pending_{0};
};
