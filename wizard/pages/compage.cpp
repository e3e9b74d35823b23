/*
 * Builds the serial-port page: an editable port-number combo offering 1 to 256, plus four hidden
 * combos for rate, parity, data bits and stop bits. Each hidden combo's item index is what the
 * matching field stores. LoadSettings fills the fields and the combos from section COM.
 * BitBtn2Click validates what the combos show, copies it into the fields and sets SettingsValid.
 * SaveSettings writes the fields, so a typed port reaches the file only after a successful
 * validation. SetTransducerSerials is a helper that writes phase serial numbers into the header
 * page's transducer grid.
 */
#include "wizard/pages/compage.h"

#include <QPushButton>
#include <QBoxLayout>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>

#include "platform/inifile.h"
#include "platform/numbers.h"
#include "platform/qt/messagebox.h"
#include "wizard/controls/combobox.h"
#include "wizard/controls/stringgrid.h"
#include "wizard/pages/headerpage.h"

namespace {
// Gives the port combo's choices "1" to "256"; because the combo is editable, other numbers can
// still be typed.
std::vector<std::string> PortNumbers() {
    std::vector<std::string> n;
    for (int i = 1; i <= 256; ++i) n.push_back(std::to_string(i));
    return n;
}
}  // namespace

TFrame8::TFrame8(QWidget* parent, const std::string& name) : TFrame2(parent, name) {
    SetTitle("Подключение регистратора к компьютеру");
    SetHelpText({"Подключите регистратор к компьютеру.", "",
                 "Выберите из списка номер COM-порта, к которому подключён регистратор, и нажмите «Далее»."});
    BitBtn1->setVisible(false);
    GroupBox1 = new QGroupBox(QStringLiteral("COM- порт"), Panel13);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* form = new QFormLayout(GroupBox1);
    Label5 = new QLabel(QStringLiteral("Номер"), GroupBox1);
    // DropDown makes the combo editable, unlike the DropDownList combos, so BitBtn2Click must
    // parse its text.
    ComboBox1 = new TComboBox(GroupBox1, "ComboBox1", TComboBox::DropDown, PortNumbers());
    ComboBox1->setMaxVisibleItems(16);
    ComboBox1->setMinimumWidth(120);
    form->addRow(Label5, ComboBox1);
    Label6 = new QLabel(QStringLiteral("Скорость"), GroupBox1);
    // There are sixteen rates at indexes 0 to 15, matching the check baud <= 15; the default index
    // 13 shows "115200".
    ComboBox2 = new TComboBox(GroupBox1, "ComboBox2", TComboBox::DropDownList,
                              {"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "28800", "38400",
                               "56000", "57600", "115200", "128000", "256000"});
    Label7 = new QLabel(QStringLiteral("Parity"), GroupBox1);
    // The list has six items, but validation accepts only indexes 0 to 4, so the trailing empty
    // item is refused.
    ComboBox3 = new TComboBox(GroupBox1, "ComboBox3", TComboBox::DropDownList, {"No parity", "Odd", "Even", "Mark", "Space", ""});
    Label8 = new QLabel(QStringLiteral("ByteSize"), GroupBox1);
    // Index 4 is "8", the ByteSize default.
    ComboBox4 = new TComboBox(GroupBox1, "ComboBox4", TComboBox::DropDownList, {"4", "5", "6", "7", "8"});
    Label9 = new QLabel(QStringLiteral("StopBits"), GroupBox1);
    ComboBox5 = new TComboBox(GroupBox1, "ComboBox5", TComboBox::DropDownList, {"1", "1,5", "2"});
    // Each hidden pair still gets a form row; the combos keep the loaded indexes, and validation
    // reads them even though the user cannot see them.
    for (auto [label, combo] : {std::pair{Label6, ComboBox2}, std::pair{Label7, ComboBox3}, std::pair{Label8, ComboBox4},
                                std::pair{Label9, ComboBox5}}) {
        form->addRow(label, combo);
        label->setVisible(false);
        combo->setVisible(false);
    }
    auto* l = new QVBoxLayout(Panel13);
    l->setContentsMargins(17, 8, 8, 8);
    l->addWidget(GroupBox1, 0, Qt::AlignLeft | Qt::AlignTop);
    l->addStretch(1);
}

