#include "wizard/pages/calibratorpage.h"

TFrame19::TFrame19(QWidget* parent, const std::string& name) : TFrame2(parent, name) {
    SetTitle("Автоматизированная поверка: подключение к калибратору");
    SetHelpText({"Укажите серийный номер ", "калибратора, подключенного ", "к поверяемому регистратору."});
}
