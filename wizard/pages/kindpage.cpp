/*
 * The verification-kind page: a drop-down list of two kinds that gates the page's forward button,
 * with the chosen index stored in the settings file. The constructor builds the list and its label
 * inside Panel13 and wires both change and exit to the same check. LoadSettings and SaveSettings
 * pass the index through the shared combo-serialization helpers, using the same name for section
 * and key.
 */
#include "wizard/pages/kindpage.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "wizard/controls/combobox.h"
#include "wizard/report/controlserialize.h"

TFrame16::TFrame16(QWidget* parent, const std::string& name) : TFrame2(parent, name) {
    SetTitle("Выбор вида поверки");
    SetHelpText({"Выберите вид поверки: \"Первичная\" или \"Периодическая\".", "",
                 "При первичной поверке допускаемые погрешности вычисляются с коэффициентом запаса 0,8.", "",
                 "При периодической поверке проверка изоляции и входных цепей не выполняется."});
    BitBtn1->setVisible(false);
    ComboBox1 = new TComboBox(Panel13, "ComboBox1", TComboBox::DropDownList, {"Первичная", "Периодическая"});
    ComboBox1->setMinimumWidth(220);
    ComboBox1->OnChange = [this](QObject* s) { ComboBox1Change(s); };
    ComboBox1->OnExit = [this](QObject* s) { ComboBox1Exit(s); };
    auto* l = new QVBoxLayout(Panel13);
    l->setContentsMargins(17, 8, 8, 8);
    l->addWidget(new QLabel(QStringLiteral("Вид поверки:"), Panel13));
    l->addWidget(ComboBox1, 0, Qt::AlignLeft);
    l->addStretch(1);
}

// Change and exit both recompute the same state, so BitBtn2 follows the selection whichever way it
// changes or the focus leaves. A negative ItemIndex (nothing chosen) disables it; 0 or 1 enables
// it.
void TFrame16::ComboBox1Change(QObject*) { BitBtn2->setEnabled(ComboBox1->ItemIndex() >= 0); }
void TFrame16::ComboBox1Exit(QObject*) { BitBtn2->setEnabled(ComboBox1->ItemIndex() >= 0); }

void TFrame16::LoadSettings(platform::IniFile& file, const std::string&) {
    LoadComboIndex(file, "PoverkaType", "PoverkaType", ComboBox1);
}

void TFrame16::SaveSettings(platform::IniFile& file, const std::string&) {
    SaveComboIndex(file, "PoverkaType", "PoverkaType", ComboBox1);
}
