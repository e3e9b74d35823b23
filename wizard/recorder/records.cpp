/*
 * Turns raw reply bytes from the recorder into the structs of records.h, and builds the "lcnfg"
 * payload from a configuration. Each decoder reads fixed offsets from a caller-supplied pointer,
 * so the buffer must hold at least the record's size. Integers are read big-endian and dates as
 * packed BCD. The minute-record decoder is built from the phase, event-buffer, event-info and date
 * decoders. The event-info decoder walks the EventInfoFields table, which texts.cpp also walks to
 * print the same words by name.
 */
#include "wizard/recorder/records.h"

#include "wizard/recorder/codecs.h"

// The six bytes are day, month, year, hour, minute and second in that order, each one packed-BCD
// value.
TDeviceDateTime GetDeviceDateTime(const uint8_t* p) {
    TDeviceDateTime t;
    t.day = static_cast<uint8_t>(FromBCD(p[0]));
    t.month = static_cast<uint8_t>(FromBCD(p[1]));
    t.year = static_cast<uint8_t>(FromBCD(p[2]));
    t.hour = static_cast<uint8_t>(FromBCD(p[3]));
    t.minute = static_cast<uint8_t>(FromBCD(p[4]));
    t.second = static_cast<uint8_t>(FromBCD(p[5]));
    return t;
}

// Phases A, B and C come from offsets 0, 2 and 4, six bytes in all.
TPhaseValues GetPhaseValues(const uint8_t* p) {
    TPhaseValues v;
    v.A = GetU16BE(p);
    v.B = GetU16BE(p + 2);
    v.C = GetU16BE(p + 4);
    return v;
}

// The serial number is in bytes 0..1 and the password state in byte 2, three bytes as
// kFindRecordSize says.
void DecodeFindRecord(const uint8_t* p, TFindRecord& record) {
    record.SerialNumber = GetU16BE(p);
    record.PasswordState = p[2];
}

// The version pairs are copied raw. The 24-bit serials sit at 19, 24 and 29, the dates at 32 and
// 38, and byte 47 is the last of the 48.
void DecodeInfoRecord(const uint8_t* p, TInfoRecord& r) {
    r.AtmegaVersion = {p[0], p[1]};
    r.FLEXVersion = {p[2], p[3]};
    r.ADSPVersion = {p[4], p[5]};
    r.Unominal = GetU16BE(p + 6);
    r.Uproval = GetU16BE(p + 8);
    r.Uperenapr = GetU16BE(p + 10);
    r.Fnom = GetU16BE(p + 12);
    r.Flag_ConnectionType = p[14];
    r.Flag_RecordType = p[15];
    r.Flag_State = p[16];
    r.TransducerType_A = p[17];
    r.TransducerRange_A = p[18];
    r.TransducerSerialNumber_A = GetU24BE(p + 19);
    r.TransducerType_B = p[22];
    r.TransducerRange_B = p[23];
    r.TransducerSerialNumber_B = GetU24BE(p + 24);
    r.TransducerType_C = p[27];
    r.TransducerRange_C = p[28];
    r.TransducerSerialNumber_C = GetU24BE(p + 29);
    r.LastWorkStart = GetDeviceDateTime(p + 32);
    r.LastFLASHErase = GetDeviceDateTime(p + 38);
    r.DayCount = p[44];
    r.MinuteCount = GetU16BE(p + 45);
    r.Flag_RoundBufferIsFull = p[47];
}

// Bytes 0..9 use the same order and widths as bytes 6..15 of the "rinfo" reply. p must have room
// for kConfigRecordSize bytes.
void EncodeConfigRecord(const TConfigRecord& c, uint8_t* p) {
    PutU16BE(p, c.Unominal);
    PutU16BE(p + 2, c.Uproval);
    PutU16BE(p + 4, c.Uperenapr);
    PutU16BE(p + 6, c.Fnom);
    p[8] = c.Flag_ConnectionType;
    p[9] = c.Flag_RecordType;
}

// Only the six configured fields are compared. A recorder whose Flag_State, transducers or serial
// number differ still matches.
bool ConfigMatches(const TDeviceRecord& d, const TConfigRecord& c) {
    return d.Unominal == c.Unominal && d.Uproval == c.Uproval && d.Uperenapr == c.Uperenapr && d.Fnom == c.Fnom &&
           d.Flag_ConnectionType == c.Flag_ConnectionType && d.Flag_RecordType == c.Flag_RecordType;
}

TTestRecord GetTestRecord(const uint8_t* p) { return TTestRecord{p[0], p[1], p[2], p[3]}; }

// Each word is split into its top 2 bits and low 14 bits, and both raw words are kept. For
// example, 0x8005 gives Phase 2 and Time 5, and 0x4064 gives Type 1 and Depth 100.
TEventEntry MakeEventEntry(uint16_t phaseTime, uint16_t typeDepth) {
    TEventEntry e;
    e.PhaseTime = phaseTime;
    e.TypeDepth = typeDepth;
    e.Phase = static_cast<uint8_t>(phaseTime >> 14);
    e.Time = static_cast<uint16_t>(phaseTime & 0x3FFF);
    e.Type = static_cast<uint8_t>(typeDepth >> 14);
    e.Depth = static_cast<uint16_t>(typeDepth & 0x3FFF);
    return e;
}

// Entry i reads the words at 4*i and 4*i+2, so the 16 entries span 64 bytes.
TEventBuffer GetEventBuffer(const uint8_t* p) {
    TEventBuffer b;
    for (size_t i = 0; i < kEventCount; ++i) b.Entries[i] = MakeEventEntry(GetU16BE(p + 4 * i), GetU16BE(p + 4 * i + 2));
    return b;
}

