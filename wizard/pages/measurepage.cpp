/*
 * Builds the shared layout of the measurement pages: a top strip with the measure button and a
 * bold caption, above the list of test signals. A button click, a double-clicked row and Enter in
 * the list all go to the one Button2OnClick handler the owner sets. A list change goes to
 * ListView1OnChange when it is set, and otherwise to the page's own enabling check.
 * MeasurementHelp composes the help lines these pages show, with the warning first.
 */
#include "wizard/pages/measurepage.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "platform/qt/events.h"
#include "wizard/measurement/listwidget.h"

const char* const VoltagePageTitle =
    "Действующее значение напряжения основной частоты, частота, угол сдвига фаз между каналами напряжения";

// The help is a fixed frame of numbered steps, and only steps 3 and 4 vary. With dips the signal
// is applied after confirming and a 15-20 s wait; otherwise it is applied before confirming.
// Either way the result has 10 lines: the warning, a blank line, the heading, steps 1 to 6 and the
// closing line.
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
    auto* body = new QVBoxLayout(Panel13);
    body->setContentsMargins(0, 0, 0, 0);

    Panel4 = new QFrame(Panel13);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    Panel4->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto* top = new QHBoxLayout(Panel4);
    Panel3 = new QFrame(Panel4);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    auto* left = new QVBoxLayout(Panel3);
    left->setContentsMargins(0, 0, 0, 0);
    Button2 = new QPushButton(QStringLiteral("Измерить"), Panel3);
    Button2->setObjectName(QStringLiteral("Button2"));
    // Starts disabled; ListView1Change enables it once the list has a selection.
    Button2->setEnabled(false);
    CheckBox1 = new QCheckBox(QStringLiteral("Автомат."), Panel3);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setVisible(false);
    left->addWidget(Button2);
    left->addWidget(CheckBox1);
    Label3 = new QLabel(QString::fromStdString(scheme), Panel4);
    Label3->setObjectName(QStringLiteral("Label3"));
    QFont f = Label3->font();
    f.setBold(true);
    f.setPixelSize(17);
    Label3->setFont(f);
    Label3->setAlignment(Qt::AlignCenter);
    top->addWidget(Panel3);
    top->addWidget(Label3, 1);

    ListView1 = new MeasureListWidget(Panel13);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    body->addWidget(Panel4);
    body->addWidget(ListView1, 1);

    // The click is forwarded only when the owner has set a handler; with none set, the button does
    // nothing.
    platform_qt::OnClick(Button2, [this] {
        if (Button2OnClick) Button2OnClick(Button2);
    });
    // A handler set by the owner replaces the default check entirely, so that handler must keep
    // Button2's enabled state right itself.
    ListView1->OnChange = [this](int item) {
        if (ListView1OnChange)
            ListView1OnChange(item);
        else
            ListView1Change(item);
    };
    ListView1->OnDblClick = [this] { ListView1DblClick(ListView1); };
    ListView1->OnKeyPress = [this](char key) { ListView1KeyPress(ListView1, key); };
}

void TFrame9::ListView1Change(int) { Button2->setEnabled(ListView1->SelCount() > 0); }

// These call the handler directly rather than through Button2, so they also run while the button
// is disabled, for example with no row selected.
void TFrame9::ListView1DblClick(QObject*) {
    if (Button2OnClick) Button2OnClick(Button2);
}

void TFrame9::ListView1KeyPress(QObject*, char& Key) {
    // 13 is the Enter key's character code; other keys are left to the list.
    if (Key == 13 && Button2OnClick) Button2OnClick(Button2);
}
