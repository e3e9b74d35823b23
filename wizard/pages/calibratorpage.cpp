/*
 * Drives the calibrator choice page, a drop-down of serial numbers and a next button that is
 * enabled only while an item is selected. CalibratorComboList fills the drop-down with the combo's
 * signals blocked and stores each calibrator pointer as item data. After a refill, Changed clears
 * the selection and runs ComboBox1Change once, so the button is disabled. LoadSettings reads two
 * automatic-measurement values from section AutoStage. CalibratorSummary turns a calibrator's info
 * and its signal units into multi-line text.
 */
#include "wizard/pages/calibratorpage.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <algorithm>

#include "platform/inifile.h"
#include "wizard/controls/combobox.h"
#include "wizard/recorder/texts.h"

// Starts false until a calibrator run sets it.
bool CalibratorRunOk = false;

TFrame19::TFrame19(QWidget* parent, const std::string& name) : TFrame2(parent, name) {
    SetTitle("Автоматизированная поверка: подключение к калибратору");
    SetHelpText({"Укажите серийный номер ", "калибратора, подключенного ", "к поверяемому регистратору."});
    Label2 = new QLabel(QStringLiteral("Серийный номер калибратора"), Panel13);
    Label2->setObjectName(QStringLiteral("Label2"));
    ComboBox1 = new TComboBox(Panel13, "ComboBox1", TComboBox::DropDownList, {});
    ComboBox1->setMinimumWidth(200);
    ComboBox1->OnChange = [this](QObject* s) { ComboBox1Change(s); };
    auto* l = new QVBoxLayout(Panel13);
    l->setContentsMargins(17, 8, 8, 8);
    l->addWidget(Label2, 0, Qt::AlignLeft);
    l->addWidget(ComboBox1, 0, Qt::AlignLeft);
    l->addStretch(1);
    // Starts disabled because the list starts empty and nothing is selected.
    BitBtn2->setEnabled(false);
}

// ItemIndex is -1 when nothing is selected, which keeps the button off; any item from index 0 up
// turns it on.
void TFrame19::ComboBox1Change(QObject*) { BitBtn2->setEnabled(ComboBox1->ItemIndex() >= 0); }

void TFrame19::LoadSettings(platform::IniFile& file, const std::string&) {
    // A negative count would leave an automatic point without a single attempt.
    ErrorRepeatCount = static_cast<int>(std::clamp<long long>(file.ReadInteger("AutoStage", "ErrorRepeatCount", 0), 0, 1000000));
    ProvalPerenaprStartWait = static_cast<int>(file.ReadInteger("AutoStage", "ProvalPerenaprStartWait", 20000));
}

void CalibratorComboList::Clear() {
    // Blocks OnChange while the items are removed; Changed runs the handler once after the refill.
    QSignalBlocker b(page_->ComboBox1);
    page_->ComboBox1->clear();
}

void CalibratorComboList::Add(const std::string& serialNumber, TCalibrator* calibrator) {
    QSignalBlocker b(page_->ComboBox1);
    // The combo only keeps the pointer as item data and does not own the calibrator.
    page_->ComboBox1->addItem(QString::fromStdString(serialNumber), QVariant::fromValue(static_cast<void*>(calibrator)));
}

void CalibratorComboList::Changed() {
    {
        QSignalBlocker b(page_->ComboBox1);
        page_->ComboBox1->setCurrentIndex(-1);  // a refilled list selects nothing
    }
    // Called directly because the blocked setCurrentIndex emitted no change, so without this call
    // the button would keep its old state.
    page_->ComboBox1Change(nullptr);
}

std::string CalibratorSummary(const _SG_CalibratorInfo& info, const std::vector<_SG_UnitInfo>& units) {
    std::string s = "Калибратор";
    // The array size goes along with each fixed-size driver field, so DriverText knows where the
    // buffer ends.
    s += "\n   Заводской номер: " + DriverText(info.sSerialNumber, sizeof info.sSerialNumber) + "\n";
    s += "   Наименование: " + DriverText(info.sDescription, sizeof info.sDescription) + "\n";
    s += "   Комментарий: " + DriverText(info.sComment, sizeof info.sComment) + "\n";
    s += "\nСигнальные модули\n";
    for (const auto& u : units) {
        // nIndex counts from 0 and the text counts from 1, so nIndex 0 prints "Модуль 1".
        s += "   Модуль " + std::to_string(uint32_t(u.nIndex + 1)) + "\n";
        s += "      Заводской номер: " + std::to_string(u.nParam1) + "\n";
        s += "      Тип: " + ModuleTypeText(static_cast<int32_t>(u.nType)) + "\n";
        s += "      Число каналов: " + std::to_string(u.nSignalOutputsNumber) + "\n\n";
    }
    return s;
}
