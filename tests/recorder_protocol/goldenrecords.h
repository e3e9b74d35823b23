#pragma once
// Golden wire records written from the recorder's offset tables, with a distinct value in every
// field, shared by the record and text tests.
#include "tests/recorder_protocol/scriptedport.h"

// "rinfo", 48 bytes.
inline Bytes GoldenInfoBytes() {
    return Bytes{
        0x01, 0x02,              // 0 AtmegaVersion 1,2
        0x03, 0x04,              // 2 FLEXVersion 3,4
        0x05, 0x41,              // 4 ADSPVersion 5,65
        0x55, 0xF0,              // 6 Unominal 22000
        0x4D, 0x8A,              // 8 Uproval 19850
        0x5E, 0x88,              // 10 Uperenapr 24200
        0x17, 0x70,              // 12 Fnom 6000
        0x01,                    // 14 Flag_ConnectionType three-wire
        0xFF,                    // 15 Flag_RecordType ring
        0xFF,                    // 16 Flag_State recording
        0x03, 0x41,              // 17 TransducerType_A 3, 18 TransducerRange_A 65
        0x01, 0x86, 0xA0,        // 19 TransducerSerialNumber_A 100000
        0x04, 0x07,              // 22 type B 4, 23 range B 7
        0x12, 0x34, 0x56,        // 24 serial B 1193046
        0x05, 0x09,              // 27 type C 5, 28 range C 9
        0xFE, 0xDC, 0xBA,        // 29 serial C 16702650
        0x31, 0x12, 0x99, 0x23, 0x59, 0x59,  // 32 LastWorkStart 31.12.99 23:59:59
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06,  // 38 LastFLASHErase 01.02.03 04:05:06
        0x06,                    // 44 DayCount 6
        0x05, 0x9F,              // 45 MinuteCount 1439
        0xFF,                    // 47 Flag_RoundBufferIsFull full
    };
}

// "rpnt" data, 254 bytes: byte i is i, so the u16 at offset o is o * 256 + o + 1; the date at
// 248 is 15.06.24 13:45:30.
inline Bytes GoldenPointBytes() {
    Bytes b;
    for (int i = 0; i < 254; ++i) b.push_back(uint8_t(i));
    const uint8_t date[] = {0x15, 0x06, 0x24, 0x13, 0x45, 0x30};
    for (int i = 0; i < 6; ++i) b[248 + i] = date[i];
    return b;
}
// The u16 of GoldenPointBytes at offset o.
constexpr uint16_t W(int o) { return uint16_t(o * 256 + o + 1); }
