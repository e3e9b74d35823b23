/*
 * Pins the recorder codecs in table form: big-endian reads and writes, packed BCD with its lenient
 * decoding and throwing limits, the range validators, and the CRC-16 update checked against the
 * tests' ReferenceCrc. Every validator whose argument is a byte or 16 bits is swept over all of
 * its values, so any extra accepted value fails a test.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "tests/recorder_protocol/scriptedport.h"
#include "wizard/recorder/codecs.h"

namespace {

TEST(Codecs, BigEndianReadsAndWrites) {
    const uint8_t u24[] = {0x01, 0x00, 0x02};
    // 0x01 0x00 0x02 reads as 0x010002 = 65536 + 2; the next case is a six-digit serial that needs
    // all three bytes.
    EXPECT_EQ(GetU24BE(u24), 65538u);
    const uint8_t serial[] = {0x01, 0x86, 0xA0};
    EXPECT_EQ(GetU24BE(serial), 100000u);
    const uint8_t u16[] = {0x55, 0xF0};
    EXPECT_EQ(GetU16BE(u16), 22000);
    uint8_t out[2] = {};
    // 1439 = 0x059F, written high byte first.
    PutU16BE(out, 1439);
    EXPECT_EQ(out[0], 0x05);
    EXPECT_EQ(out[1], 0x9F);
    const uint8_t zero[] = {0, 0, 0, 0};
    // Only zero against non-zero is checked, so the byte order of GetU32Raw is left open.
    const uint8_t one[] = {0, 0x10, 0, 0};
    EXPECT_EQ(GetU32Raw(zero), 0u);
    EXPECT_NE(GetU32Raw(one), 0u);
}

TEST(Codecs, PackedBcd) {
    struct Case {
        uint16_t value;
        uint8_t bcd;
    };
    for (Case c : {Case{0, 0x00}, Case{37, 0x37}, Case{49, 0x49}, Case{99, 0x99}}) {
        EXPECT_EQ(ToBCD(c.value), c.bcd) << c.value;
        EXPECT_EQ(FromBCD(c.bcd), c.value) << c.value;
    }
    // Encoding refuses anything above 99 instead of cutting it to two digits.
    EXPECT_THROW(ToBCD(100), TSendDataException);
    EXPECT_THROW(ToBCD(65535), TSendDataException);

    // Lenient decoding: nibbles above 9 pass unless the result exceeds 99.
    struct Lenient {
        uint8_t bcd;
        int value;
    };
    // Each nibble is weighted as it stands: 0x1F gives 1*10 + 15 = 25 and 0x3B gives 3*10 + 11 =
    // 41.
    for (Lenient c : {Lenient{0x59, 59}, Lenient{0x0F, 15}, Lenient{0x1F, 25}, Lenient{0x0A, 10}, Lenient{0x3B, 41},
                      Lenient{0x99, 99}})
        EXPECT_EQ(FromBCD(c.bcd), c.value) << int(c.bcd);
    // 0x9A gives 9*10 + 10 = 100 and 0xFF gives 15*10 + 15 = 165, both above 99.
    for (uint8_t bad : {0x9A, 0x9F, 0xA0, 0xAA, 0xFF}) EXPECT_THROW(FromBCD(bad), TReceiveDataException) << int(bad);
}

TEST(Codecs, ExceptionMessages) {
    EXPECT_STREQ(TSendDataException().what(), "incorrect SendData");
    EXPECT_STREQ(TReceiveDataException().what(), "incorrect ReceiveData");
    // Both are the application's general exception.
    EXPECT_THROW(throw TSendDataException(), Exception);
    EXPECT_THROW(throw TReceiveDataException(), Exception);
}

TEST(Validators, Table) {
    struct TimeCase {
        int h, m, s;
        bool ok;
    };
    for (TimeCase c : {TimeCase{0, 0, 0, true}, TimeCase{23, 59, 59, true}, TimeCase{24, 0, 0, false},
                       TimeCase{0, 60, 0, false}, TimeCase{0, 0, 60, false}, TimeCase{-1, 0, 0, false},
                       TimeCase{0, -1, 0, false}, TimeCase{0, 0, -1, false}})
        EXPECT_EQ(CheckTime(c.h, c.m, c.s), c.ok) << c.h << ":" << c.m << ":" << c.s;

    struct DateCase {
        int w, d, m, y;
        bool ok;
    };
    // Weekday 1..7, day 1..31, month 1..12 and year 0..99 are checked on their own; the day is not
    // checked against the month, so 31 February passes.
    for (DateCase c : {DateCase{7, 31, 2, 99, true}, DateCase{1, 1, 1, 0, true}, DateCase{0, 1, 1, 0, false},
                       DateCase{8, 1, 1, 0, false}, DateCase{1, 0, 1, 0, false}, DateCase{1, 32, 1, 0, false},
                       DateCase{1, 1, 0, 0, false}, DateCase{1, 1, 13, 0, false}, DateCase{1, 1, 1, 100, false},
                       DateCase{1, 1, 1, -1, false}, DateCase{-1, 1, 1, 0, false}})
        EXPECT_EQ(CheckDate(c.w, c.d, c.m, c.y), c.ok) << c.w << " " << c.d << "." << c.m << "." << c.y;

    // All 65536 values are swept, so an accepted frequency other than 5000 and 6000 fails.
    for (int f = 0; f <= 0xFFFF; ++f) EXPECT_EQ(CheckFnom(uint16_t(f)), f == 5000 || f == 6000);
    for (int v = 0; v < 256; ++v) {
        const uint8_t b = uint8_t(v);
        EXPECT_EQ(CheckConnectionType(b), v <= 2) << v;
        EXPECT_EQ(CheckFlag(b), v == 0 || v == 255) << v;
        EXPECT_EQ(CheckTransducerType(b), v >= 1 && v <= 5) << v;
    }
}

// Feeds the bytes one at a time from a start value of 0.
uint16_t Crc(const Bytes& data) {
    uint16_t crc = 0;
    for (uint8_t b : data) crc = Crc16Update(b, crc);
    return crc;
}

TEST(Crc16, CheckValueZerosAndUnstuffedStartBytes) {
    const char* digits = "123456789";
    EXPECT_EQ(Crc(Bytes(digits, digits + 9)), 0x31C3);
    EXPECT_EQ(ReferenceCrc(Bytes(digits, digits + 9)), 0x31C3);  // the tests' own reference agrees
    // 254 zero bytes leave the zero start value unchanged.
    EXPECT_EQ(Crc(Bytes(254, 0x00)), 0x0000);
    // Every byte value, also 0x7E, goes into the CRC like any other.
    Bytes all;
    // i*7 + 0x7E wraps modulo 256 and starts at 0x7E itself, so the start byte also appears inside
    // the data.
    for (int i = 0; i < 254; ++i) all.push_back(uint8_t(i * 7 + 0x7E));
    EXPECT_EQ(Crc(all), ReferenceCrc(all));
    EXPECT_EQ(Crc(Bytes{0x7E}), ReferenceCrc(Bytes{0x7E}));
}

}  // namespace
