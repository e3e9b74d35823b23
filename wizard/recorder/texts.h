#pragma once
// Texts of the recorder's codes, bit masks, events and records (UTF-8). All functions are pure
// and never fail: an unknown code gives its number followed by a fallback text.
#include <cstdint>
#include <string>

#include "wizard/recorder/records.h"

// Value texts.
std::string FnomText(uint16_t fnom);
std::string ConnectionTypeText(uint8_t type);
std::string RecordTypeText(uint8_t type);
std::string StateText(uint8_t state);
std::string RoundBufferText(uint8_t full);
std::string PasswordStateText(uint8_t state);
std::string PhaseText(uint16_t phase);
std::string EventTypeText(uint16_t type);
std::string TransducerTypeText(uint8_t type);  // shown to the technician; "" when unknown
std::string TransducerTypeName(uint8_t type);  // Latin form used in names; "" when unknown
std::string ModuleTypeText(int32_t type);      // calibrator unit type

// Self-test bit texts (bits 0..6 of each TTestRecord byte).
std::string MemoryErrorBitText(int bit);
std::string DeviceErrorBitText(int bit);
std::string ProgramErrorBitText(int bit);
std::string MicroLanErrorBitText(int bit);
// Minute-record flag bit texts (bits 0..15).
std::string FlagsErrorBitText(int bit);
std::string FlagsIncorrectBitText(int bit);
// Journal event codes.
std::string EventCodeText(uint16_t code);

// Bit joiners: every set bit, lowest first.
std::string MemoryErrorText(uint8_t bits);   // "\n\t" + bit text
std::string DeviceErrorText(uint8_t bits);
std::string ProgramErrorText(uint8_t bits);
std::string MicroLanErrorText(uint8_t bits);
std::string FlagsErrorText(uint16_t mask);       // "\n\tbit<n>=" + bit text
std::string FlagsIncorrectText(uint16_t mask);
std::string FlagsErrorMessage(uint16_t mask);    // "\n  " + bit text
std::string FlagsIncorrectMessage(uint16_t mask);

// Record texts.
std::string DateTimeText(const TDeviceDateTime& t);  // "dd.mm.yy hh:mi:ss"
std::string VersionText(const std::array<uint8_t, 2>& version);
std::string PhaseValuesText(const TPhaseValues& v);
std::string EventEntryText(const TEventEntry& e);
std::string EventBufferText(const TEventBuffer& b);
std::string EventInfoText(const TEventInfo& info);
std::string InfoRecordText(const TInfoRecord& r);
std::string TestRecordText(const TTestRecord& r);
std::string PointRecordText(const TPointRecord& r);
// The device page's text; real numbers with the given decimal separator.
std::string DeviceInfoText(const TDeviceRecord& r, char decimalSeparator);
// The same with the user's decimal separator.
std::string DeviceInfoText(const TDeviceRecord& r);

// Records of the recorder's event journal.
class TEvent0 {
public:
    TEvent0(uint16_t code, const TDeviceDateTime& dateTime) : Code(code), DateTime(dateTime) {}
    virtual ~TEvent0() = default;
    virtual int RecordSize() const { return 8; }
    virtual std::string ToString() const;

    uint16_t Code;
    TDeviceDateTime DateTime;
};

// An event that carries the configuration.
class TEvent1 : public TEvent0 {
public:
    struct Payload {
        uint16_t Unominal = 0;
        uint16_t Uproval = 0;
        uint16_t Uperenapr = 0;
        uint8_t Flag_ConnectionType = 0;
        uint8_t Flag_RecordType = 0;
    };
    TEvent1(uint16_t code, const TDeviceDateTime& dateTime, const Payload& payload)
        : TEvent0(code, dateTime), Data(payload) {}
    int RecordSize() const override { return 16; }
    std::string ToString() const override;

    Payload Data;
};

// An event that carries a self-test result.
class TEvent2 : public TEvent0 {
public:
    TEvent2(uint16_t code, const TDeviceDateTime& dateTime, const TTestRecord& test)
        : TEvent0(code, dateTime), Test(test) {}
    int RecordSize() const override { return 16; }
    std::string ToString() const override;

    TTestRecord Test;
};