// The macro stringizes the member name, so each Name is the identifier itself. Table order is wire
// order, because entry i is read from offset 2*i.
#define TLV_EVENT_INFO_FIELD(name) TEventInfoField{#name, &TEventInfo::name}
const std::array<TEventInfoField, kEventInfoWords> EventInfoFields{{
    TLV_EVENT_INFO_FIELD(Predp_proval_t_A),    TLV_EVENT_INFO_FIELD(Predp_proval_value_max_A),
    TLV_EVENT_INFO_FIELD(Predp_perenapr_t_A),  TLV_EVENT_INFO_FIELD(Predp_perenapr_value_max_A),
    TLV_EVENT_INFO_FIELD(Predp_proval_t_B),    TLV_EVENT_INFO_FIELD(Predp_proval_value_max_B),
    TLV_EVENT_INFO_FIELD(Predp_perenapr_t_B),  TLV_EVENT_INFO_FIELD(Predp_perenapr_value_max_B),
    TLV_EVENT_INFO_FIELD(Predp_proval_t_C),    TLV_EVENT_INFO_FIELD(Predp_proval_value_max_C),
    TLV_EVENT_INFO_FIELD(Predp_perenapr_t_C),  TLV_EVENT_INFO_FIELD(Predp_perenapr_value_max_C),
    TLV_EVENT_INFO_FIELD(Obshee_proval_t_A),   TLV_EVENT_INFO_FIELD(Proval_value_max_A),
    TLV_EVENT_INFO_FIELD(Obshee_perenapr_t_A), TLV_EVENT_INFO_FIELD(Perenapr_value_max_A),
    TLV_EVENT_INFO_FIELD(Obshee_proval_t_B),   TLV_EVENT_INFO_FIELD(Proval_value_max_B),
    TLV_EVENT_INFO_FIELD(Obshee_perenapr_t_B), TLV_EVENT_INFO_FIELD(Perenapr_value_max_B),
    TLV_EVENT_INFO_FIELD(Obshee_proval_t_C),   TLV_EVENT_INFO_FIELD(Proval_value_max_C),
    TLV_EVENT_INFO_FIELD(Obshee_perenapr_t_C), TLV_EVENT_INFO_FIELD(Perenapr_value_max_C),
    TLV_EVENT_INFO_FIELD(Proval_counter_A),    TLV_EVENT_INFO_FIELD(Perenapr_counter_A),
    TLV_EVENT_INFO_FIELD(Proval_counter_B),    TLV_EVENT_INFO_FIELD(Perenapr_counter_B),
    TLV_EVENT_INFO_FIELD(Proval_counter_C),    TLV_EVENT_INFO_FIELD(Perenapr_counter_C),
    TLV_EVENT_INFO_FIELD(Osob_sob_counter),
}};
#undef TLV_EVENT_INFO_FIELD

// The 31 words fill bytes 0..61; bytes 62..63 go to Reserved unchanged.
TEventInfo GetEventInfo(const uint8_t* p) {
    TEventInfo info;
    for (size_t i = 0; i < kEventInfoWords; ++i) info.*(EventInfoFields[i].Member) = GetU16BE(p + 2 * i);
    info.Reserved = {p[62], p[63]};
    return info;
}

// The 10 reserved bytes are at 108..117, the events at 120..247 and the date at 248..253, ending
// at 254. The date is read last, so a bad BCD byte throws only after every other field is written.
void DecodePointRecord(const uint8_t* p, TPointRecord& r) {
    r.FileRecordNumber = GetU16BE(p);
    r.U = GetPhaseValues(p + 2);
    r.U_1 = GetPhaseValues(p + 8);
    r.U_lin = GetPhaseValues(p + 14);
    r.U_lin_1 = GetPhaseValues(p + 20);
    r.U_pposl = GetU16BE(p + 26);
    r.I = GetPhaseValues(p + 28);
    r.I_1 = GetPhaseValues(p + 34);
    r.I_pposl = GetU16BE(p + 40);
    r.F_usr_1 = GetU16BE(p + 42);
    r.F_usr_2 = GetU16BE(p + 44);
    r.F_usr_3 = GetU16BE(p + 46);
    r.Ph_UU_usr = GetPhaseValues(p + 48);
    r.Ph_UI_usr = GetPhaseValues(p + 54);
    r.Coef_nesim_U_oposl = GetU16BE(p + 60);
    r.Coef_nesim_U_nulposl = GetU16BE(p + 62);
    r.Coef_nesim_I_oposl = GetU16BE(p + 64);
    r.Coef_nesim_I_nulposl = GetU16BE(p + 66);
    r.Coef_nesin_U = GetPhaseValues(p + 68);
    r.Coef_nesin_I = GetPhaseValues(p + 74);
    r.P = GetPhaseValues(p + 80);
    r.Q = GetPhaseValues(p + 86);
    r.S = GetPhaseValues(p + 92);
    r.Rasm_I_P = GetPhaseValues(p + 98);
    r.Flags_error = GetU16BE(p + 104);
    r.Flags_incorrect = GetU16BE(p + 106);
    for (size_t i = 0; i < r.Reserved.size(); ++i) r.Reserved[i] = p[108 + i];
    r.Temperature = GetU16BE(p + 118);
    r.Buf_osob_sob = GetEventBuffer(p + 120);
    r.Info_osob_sob = GetEventInfo(p + 184);
    r.DateTime = GetDeviceDateTime(p + 248);
}
