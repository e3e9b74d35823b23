/*
 * The report page collects the protocol number, its date and the read-only recorder serial number,
 * and normalises the number both when it is typed and when it is loaded. Snapshot hands the three
 * values out as a plain ReportPageData. Each Write function then turns one value into a
 * "ReportHeader" record passed to DatWrite, so writing reads only the snapshot and never the
 * widgets.
 */
#include "wizard/pages/reportpage.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "wizard/controls/datetimepicker.h"
#include "wizard/controls/edit.h"
#include "wizard/report/controlserialize.h"

TFrame13::TFrame13(QWidget* parent, const std::string& name) : TFrame2(parent, name) {
    SetTitle("Формирование отчёта");
    SetHelpText({"Укажите номер протокола поверки и нажмите \"Отчёт\".", "",
                 "Части отчёта сохраняются в каталоге \"Result\" рабочего каталога, в каталоге заводского номера "
                 "регистратора и в нём в каталоге номера протокола, например:",
                 "Result/4/37/Report_4_37_Header.rtf", "Result/4/37/Report_4_37_U_F_Ph.rtf",
                 "Result/4/37/Report_4_37_ProvalPerenapr.rtf", "Result/4/37/Report_4_37_IPT300_I_Ph.rtf"});
    BitBtn2->setText(QStringLiteral("Отчёт"));
    auto* form = new QFormLayout(Panel13);
    form->setContentsMargins(17, 8, 8, 8);
    Edit6 = new TEdit(Panel13, "Edit6");
    Edit6->setFixedWidth(120);
    Edit6->OnExit = [this](QObject* s) { Edit6Exit(s); };
    DateTimePicker1 = new TDateTimePicker(Panel13, "DateTimePicker1");
    DateTimePicker1->setFixedWidth(220);
    auto* recorder = new QLabel(QStringLiteral("Регистратор"), Panel13);
    QFont f = recorder->font();
    f.setBold(true);
    recorder->setFont(f);
    Edit1 = new TEdit(Panel13, "Edit1", true);
    Edit1->setFixedWidth(120);
    form->addRow(QStringLiteral("Протокол поверки номер"), Edit6);
    form->addRow(QStringLiteral("от"), DateTimePicker1);
    form->addRow(recorder);
    form->addRow(QStringLiteral("Заводской номер"), Edit1);
}

// A refused text is rejected with the refusal message and left in place for correction. An
// accepted text is rewritten only when its normal form differs, so a text already in normal form
// causes no SetText.
void TFrame13::Edit6Exit(QObject*) {
    const std::string text = Edit6->Text();
    if (!ProtocolNumberAccepts(text)) {
        Edit6->Reject(ProtocolNumberRefusedText);
        return;
    }
    // The protocol prints the field's text and the reports' folder and file names carry the
    // number: "+5" or "013" would print otherwise than the files are named.
    const std::string number = ProtocolNumberForm(text);
    if (number != text) Edit6->SetText(number);
}

// Copies all three values in one call, so report writing that follows never reads the widgets.
ReportPageData TFrame13::Snapshot() const { return {Edit6->Text(), DateTimePicker1->Date(), Edit1->Text()}; }

void TFrame13::LoadSettings(platform::IniFile& file, const std::string&) {
    LoadControlText(file, "ReportHeader", "ProtocolNumber", Edit6);
    // A number stored as it was typed before the field took one form.
    Edit6->SetText(ProtocolNumberForm(Edit6->Text()));
    // Kept in the file as it was typed until the number is changed.
    KeepAsLoaded(Edit6);
}

void TFrame13::SaveSettings(platform::IniFile& file, const std::string&) {
    SaveControlText(file, "ReportHeader", "ProtocolNumber", Edit6);
}

void WriteProtocolNumber(const ReportPageData& p) {
    // The number is normalised again here, so even a snapshot taken before Edit6Exit ran writes
    // the same form the report files are named by.
    DatWrite(DatControlRecord("ReportHeader", "ProtocolNumber", ProtocolNumberForm(p.ProtocolNumber)));
}
// Unlike the number, the date and the serial number are written exactly as the snapshot holds
// them.
void WriteProtocolDate(const ReportPageData& p) { DatWrite(DatControlRecord("ReportHeader", "ProtocolDate", p.ProtocolDate)); }
void WriteSerialNumber(const ReportPageData& p) { DatWrite(DatControlRecord("ReportHeader", "SerialNumber", p.SerialNumber)); }
