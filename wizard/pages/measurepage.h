#pragma once
// A measurement page: one measured quantity with its list of test signals. The technician selects
// signals in the list and presses "Измерить" (or Enter, or double-clicks a row).
#include <functional>

#include "wizard/frame2.h"

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class MeasureListWidget;

class TFrame9 : public TFrame2 {
    Q_OBJECT
public:
    // `title` is the page title, `scheme` the text of Label3 ("" for none), `help` the help lines.
    TFrame9(QWidget* parent, const std::string& name, const std::string& title, const std::string& scheme,
            const std::vector<std::string>& help);

    QFrame* Panel4;                // the top strip
    QFrame* Panel3;                // its left part
    QPushButton* Button2;          // "Измерить"
    QCheckBox* CheckBox1;          // "Автомат.", hidden
    QLabel* Label3;                // the scheme or transducer caption
    MeasureListWidget* ListView1;  // the test signals of the page's parameter set

    // "Измерить" is enabled exactly when the list has a selected item.
    void ListView1Change(int item);
    // A double click, and Enter, press "Измерить" (also when it is disabled).
    void ListView1DblClick(QObject* Sender);
    void ListView1KeyPress(QObject* Sender, char& Key);

    // The handlers the main form sets: the click of "Измерить" and the list's change.
    std::function<void(QObject*)> Button2OnClick;
    std::function<void(int item)> ListView1OnChange;
};

// Texts of the measurement pages.
extern const char* const VoltagePageTitle;
std::vector<std::string> MeasurementHelp(const std::string& warning, bool dips);
