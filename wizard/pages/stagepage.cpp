/*
 * The stage-selection page binds each of five check boxes to one action, and the page's Stage_
 * flags are derived from the actions' enabled and checked states. A click copies the box's state
 * into its action and executes it. Every action's execute handler recomputes all the flags and
 * enables BitBtn2 when any flag is set. LoadSettings reads the flags from the "Stage" section and
 * checks the actions to match; SaveSettings writes back only the flags of enabled actions.
 */
#include "wizard/pages/stagepage.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/inifile.h"
#include "wizard/controls/labelmemo.h"


TFrame11::TFrame11(QWidget* parent, const std::string& name) : TFrame2(parent, name) {
    SetTitle("Выбор этапов поверки");
    SetHelpText({"Отметьте операции поверки, которые нужно выполнить.", "",
                 "Операция измерения силы тока неактивна, если измерительные преобразователи тока (ИПТ) не "
                 "подключены или не опознаны.",
                 "", "При поверке двух и более комплектов ИПТ формирование заголовка отчёта относится к поверке "
                     "последнего комплекта."});
    Action1 = ActionList1.Add("Action1");
    Action2 = ActionList1.Add("Action2");
    Action3 = ActionList1.Add("Action3");
    Action4 = ActionList1.Add("Action4");
    Action5 = ActionList1.Add("Action5");
    Action6 = ActionList1.Add("Action6");
    // All six actions share one handler, since it recomputes every flag whichever action fired.
    for (auto& a : ActionList1.Actions()) a->OnExecute = [this](TAction* s) { Action1Execute(s); };

    CheckBox4 = new TCheckBox(Panel13, "CheckBox4");
    Memo5 = LabelMemo(Panel13, "Memo5", {"Автоматизированная поверка ."});
    CheckBox5 = new TCheckBox(Panel13, "CheckBox5");
    Memo6 = LabelMemo(Panel13, "Memo6", {"Формирование заголовка отчёта поверки."});
    CheckBox1 = new TCheckBox(Panel13, "CheckBox1");
    Memo2 = LabelMemo(Panel13, "Memo2",
                      {"Действующее значение напряжения основной частоты,", "частота,", "угол сдвига фаз между каналами напряжений."});
    CheckBox3 = new TCheckBox(Panel13, "CheckBox3");
    Memo4 = LabelMemo(Panel13, "Memo4", {"Провалы и перенапряжения."});
    CheckBox2 = new TCheckBox(Panel13, "CheckBox2");
    Memo3 = LabelMemo(Panel13, "Memo3",
                      {"Действующее значение силы тока,", "угол сдвига фаз между каналами напряжения и тока ."});
    // Box and action numbers do not correspond. Because the flags are read from the actions, a new
    // box must be bound to the action whose flag it is meant to set.
    CheckBox4->SetAction(Action6);
    CheckBox5->SetAction(Action5);
    CheckBox1->SetAction(Action1);
    CheckBox3->SetAction(Action3);
    CheckBox2->SetAction(Action2);

    auto* grid = new QGridLayout(Panel13);
    grid->setContentsMargins(17, 8, 8, 8);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(10);
    int row = 0;
    // Rows are laid out in this list's order, automatic verification first, and every box's click
    // goes to the same CheckBox5Click.
    for (auto [box, memo] : {std::pair{CheckBox4, Memo5}, std::pair{CheckBox5, Memo6}, std::pair{CheckBox1, Memo2},
                             std::pair{CheckBox3, Memo4}, std::pair{CheckBox2, Memo3}}) {
        box->OnClick = [this](QObject* s) { CheckBox5Click(s); };
        grid->addWidget(box, row, 0, Qt::AlignTop);
        grid->addWidget(memo, row, 1, Qt::AlignTop);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    // The stretch on the row after the last one keeps the rows packed at the top.
    grid->setRowStretch(row, 1);
}

void TFrame11::CheckBox5Click(QObject* Sender) {
    // The sender is cast back; a sender that is not a TCheckBox, or a box with no action, is
    // ignored.
    auto* box = dynamic_cast<TCheckBox*>(Sender);
    if (!box || !box->Action()) return;
    // The checked state is stored before Execute, so Action1Execute reads the new state rather
    // than the old one.
    box->Action()->SetChecked(box->isChecked());
    box->Action()->Execute();
}

void TFrame11::Action1Execute(TAction*) {
    // A flag is true only for an action that is both enabled and checked, so a disabled action
    // yields false even while it is checked.
    auto on = [](const TAction* a) { return a->Enabled() && a->Checked(); };
    Stage_Auto = on(Action6);
    Stage_U = on(Action1);
    Stage_I = on(Action2);
    Stage_ProvalPerenapr = on(Action3);
    Stage_ReportHeader = on(Action5);
    // For example, with only Action3 enabled and checked, only Stage_ProvalPerenapr is true and
    // BitBtn2 is enabled; with every flag false, it is disabled.
    BitBtn2->setEnabled(Stage_Auto || Stage_U || Stage_I || Stage_ProvalPerenapr || Stage_ReportHeader);
}

void TFrame11::LoadSettings(platform::IniFile& file, const std::string&) {
    // A missing key reads as 0, so an absent flag loads as false; any non-zero value counts as
    // true.
    auto flag = [&](const char* key) { return file.ReadInteger("Stage", key, 0) != 0; };
    Stage_U = flag("Stage_U");
    Stage_I = flag("Stage_I");
    Stage_ProvalPerenapr = flag("Stage_ProvalPerenapr");
    Stage_ReportHeader = flag("Stage_ReportHeader");
    Stage_Auto = flag("Stage_Auto");
    IsAutoPoverka = flag("IsAutoPoverka");
    // A stored Stage_Auto of 1 is discarded when automatic verification is not offered.
    if (!IsAutoPoverka) Stage_Auto = false;
    // Loading sets the flags directly and only checks the actions to match; no action is executed
    // here.
    Action1->SetChecked(Stage_U);
    Action2->SetChecked(Stage_I);
    Action3->SetChecked(Stage_ProvalPerenapr);
    Action5->SetChecked(Stage_ReportHeader);
    Action6->SetChecked(Stage_Auto);
    // When automatic verification is not offered, both its action and the memo beside its box are
    // hidden.
    Action6->SetVisible(IsAutoPoverka);
    Memo5->setVisible(IsAutoPoverka);
}

void TFrame11::SaveSettings(platform::IniFile& file, const std::string&) {
    // An operation that is not enabled keeps what the file holds.
    auto save = [&](const TAction* a, const char* key, bool value) {
        // A disabled action's key keeps whatever the file already holds. IsAutoPoverka is read by
        // LoadSettings but never written here.
        if (a->Enabled()) file.WriteInteger("Stage", key, value ? 1 : 0);
    };
    save(Action1, "Stage_U", Stage_U);
    save(Action2, "Stage_I", Stage_I);
    save(Action3, "Stage_ProvalPerenapr", Stage_ProvalPerenapr);
    save(Action5, "Stage_ReportHeader", Stage_ReportHeader);
    save(Action6, "Stage_Auto", Stage_Auto);
}
