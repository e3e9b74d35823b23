#pragma once
// "Формирование отчёта": the protocol number and date, the recorder's serial number and the
// "Отчёт" button.
#include "wizard/frame2.h"
#include "wizard/measurement/datfile.h"
#include "wizard/report/protocolnumber.h"

class TDateTimePicker;
class TEdit;

// The page's values as plain data, taken on the GUI thread for the report writers.
struct ReportPageData {
    std::string ProtocolNumber;  // Edit6
    CalendarDate ProtocolDate;   // DateTimePicker1
    std::string SerialNumber;    // Edit1
};

class TFrame13 : public TFrame2 {
    Q_OBJECT
public:
    TFrame13(QWidget* parent, const std::string& name);

    TEdit* Edit6;                      // protocol number
    TDateTimePicker* DateTimePicker1;  // protocol date
    TEdit* Edit1;                      // the recorder's serial number (read-only)

    // The protocol number must be a decimal integer above 0.
    void Edit6Exit(QObject* Sender);

    ReportPageData Snapshot() const;

    // Section "ReportHeader", key "ProtocolNumber".
    void LoadSettings(platform::IniFile& file, const std::string& section) override;
    void SaveSettings(platform::IniFile& file, const std::string& section) override;
};

// The protocol number as the reports name their files (ProtocolNumberForm).
void WriteProtocolNumber(const ReportPageData& page);
void WriteProtocolDate(const ReportPageData& page);
void WriteSerialNumber(const ReportPageData& page);
