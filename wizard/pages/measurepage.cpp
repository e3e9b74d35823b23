#include "wizard/pages/measurepage.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "wizard/measurement/listwidget.h"

const char* const VoltagePageTitle =
    "Действующее значение напряжения основной частоты, частота, угол сдвига фаз между каналами напряжения";

std::vector<std::string> MeasurementHelp(const std::string& warning, bool dips) {
    std::vector<std::string> h = {warning, "", "Порядок измерения:", "1. Выделите мышью испытательный сигнал в списке.",
                                  "2. Нажмите кнопку \"Измерить\", клавишу Enter или дважды щёлкните по строке."};
    if (dips) {
        h.push_back("3. Подтвердите нажатием \"Ок\" и подождите 15-20 с.");
        h.push_back("4. Подайте однократный провал (перенапряжение) или их серию.");
    } else {
        h.push_back("3. Подайте на входы испытательный сигнал и подтвердите нажатием \"Ок\".");
        h.push_back("4. Дождитесь окончания измерения.");
    }
    h.push_back("5. Когда окно ожидания исчезнет, строка будет отмечена и покажет поданное и измеренное значения и погрешность.");
    h.push_back("6. Снимите испытательный сигнал.");
    h.push_back("Для продолжения нажмите \"Далее\".");
    return h;
}

TFrame9::TFrame9(QWidget* parent, const std::string& name, const std::string& title, const std::string& scheme,
                 const std::vector<std::string>& help)
    : TFrame2(parent, name) {
    SetTitle(title);
    SetHelpText(help);
    auto* l = new QVBoxLayout(Panel13);
    Label3 = new QLabel(QString::fromStdString(scheme), Panel13);
    Label3->setObjectName(QStringLiteral("Label3"));
    QFont f = Label3->font();
    f.setBold(true);
    f.setPixelSize(17);
    Label3->setFont(f);
    Label3->setAlignment(Qt::AlignCenter);
    Button2 = new QPushButton(QStringLiteral("Измерить"), Panel13);
    Button2->setObjectName(QStringLiteral("Button2"));
    ListView1 = new MeasureListWidget(Panel13);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    l->addWidget(Label3);
    l->addWidget(ListView1, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(Button2);
    l->addLayout(row);
}
