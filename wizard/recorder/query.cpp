/*
 * Implements the two sides of the recorder queries. Send-side constructors validate their
 * arguments and fill the fixed payload, throwing TSendDataException before anything reaches the
 * port. Receive-side ToString methods decode the reply buffer into display text and throw
 * TReceiveDataException for a reply they cannot accept.
 */
#include "wizard/recorder/query.h"

#include "wizard/recorder/texts.h"

TSendData::TSendData(const char* command) : Command(command) {
    // A null or empty command word is refused here, since SendQuery runs strlen on it.
    if (!command || !*command) throw TSendDataException();
}

// The base class has no payload, and asking it for one throws.
const uint8_t* TSendData::GetData() const { throw TSendDataException(); }

std::string T_Y_ReceiveData::ToString() const {
    // Only the first reply byte decides the result.
    if (Buffer[0] == 'Y') return "OK\n";
    throw TReceiveDataException();
}

std::string T_YN_ReceiveData::ToString() const {
    if (Buffer[0] == 'Y') return "YES\n";
    if (Buffer[0] == 'N') return "NO\n";
    throw TReceiveDataException();
}

std::string TReceiveData_find::ToString() const {
    TFindRecord r;
    DecodeFindRecord(Buffer, r);
    return "SerialNumber=" + std::to_string(r.SerialNumber) + "\n" + "PasswordState=" + PasswordStateText(r.PasswordState);
}

std::string TReceiveData_rtest::ToString() const { return TestRecordText(GetTestRecord(Buffer)); }

std::string TReceiveData_rinfo::ToString() const {
    TInfoRecord r;
    DecodeInfoRecord(Buffer, r);
    return InfoRecordText(r);
}

std::string TReceiveData_rtime::ToString() const {
    int weekday = FromBCD(Buffer[kTimeReplyWeekday]);
    TDeviceDateTime t = GetDeviceDateTime(Buffer + kTimeReplyDateTime);
    // This is the same date and time check time_optimization applies, so a bad clock reply throws
    // here too.
    if (!CheckDate(weekday, t.day, t.month, t.year) || !CheckTime(t.hour, t.minute, t.second))
        throw TReceiveDataException();
    return "Weekday=" + std::to_string(weekday) + "\n" + "DateTime=" + DateTimeText(t) + "\n";
}

std::string TReceiveData_rdat::ToString() const {
    TPointRecord r;
    DecodePointRecord(Buffer, r);
    return PointRecordText(r);
}

TSendData_lcnfg::TSendData_lcnfg(const TConfigRecord& config) : TConstSendData("lcnfg") {
    // All three checks run before encoding, so Payload is not written when the constructor throws.
    if (!CheckFnom(config.Fnom) || !CheckConnectionType(config.Flag_ConnectionType) ||
        !CheckFlag(config.Flag_RecordType))
        throw TSendDataException();
    EncodeConfigRecord(config, Payload);
}

TSendData_ltime::TSendData_ltime(int hour, int minute, int second) : TConstSendData("ltime") {
    if (!CheckTime(hour, minute, second)) throw TSendDataException();
    // time_optimization's ltime(0, 1, 49) fills the three bytes with ToBCD of 0, 1 and 49, in that
    // order.
    Payload[0] = ToBCD(static_cast<uint16_t>(hour));
    Payload[1] = ToBCD(static_cast<uint16_t>(minute));
    Payload[2] = ToBCD(static_cast<uint16_t>(second));
}

TSendData_rdat::TSendData_rdat(uint32_t day, uint32_t minute) : TConstSendData("rpnt") {
    // Day 0..7 goes into one byte and minute 0..1439 into the next two bytes through PutU16BE.
    // Command_rpnt's example of day 0, minute 1439 passes this check.
    if (day > 7 || minute > 1439) throw TSendDataException();
    Payload[0] = static_cast<uint8_t>(day);
    PutU16BE(Payload + 1, static_cast<uint16_t>(minute));
}
