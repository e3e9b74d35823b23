#pragma once
// "Автоматизированная поверка: подключение к калибратору": the calibrators found on USB by serial
// number, and the two settings of automatic measurement.
#include <string>

#include "driver/include/sgxdrv.h"
#include "wizard/calibrator/calibratortree.h"
#include "wizard/frame2.h"

class QLabel;
class TComboBox;

class TFrame19 : public TFrame2 {
    Q_OBJECT
public:
    TFrame19(QWidget* parent, const std::string& name);

    QLabel* Label2;
    TComboBox* ComboBox1;  // item k stands for calibrator k of the pool

    // How many times a failed point is measured again in automatic mode (never below 0).
    int ErrorRepeatCount = 0;
    // Milliseconds from the start of a dip or overvoltage measurement's wait to the dip.
    int ProvalPerenaprStartWait = 20000;

    // "Далее >" enabled exactly when a calibrator is selected.
    void ComboBox1Change(QObject* Sender);
    // Section "AutoStage", read only: the page never writes it.
    void LoadSettings(platform::IniFile& file, const std::string& section) override;
};

// ComboBox1 as the list the pool fills: no item is selected afterwards, and the change handler
// runs once.
class CalibratorComboList : public CalibratorList {
public:
    explicit CalibratorComboList(TFrame19* page) : page_(page) {}
    void Clear() override;
    void Add(const std::string& serialNumber, TCalibrator* calibrator) override;
    void Changed() override;

private:
    TFrame19* page_;
};

// The last calibrator run (search or opening) finished without a failure.
extern bool CalibratorRunOk;

// The summary of a calibrator and its units shown on the calibrator information page.
std::string CalibratorSummary(const _SG_CalibratorInfo& info, const std::vector<_SG_UnitInfo>& units);
