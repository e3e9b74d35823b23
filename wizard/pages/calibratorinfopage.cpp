/*
 * Sets up the calibrator information page as a TFrame10 page with its own title and help text.
 */
#include "wizard/pages/calibratorinfopage.h"

TFrame20::TFrame20(QWidget* parent, const std::string& name) : TFrame10(parent, name) {
    SetTitle("Информация о текущем состоянии калибратора");
    SetHelpText({"Внимательно прочтите ", "информацию в окне слева.", "", "Убедитесь, что номер и ", "конфигурация калибратора ",
                 "соответствуют требуемым."});
}
