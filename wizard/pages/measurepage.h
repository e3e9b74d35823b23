#pragma once
// One measured quantity with its list of test signals.
#include "wizard/frame2.h"

class QLabel;
class QPushButton;
class MeasureListWidget;

class TFrame9 : public TFrame2 {
    Q_OBJECT
public:
    // `title` is the page title, `scheme` the text of Label3 ("" for none), `help` the help lines.
    TFrame9(QWidget* parent, const std::string& name, const std::string& title, const std::string& scheme,
            const std::vector<std::string>& help);
    QLabel* Label3;
    QPushButton* Button2;  // "Измерить"
    MeasureListWidget* ListView1;  // the test signals of the page's parameter set
};

// Texts of the measurement pages.
extern const char* const VoltagePageTitle;
std::vector<std::string> MeasurementHelp(const std::string& warning, bool dips);