void TFrame8::BitBtn2Click(QObject*) {
    // Text that is no decimal integer becomes -1 and fails the port check: "3" passes, while
    // "COM3" and "" are refused.
    const auto number = platform::ParseDecimalInteger(ComboBox1->Text());
    const long long port = number ? *number : -1;
    const int baud = ComboBox2->ItemIndex(), parity = ComboBox3->ItemIndex(), bytes = ComboBox4->ItemIndex(),
              stop = ComboBox5->ItemIndex();
    // The upper bound keeps the static_cast<int> in range. Each index bound is the last valid item
    // of its list.
    if (port > 0 && port <= 0x7FFFFFFF && baud >= 0 && baud <= 15 && parity >= 0 && parity <= 4 && bytes >= 0 &&
        bytes <= 4 && stop >= 0 && stop <= 2) {
        ComNumber = static_cast<int>(port);
        BaudRate = static_cast<uint8_t>(baud);
        Parity = static_cast<uint8_t>(parity);
        ByteSize = static_cast<uint8_t>(bytes);
        StopBits = static_cast<uint8_t>(stop);
        // Returns here so that only a failure reaches the message box.
        SettingsValid = true;
        return;
    }
    // On failure the fields keep their previous values; only the flag drops.
    SettingsValid = false;
    platform_qt::MessageBox("Неверные значения настроек COM-порта", platform_qt::MB_OK | platform_qt::MB_ICONERROR);
}

void TFrame8::LoadSettings(platform::IniFile& file, const std::string&) {
    // Fixes the section to "COM"; def is used when a key is missing.
    auto read = [&](const char* key, long long def) { return file.ReadInteger("COM", key, def); };
    ComNumber = static_cast<int>(read("ComNumber", 1));
    // The defaults select rate index 13 ("115200"), no parity, data bits "8" and one stop bit.
    const long long baud = read("BaudRate", 13), parity = read("Parity", 0), bytes = read("ByteSize", 4),
                    stop = read("StopBits", 0);
    // The fields keep only the low byte of each read value, while the combos below get the full
    // value through index(); a later validation rewrites the fields from the combos.
    BaudRate = static_cast<uint8_t>(baud);
    Parity = static_cast<uint8_t>(parity);
    ByteSize = static_cast<uint8_t>(bytes);
    StopBits = static_cast<uint8_t>(stop);
    TimeOut = static_cast<int>(read("TimeOut", 5000));
    // The port goes in as text because the combo is editable and accepts numbers outside its list.
    ComboBox1->SetText(std::to_string(ComNumber));
    // An index outside a list selects nothing, which the validation then refuses.
    auto index = [](long long v) { return v >= 0 && v <= 0xFFFF ? static_cast<int>(v) : -1; };
    ComboBox2->SetItemIndex(index(baud));
    ComboBox3->SetItemIndex(index(parity));
    ComboBox4->SetItemIndex(index(bytes));
    ComboBox5->SetItemIndex(index(stop));
}

// Writes the fields, not the combos, so edits that were never validated are not saved; TimeOut is
// read but not written here.
void TFrame8::SaveSettings(platform::IniFile& file, const std::string&) {
    file.WriteInteger("COM", "ComNumber", ComNumber);
    file.WriteInteger("COM", "BaudRate", BaudRate);
    file.WriteInteger("COM", "Parity", Parity);
    file.WriteInteger("COM", "ByteSize", ByteSize);
    file.WriteInteger("COM", "StopBits", StopBits);
}

// Row 0 is scanned as well, and every matching row is overwritten, not just the first. If no row
// matches, the grid is left unchanged.
void SetTransducerSerials(TFrame12* header, const std::string& typeText, const std::string& serialA,
                          const std::string& serialB, const std::string& serialC) {
    TStringGrid* g = header->StringGrid2;
    for (int r = 0; r < g->RowCount(); ++r)
        if (g->Cell(0, r) == typeText) {
            g->SetCell(1, r, serialA);
            g->SetCell(2, r, serialB);
            g->SetCell(3, r, serialC);
        }
}
