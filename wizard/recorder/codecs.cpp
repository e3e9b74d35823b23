/*
 * Implements the recorder protocol's byte helpers: big-endian readers and writer, packed-BCD
 * conversion both ways, range checks and one step of the minute block's CRC. The functions are
 * stateless. Only the two BCD conversions throw: ToBCD on a value it cannot encode, FromBCD on a
 * received byte worth more than 99.
 */
#include "wizard/recorder/codecs.h"

#include <cstring>

uint16_t GetU16BE(const uint8_t* p) { return static_cast<uint16_t>(p[0] * 256u + p[1]); }

void PutU16BE(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

uint32_t GetU24BE(const uint8_t* p) { return p[0] * 65536u + p[1] * 256u + p[2]; }

// memcpy reads from any alignment without breaking aliasing rules, and the result is in host byte
// order.
uint32_t GetU32Raw(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint8_t ToBCD(uint16_t v) {
    if (v > 99) throw TSendDataException();
    return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}

int FromBCD(uint8_t b) {
    // For example, 0xFF gives 10*15+15 = 165, which throws.
    int v = 10 * (b >> 4) + (b & 0x0F);
    if (v > 99) throw TReceiveDataException();
    return v;
}

bool CheckTime(int hour, int minute, int second) {
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

bool CheckDate(int weekday, int day, int month, int year) {
    return weekday >= 1 && weekday <= 7 && day >= 1 && day <= 31 && month >= 1 && month <= 12 && year >= 0 &&
           year <= 99;
}

bool CheckFnom(uint16_t fnom) { return fnom == 5000 || fnom == 6000; }
bool CheckConnectionType(uint8_t t) { return t <= 2; }
bool CheckFlag(uint8_t f) { return f == 0 || f == 255; }
bool CheckTransducerType(uint8_t t) { return t >= 1 && t <= 5; }

// The table-free MSB-first form of the 0x1021 polynomial. Trace for byte 0x01 with crc 0: x = 1, x
// ^= 0 leaves 1, and the result is 0 ^ 0x1000 ^ 0x20 ^ 1 = 0x1021. Feed the bytes in order,
// carrying the returned crc into the next call.
uint16_t Crc16Update(uint8_t byte, uint16_t crc) {
    unsigned x = (byte ^ (crc >> 8)) & 0xFF;
    x ^= x >> 4;
    return static_cast<uint16_t>((crc << 8) ^ (x << 12) ^ (x << 5) ^ x);
}
