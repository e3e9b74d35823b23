/*
 * Defines the constructors of the wizard pages plus the shared measurement help text. Each
 * constructor passes its title and help lines to Setup, and some pages then hide BitBtn1 or add
 * widgets to Panel13. TFrame10 adds a read-only text panel. TFrame20 inherits that panel and
 * replaces only the title and help. TFrame9 is the generic measurement page: it shows a connection
 * scheme and an "Измерить" button. MeasurementHelp builds the step list for those pages, with
 * wording that depends on whether the page measures dips and overvoltages.
 */
#include "wizard/pages.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {
// The titles are UTF-8 Cyrillic literals and are converted with fromUtf8. Label1 already exists
// here because the TFrame2 base constructor has finished before the derived body calls Setup.
void Setup(TFrame2* page, const char* title, const std::vector<std::string>& help) {
    page->Label1->setText(QString::fromUtf8(title));
    page->SetHelpText(help);
}
}  // namespace

const char* const VoltagePageTitle =
    "Действующее значение напряжения основной частоты, частота, угол сдвига фаз между каналами напряжения";

// Both branches give ten lines: the warning, a blank line, the heading and steps 1–2, then two
// branch steps (waiting 15–20 s and applying a dip, or applying the signal and waiting), then
// steps 5–6 and the closing hint.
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

TFrame16::TFrame16(QWidget* parent, const std::string& name) : TFrame2(parent, name) {
    Setup(this, "Выбор вида поверки",
          {"Выберите вид поверки: \"Первичная\" или \"Периодическая\".", "",
           "При первичной поверке допускаемые погрешности вычисляются с коэффициентом запаса 0,8.", "",
           "При периодической поверке проверка изоляции и входных цепей не выполняется."});
    // Only the kind, port and recorder-info pages hide BitBtn1; the other pages keep it.
    BitBtn1->setVisible(false);
}

TFrame8::TFrame8(QWidget* parent, const std::string& name) : TFrame2(parent, name) {
    Setup(this, "Подключение регистратора к компьютеру",
          {"Подключите регистратор к компьютеру.", "", "Выберите из списка номер COM-порта, к которому подключён регистратор,",
           "и нажмите \"Далее\"."});
    BitBtn1->setVisible(false);
}

TFrame10::TFrame10(QWidget* parent, const std::string& name) : TFrame2(parent, name) {
    Setup(this, "Информация о текущем состоянии регистратора",
          {"Сравните заводские номера, показанные в окне слева, с номерами подключённого измерительного блока и "
           "измерительных преобразователей тока (ИПТ).",
           "", "Если ИПТ не подключены или не опознаны, измерения силы тока и угла сдвига фаз и соответствующие "
               "приложения к протоколу не выполняются."});
    BitBtn1->setVisible(false);
    // The text is read-only and does not wrap, and both scroll bars stay on, so long info lines
    // scroll sideways instead of breaking. The Button colour is used as the background so the
    // panel does not look editable.
    RichEdit1 = new QPlainTextEdit(Panel13);
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setReadOnly(true);
    RichEdit1->setLineWrapMode(QPlainTextEdit::NoWrap);
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette pal = RichEdit1->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    RichEdit1->setPalette(pal);
    // With a layout on Panel13, the text fills the whole panel and resizes with it.
    auto* l = new QVBoxLayout(Panel13);
    l->addWidget(RichEdit1);
}

TFrame11::TFrame11(QWidget* parent, const std::string& name) : TFrame2(parent, name) {
    Setup(this, "Выбор этапов поверки",
          {"Отметьте операции поверки, которые нужно выполнить.", "",
           "Операция неактивна, если измерительные преобразователи тока не подключены или не опознаны.", "",
           "При поверке двух и более комплектов ИПТ заголовок отчёта относится к поверке последнего комплекта."});
}

TFrame19::TFrame19(QWidget* parent, const std::string& name) : TFrame2(parent, name) {
    Setup(this, "Автоматизированная поверка: подключение к калибратору",
          {"Укажите серийный номер ", "калибратора, подключенного ", "к поверяемому регистратору."});
}

// The TFrame10 constructor runs first and creates RichEdit1 with its own title and help; this
// Setup overwrites only those two, so the text panel is kept.
TFrame20::TFrame20(QWidget* parent, const std::string& name) : TFrame10(parent, name) {
    Setup(this, "Информация о текущем состоянии калибратора",
          {"Внимательно прочтите ", "информацию в окне слева.", "", "Убедитесь, что номер и ", "конфигурация калибратора ",
           "соответствуют требуемым."});
}

TFrame9::TFrame9(QWidget* parent, const std::string& name, const std::string& title, const std::string& scheme,
                 const std::vector<std::string>& help)
    : TFrame2(parent, name) {
    Setup(this, title.c_str(), help);
    // The scheme label sits at the top, a stretch pushes the button row to the bottom, and the
    // stretch inside that row pushes Button2 to the right edge.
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
    l->addWidget(Label3);
    l->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(Button2);
    l->addLayout(row);
}

TFrame12::TFrame12(QWidget* parent, const std::string& name) : TFrame2(parent, name) {
    Setup(this, "Редактирование заголовка отчёта",
          {"Заполните сведения о комплектах ИПТ, владельце регистратора, условиях поверки, средствах поверки и "
           "результаты предыдущих операций (внешний осмотр, опробование, погрешность хода часов).",
           "", "Таблица ИПТ заполняется автоматически заводскими номерами, считанными при подключении; при повторном "
               "подключении регистратора с другим комплектом ИПТ она дополняется по типам и может быть изменена.",
           "", "Все изменения сохраняются при выходе.", "", "Заполнение этой страницы обязательно."});
}

TFrame17::TFrame17(QWidget* parent, const std::string& name) : TFrame2(parent, name) {
    Setup(this, "Электрическое сопротивление и электрическая прочность изоляции измерительного блока",
          {"Внесите результаты проверки электрического сопротивления и электрической прочности изоляции и проверки "
           "входных цепей измерительного блока, выполненных до подключения регистратора к компьютеру."});
}

TFrame18::TFrame18(QWidget* parent, const std::string& name) : TFrame2(parent, name) {
    Setup(this, "Электрическое сопротивление и электрическая прочность изоляции клещей",
          {"Внесите результаты проверки электрического сопротивления и электрической прочности изоляции и проверки "
           "входных цепей комплектов ИПТ, выполненных до подключения."});
}

TFrame13::TFrame13(QWidget* parent, const std::string& name) : TFrame2(parent, name) {
    Setup(this, "Формирование отчёта",
          {"Укажите номер протокола поверки и нажмите \"Отчёт\".", "",
           "Части отчёта сохраняются в каталоге \"Result\" рабочего каталога, в каталоге заводского номера "
           "регистратора и в нём в каталоге номера протокола, например:",
           "Result/1234/5/Report_1234_5_Header.rtf", "Result/1234/5/Report_1234_5_U_F_Ph.rtf",
           "Result/1234/5/Report_1234_5_ProvalPerenapr.rtf", "Result/1234/5/Report_1234_5_IPT5_I_Ph.rtf"});
    // Only this page relabels BitBtn2; the others keep the text the base frame gives it.
    BitBtn2->setText(QStringLiteral("Отчёт"));
}
