#pragma once
// "Выбор этапов поверки": the verification operations, which decide the wizard's pages.
#include "wizard/controls/checkbox.h"
#include "wizard/frame2.h"

class QPlainTextEdit;

class TFrame11 : public TFrame2 {
    Q_OBJECT
public:
    TFrame11(QWidget* parent, const std::string& name);

    TActionList ActionList1;
    TAction* Action1;  // Stage_U
    TAction* Action2;  // Stage_I
    TAction* Action3;  // Stage_ProvalPerenapr
    TAction* Action4;  // bound to nothing
    TAction* Action5;  // Stage_ReportHeader
    TAction* Action6;  // Stage_Auto
    TCheckBox* CheckBox4;  // automatic verification (shown only when it is offered)
    TCheckBox* CheckBox5;  // protocol header
    TCheckBox* CheckBox1;  // voltages, frequency, voltage angles
    TCheckBox* CheckBox3;  // dips and overvoltages
    TCheckBox* CheckBox2;  // currents and voltage-current angles
    QPlainTextEdit* Memo5;
    QPlainTextEdit* Memo6;
    QPlainTextEdit* Memo2;
    QPlainTextEdit* Memo4;
    QPlainTextEdit* Memo3;

    // The page's flags; the operations' flags follow their actions (enabled and checked).
    bool IsAutoPoverka = false;
    bool Stage_Auto = false;
    bool Stage_U = false;
    bool Stage_I = false;
    bool Stage_ProvalPerenapr = false;
    bool Stage_ReportHeader = false;

    // The OnClick of every check box: the box's state into its action, then the action runs.
    void CheckBox5Click(QObject* Sender);
    // The OnExecute of every action: the flags anew; "Далее >" enabled when any is set.
    void Action1Execute(TAction* Sender);

    // Section "Stage".
    void LoadSettings(platform::IniFile& file, const std::string& section) override;
    void SaveSettings(platform::IniFile& file, const std::string& section) override;
};
