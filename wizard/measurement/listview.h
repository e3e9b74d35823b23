#pragma once
// The list of a measurement page as the measure-point arrays see it: a report-style list with check
// boxes. Item i is test signal i; sub-item j is the column of parameter j. A mark draws the item
// caption or the cell in red bold. Implementations must accept calls from any thread.
#include <string>

class MeasureListView {
public:
    virtual ~MeasureListView() = default;
    virtual void Clear() = 0;  // items and columns
    virtual void AddColumn(const std::string& caption) = 0;
    virtual void AddItem(const std::string& caption, bool checked) = 0;
    virtual void AddSubItem(int item, const std::string& text) = 0;
    virtual void SetChecked(int item, bool checked) = 0;
    virtual void SetItemMark(int item, bool mark) = 0;
    virtual void SetSubItem(int item, int subItem, const std::string& text, bool mark) = 0;
    virtual void Repaint() = 0;
};
