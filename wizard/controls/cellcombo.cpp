#include "wizard/controls/cellcombo.h"

#include <QWidget>

#include "wizard/controls/stringgrid.h"

void PlaceOverCell(QWidget* combo, const TStringGrid* grid, int col, int row, bool selected) {
    const QRect cell = grid->CellRect(col, row);
    // The cell's rectangle already lies inside the grid's border, which the class library's
    // two line widths made up for.
    QRect r = combo->geometry();
    r.moveLeft(grid->x() + cell.left());
    r.setWidth(cell.width());
    if (selected) {
        r.moveTop(grid->y() + cell.top());
        r.setHeight(cell.height());
    }
    combo->setGeometry(r);
}

bool LiesInsideGrid(const QWidget* combo, const TStringGrid* grid) {
    const QRect visible = grid->viewport()->geometry().translated(grid->pos());
    return visible.contains(combo->geometry());
}
