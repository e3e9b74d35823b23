#pragma once
// A page control in the manner of the class library: tab sheets that keep their index when they
// are hidden (a hidden tab is not removed), with captions; a hidden current tab gives way to the
// first visible one.
#include <QTabWidget>
#include <string>

class TPageControl : public QTabWidget {
    Q_OBJECT
public:
    TPageControl(QWidget* parent, const char* name);

    // Adds a tab sheet and returns it.
    QWidget* AddSheet(const char* name, const std::string& caption);
    int PageCount() const { return count(); }
    QWidget* Pages(int index) const { return widget(index); }
    std::string Caption(int index) const;
    void SetCaption(int index, const std::string& caption);
    bool TabVisible(int index) const { return isTabVisible(index); }
    void SetTabVisible(int index, bool visible);
};
