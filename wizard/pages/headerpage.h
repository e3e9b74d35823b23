#pragma once
// "Редактирование заголовка отчёта": transducer sets, owner, verification equipment, ambient
// conditions, the results of the visual inspection, the functional test and the clock error.
#include <optional>

#include "wizard/frame2.h"
#include "wizard/measurement/datfile.h"

class QScrollArea;
class TComboBox;
class TEdit;
class TStringGrid;

// The page's values as plain data, taken on the GUI thread for the report writers.
struct HeaderPageData {
    GridSnapshot Transducers;  // StringGrid2
    std::string Owner;         // Edit14
    GridSnapshot Equipment;    // StringGrid1
    std::string Temperature, Pressure, Humidity;  // Edit2, Edit3, Edit4
    std::string VisualInspection;  // ComboBox1 text
    std::string FunctionalTest;    // ComboBox4 text
    std::string ClockLimit;        // Edit7
    std::string ClockFact;         // Edit5
};

class TFrame12 : public TFrame2 {
    Q_OBJECT
public:
    TFrame12(QWidget* parent, const std::string& name);

    QScrollArea* ScrollBox1;
    TStringGrid* StringGrid2;  // transducers: types in column 0, serials of phases A, B, C
    TEdit* Edit14;             // owner
    TStringGrid* StringGrid1;  // verification equipment
    TEdit* Edit2;              // temperature
    TEdit* Edit3;              // pressure
    TEdit* Edit4;              // humidity
    TComboBox* ComboBox1;      // visual inspection "Да"/"Нет"
    TComboBox* ComboBox4;      // functional test "Да"/"Нет"
    TEdit* Edit7;              // permitted clock error (read-only, set by the kind page)
    TEdit* Edit5;              // measured clock error

    // The permitted clock error as the settings file holds it ("PogreshnostChasov_nominal").
    std::string PogreshnostChasovNominal;

    void Edit2Exit(QObject* Sender);
    void Edit3Exit(QObject* Sender);
    void Edit4Exit(QObject* Sender);
    void Edit5Exit(QObject* Sender);
    void StringGrid2SetEditText(QObject* Sender, int ACol, int ARow, const std::string& Value);
    void BitBtn1Click(QObject* Sender) override { TFrame2::BitBtn1Click(Sender); }
    void BitBtn2Click(QObject* Sender) override { TFrame2::BitBtn2Click(Sender); }
    void BitBtn3Click(QObject* Sender) override { TFrame2::BitBtn3Click(Sender); }

    HeaderPageData Snapshot() const;

    // Section "ReportHeader" and its grid sections.
    void LoadSettings(platform::IniFile& file, const std::string& section) override;
    void SaveSettings(platform::IniFile& file, const std::string& section) override;
};

// An empty text, or a decimal integer within [minimum, maximum].
bool RangeAccepts(const std::string& text, long long minimum, long long maximum);
// The exit check of a range: a refused text shows `message`, is cleared and gets the focus back.
void RangeCheck(TEdit* edit, long long minimum, long long maximum, const std::string& message);
// An empty cell or a decimal integer above 0.
bool TransducerSerialAccepts(const std::string& text);

// The clock-error numbers are stored and compared in the settings file's syntax (a point),
// whatever the user's locale, so the limit, the measured error and the verdict always agree. What
// the technician types, and the stored nominal, may have a decimal comma instead.
// The permitted clock error shown for the stored nominal: periodic the stored text (in that
// syntax when it is a number), primary the nominal x 0.8 rounded to thousandths. A primary
// nominal that is not a number throws.
std::string ClockErrorLimit(const std::string& nominal, bool primary);
// The measured error rewritten in the shortest form; nothing when it is not a number.
std::optional<std::string> ClockErrorText(const std::string& text);
// |fact| <= |limit|, both read as the clock fields take them (a decimal point or comma, as a
// settings file may hold them); false when either is not a number.
bool ClockIsQuality(const std::string& fact, const std::string& limit);
// A clock field's number as the report data writes every number: with the report's decimal
// separator. A text that is no number stays as it is.
std::string ClockReportText(const std::string& text);

// The report data records of the header.
std::string WriteReportHeaderTransducers(const GridSnapshot& grid);
void WriteReportHeader(const HeaderPageData& page, const std::string& serial);
void WriteReportHeaderTail(const HeaderPageData& page, bool voltageStage, bool dipsStage, const std::string& serial);
void WriteTransducerAppendix(const HeaderPageData& page, const std::string& transducerType);
// The appendix number the header gives the transducer type (3, 4, ...: its row among the rows that
// hold serials); 0 when no such row holds one.
int TransducerAppendixNumber(const HeaderPageData& page, const std::string& transducerType);
