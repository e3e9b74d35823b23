#pragma once
// The records the recorder's replies carry, and the configuration the wizard loads into it.
// Every record is decoded field by field from the wire bytes (big-endian integers, packed-BCD
// dates); nothing relies on the in-memory layout.
#include <array>
#include <cstddef>
#include <cstdint>

// A date and time of the recorder's clock (6 packed-BCD bytes on the wire).
struct TDeviceDateTime {
    uint8_t day = 0;
    uint8_t month = 0;
    uint8_t year = 0;  // two digits
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
};
// Throws TReceiveDataException when a byte decodes above 99; makes no other check.
TDeviceDateTime GetDeviceDateTime(const uint8_t* p);

// One value per phase, big-endian u16 each on the wire (6 bytes).
struct TPhaseValues {
    uint16_t A = 0;
    uint16_t B = 0;
    uint16_t C = 0;
};
TPhaseValues GetPhaseValues(const uint8_t* p);

// The "find" reply (3 bytes).
struct TFindRecord {
    uint16_t SerialNumber = 0;
    uint8_t PasswordState = 0;  // 0 no password, 255 a password is set
};
constexpr size_t kFindRecordSize = 3;
void DecodeFindRecord(const uint8_t* p, TFindRecord& record);

// The "rinfo" reply (48 bytes).
struct TInfoRecord {
    std::array<uint8_t, 2> AtmegaVersion{};
    std::array<uint8_t, 2> FLEXVersion{};
    std::array<uint8_t, 2> ADSPVersion{};
    uint16_t Unominal = 0;   // 0.01 V
    uint16_t Uproval = 0;    // 0.01 V
    uint16_t Uperenapr = 0;  // 0.01 V
    uint16_t Fnom = 0;       // 0.01 Hz
    uint8_t Flag_ConnectionType = 0;
    uint8_t Flag_RecordType = 0;
    uint8_t Flag_State = 0;
    uint8_t TransducerType_A = 0;
    uint8_t TransducerRange_A = 0;
    uint32_t TransducerSerialNumber_A = 0;  // 24 bits on the wire
    uint8_t TransducerType_B = 0;
    uint8_t TransducerRange_B = 0;
    uint32_t TransducerSerialNumber_B = 0;
    uint8_t TransducerType_C = 0;
    uint8_t TransducerRange_C = 0;
    uint32_t TransducerSerialNumber_C = 0;
    TDeviceDateTime LastWorkStart;
    TDeviceDateTime LastFLASHErase;
    uint8_t DayCount = 0;
    uint16_t MinuteCount = 0;  // minute of the day, 0..1439
    uint8_t Flag_RoundBufferIsFull = 0;
};
constexpr size_t kInfoRecordSize = 48;
// Writes the fields in wire order; a date byte above 99 throws TReceiveDataException with the
// fields before it already written.
void DecodeInfoRecord(const uint8_t* p, TInfoRecord& record);

// What the wizard knows of the connected recorder: the information block and the serial number
// from "find" (zero-extended).
struct TDeviceRecord : TInfoRecord {
    uint32_t SerialNumber = 0;
};

// The "lcnfg" payload (10 bytes).
struct TConfigRecord {
    uint16_t Unominal = 22000;
    uint16_t Uproval = 19800;
    uint16_t Uperenapr = 24200;
    uint16_t Fnom = 5000;
    uint8_t Flag_ConnectionType = 0;  // four-wire
    uint8_t Flag_RecordType = 0;      // linear
};
constexpr size_t kConfigRecordSize = 10;
void EncodeConfigRecord(const TConfigRecord& config, uint8_t* p);
// True when the recorder reports exactly this configuration.
bool ConfigMatches(const TDeviceRecord& device, const TConfigRecord& config);

// The "rtest" reply (4 fault masks).
struct TTestRecord {
    uint8_t Memory_Init = 0;
    uint8_t Device_Init = 0;
    uint8_t Programm_Init = 0;
    uint8_t MicroLan_Init = 0;
    bool Passed() const { return Memory_Init == 0 && Device_Init == 0 && Programm_Init == 0 && MicroLan_Init == 0; }
};
constexpr size_t kTestRecordSize = 4;
TTestRecord GetTestRecord(const uint8_t* p);

