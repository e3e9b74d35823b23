#pragma once
// The wizard's pages. Each page has the common layout of TFrame2, its title and help text.
#include "wizard/frame2.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// "Выбор вида поверки"
class TFrame16 : public TFrame2 {
    Q_OBJECT
public:
    TFrame16(QWidget* parent, const std::string& name);
};

// "Подключение регистратора к компьютеру"
class TFrame8 : public TFrame2 {
    Q_OBJECT
public:
    TFrame8(QWidget* parent, const std::string& name);
};

// "Информация о текущем состоянии регистратора"; base of the calibrator information page.
class TFrame10 : public TFrame2 {
    Q_OBJECT
public:
    TFrame10(QWidget* parent, const std::string& name);
    QPlainTextEdit* RichEdit1;
};

// "Выбор этапов поверки"
class TFrame11 : public TFrame2 {
    Q_OBJECT
public:
    TFrame11(QWidget* parent, const std::string& name);
};

// "Автоматизированная поверка: подключение к калибратору"
class TFrame19 : public TFrame2 {
    Q_OBJECT
public:
    TFrame19(QWidget* parent, const std::string& name);
};

// "Информация о текущем состоянии калибратора"
class TFrame20 : public TFrame10 {
    Q_OBJECT
public:
    TFrame20(QWidget* parent, const std::string& name);
};

// One measured quantity with its list of test signals.
class TFrame9 : public TFrame2 {
    Q_OBJECT
public:
    // `title` is the page title, `scheme` the text of Label3 ("" for none), `help` the help lines.
    TFrame9(QWidget* parent, const std::string& name, const std::string& title, const std::string& scheme,
            const std::vector<std::string>& help);
    QLabel* Label3;
    QPushButton* Button2;  // "Измерить"
};

// "Редактирование заголовка отчёта"
class TFrame12 : public TFrame2 {
    Q_OBJECT
public:
    TFrame12(QWidget* parent, const std::string& name);
};

// "Электрическое сопротивление и электрическая прочность изоляции измерительного блока"
class TFrame17 : public TFrame2 {
    Q_OBJECT
public:
    TFrame17(QWidget* parent, const std::string& name);
};

// "Электрическое сопротивление и электрическая прочность изоляции клещей"
class TFrame18 : public TFrame2 {
    Q_OBJECT
public:
    TFrame18(QWidget* parent, const std::string& name);
};

// "Формирование отчёта"
class TFrame13 : public TFrame2 {
    Q_OBJECT
public:
    TFrame13(QWidget* parent, const std::string& name);
};

// Texts of the measurement pages.
extern const char* const VoltagePageTitle;
std::vector<std::string> MeasurementHelp(const std::string& warning, bool dips);
