#pragma once
// "Подключение регистратора к компьютеру": the serial port of the recorder.
#include <cstdint>

#include "wizard/frame2.h"

class QGroupBox;
class QLabel;
class TComboBox;
class TFrame12;

class TFrame8 : public TFrame2 {
    Q_OBJECT
public:
    TFrame8(QWidget* parent, const std::string& name);

    QGroupBox* GroupBox1;  // "COM- порт"
    QLabel* Label5;
    TComboBox* ComboBox1;  // the port number, "1".."256" or typed
    // Hidden: the line settings, each an index into the serial component's enumeration.
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label8;
    QLabel* Label9;
    TComboBox* ComboBox2;  // rate
    TComboBox* ComboBox3;  // parity
    TComboBox* ComboBox4;  // data bits
    TComboBox* ComboBox5;  // stop bits

    int ComNumber = 1;
    uint8_t BaudRate = 13;
    uint8_t Parity = 0;
    uint8_t ByteSize = 4;
    uint8_t StopBits = 0;
    int TimeOut = 5000;
    bool SettingsValid = false;

    // The validation of the page (the main form's "Далее >" calls it): stores the shown values in
    // the fields and sets SettingsValid, or shows "Неверные значения настроек COM-порта".
    void BitBtn2Click(QObject* Sender) override;

    // Section "COM".
    void LoadSettings(platform::IniFile& file, const std::string& section) override;
    void SaveSettings(platform::IniFile& file, const std::string& section) override;
};

// For every row of the header page's transducer grid whose column 0 is `typeText`, columns 1..3
// become the serial numbers of phases A, B and C.
void SetTransducerSerials(TFrame12* header, const std::string& typeText, const std::string& serialA,
                          const std::string& serialB, const std::string& serialC);