// The "rtime" reply: the weekday (packed BCD, 1..7) at offset 0, the clock at offsets 1..6.
constexpr size_t kTimeReplySize = 7;
constexpr size_t kTimeReplyWeekday = 0;
constexpr size_t kTimeReplyDateTime = 1;

// One event of a minute record: two big-endian words, each a 2-bit code and a 14-bit value.
struct TEventEntry {
    uint16_t PhaseTime = 0;
    uint16_t TypeDepth = 0;
    uint8_t Phase = 0;   // 0 phase C, 1 phase B, 2 phase A
    uint16_t Time = 0;
    uint8_t Type = 0;    // 1 dip, 2 overvoltage
    uint16_t Depth = 0;
};
TEventEntry MakeEventEntry(uint16_t phaseTime, uint16_t typeDepth);

constexpr size_t kEventCount = 16;
struct TEventBuffer {
    std::array<TEventEntry, kEventCount> Entries{};
};
TEventBuffer GetEventBuffer(const uint8_t* p);  // 64 bytes

// Event statistics of a minute record: 31 named words and a reserved one.
struct TEventInfo {
    uint16_t Predp_proval_t_A = 0, Predp_proval_value_max_A = 0, Predp_perenapr_t_A = 0,
             Predp_perenapr_value_max_A = 0;
    uint16_t Predp_proval_t_B = 0, Predp_proval_value_max_B = 0, Predp_perenapr_t_B = 0,
             Predp_perenapr_value_max_B = 0;
    uint16_t Predp_proval_t_C = 0, Predp_proval_value_max_C = 0, Predp_perenapr_t_C = 0,
             Predp_perenapr_value_max_C = 0;
    uint16_t Obshee_proval_t_A = 0, Proval_value_max_A = 0, Obshee_perenapr_t_A = 0, Perenapr_value_max_A = 0;
    uint16_t Obshee_proval_t_B = 0, Proval_value_max_B = 0, Obshee_perenapr_t_B = 0, Perenapr_value_max_B = 0;
    uint16_t Obshee_proval_t_C = 0, Proval_value_max_C = 0, Obshee_perenapr_t_C = 0, Perenapr_value_max_C = 0;
    uint16_t Proval_counter_A = 0, Perenapr_counter_A = 0, Proval_counter_B = 0, Perenapr_counter_B = 0,
             Proval_counter_C = 0, Perenapr_counter_C = 0;
    uint16_t Osob_sob_counter = 0;
    std::array<uint8_t, 2> Reserved{};  // word 31, kept as received
};
constexpr size_t kEventInfoWords = 31;
// The named words in wire order, for code that walks them.
struct TEventInfoField {
    const char* Name;
    uint16_t TEventInfo::*Member;
};
extern const std::array<TEventInfoField, kEventInfoWords> EventInfoFields;
TEventInfo GetEventInfo(const uint8_t* p);  // 64 bytes

// One minute of measurements (the 254 data bytes of the "rpnt" block); raw, unscaled values.
struct TPointRecord {
    uint16_t FileRecordNumber = 0;
    TPhaseValues U, U_1, U_lin, U_lin_1;
    uint16_t U_pposl = 0;
    TPhaseValues I, I_1;
    uint16_t I_pposl = 0;
    uint16_t F_usr_1 = 0, F_usr_2 = 0, F_usr_3 = 0;
    TPhaseValues Ph_UU_usr, Ph_UI_usr;
    uint16_t Coef_nesim_U_oposl = 0, Coef_nesim_U_nulposl = 0, Coef_nesim_I_oposl = 0, Coef_nesim_I_nulposl = 0;
    TPhaseValues Coef_nesin_U, Coef_nesin_I;
    TPhaseValues P, Q, S;
    TPhaseValues Rasm_I_P;
    uint16_t Flags_error = 0;
    uint16_t Flags_incorrect = 0;
    std::array<uint8_t, 10> Reserved{};
    uint16_t Temperature = 0;
    TEventBuffer Buf_osob_sob;
    TEventInfo Info_osob_sob;
    TDeviceDateTime DateTime;
};
constexpr size_t kPointRecordSize = 254;
// Writes the fields in wire order; a date byte above 99 throws TReceiveDataException.
void DecodePointRecord(const uint8_t* p, TPointRecord& record);
