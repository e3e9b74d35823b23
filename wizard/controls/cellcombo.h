#pragma once
// Placing a pass/fail combo box over a cell of a string grid, as the insulation pages edit their
// verdict cells in place.
class QWidget;
class TStringGrid;

// The combo takes the cell's left and width; when `selected` also its top and height. The combo
// and the grid share a parent.
void PlaceOverCell(QWidget* combo, const TStringGrid* grid, int col, int row, bool selected);
// True when the combo lies wholly inside the grid's visible cells.
bool LiesInsideGrid(const QWidget* combo, const TStringGrid* grid);
