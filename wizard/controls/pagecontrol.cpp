/*
 * Wraps QTabWidget with sheets created by name, captions read and written by index, and tab hiding
 * that leaves every index in place.
 */
#include "wizard/controls/pagecontrol.h"

TPageControl::TPageControl(QWidget* parent, const char* name) : QTabWidget(parent) {
    setObjectName(QString::fromUtf8(name));
}

QWidget* TPageControl::AddSheet(const char* name, const std::string& caption) {
    auto* sheet = new QWidget(this);
    sheet->setObjectName(QString::fromUtf8(name));
    addTab(sheet, QString::fromStdString(caption));
    return sheet;
}

std::string TPageControl::Caption(int index) const { return tabText(index).toStdString(); }

void TPageControl::SetCaption(int index, const std::string& caption) { setTabText(index, QString::fromStdString(caption)); }

void TPageControl::SetTabVisible(int index, bool visible) {
    setTabVisible(index, visible);
    // If the tab just hidden was current, the first visible tab by index becomes current; when no
    // tab is visible, the current index stays as it was.
    if (isTabVisible(currentIndex())) return;
    for (int i = 0; i < count(); ++i)
        if (isTabVisible(i)) {
            setCurrentIndex(i);
            return;
        }
}
