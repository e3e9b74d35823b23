#pragma once
// "Выбор вида поверки": primary or periodic verification.
#include "wizard/frame2.h"

class TComboBox;

class TFrame16 : public TFrame2 {
    Q_OBJECT
public:
    TFrame16(QWidget* parent, const std::string& name);

    // "Первичная" (0) or "Периодическая" (1).
    TComboBox* ComboBox1;
    // "Далее >" enabled exactly when a kind is selected.
    void ComboBox1Change(QObject* Sender);
    void ComboBox1Exit(QObject* Sender);

    // Section "PoverkaType", key "PoverkaType": the combo box's index.
    void LoadSettings(platform::IniFile& file, const std::string& section) override;
    void SaveSettings(platform::IniFile& file, const std::string& section) override;
};
