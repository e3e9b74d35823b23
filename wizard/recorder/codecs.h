#pragma once
// The recorder protocol's common pieces: its two exceptions, the big-endian and packed-BCD byte
// codecs, the value validators and the CRC-16 of the minute block.
#include <cstdint>

#include "platform/exception.h"

// A request that cannot be built (empty word, invalid payload values, ...).
class TSendDataException : public Exception {
public:
    TSendDataException() : Exception("incorrect SendData") {}
};

// Received bytes that are invalid (a BCD byte above 99, a clock reading out of range, ...).
class TReceiveDataException : public Exception {
public:
    TReceiveDataException() : Exception("incorrect ReceiveData") {}
};

// Multi-byte values on the wire are big-endian.
uint16_t GetU16BE(const uint8_t* p);
void PutU16BE(uint8_t* p, uint16_t v);
uint32_t GetU24BE(const uint8_t* p);
// The four bytes as they stand, without a byte swap (only compared with 0).
uint32_t GetU32Raw(const uint8_t* p);

// 0..99 to one packed-BCD byte (37 -> 0x37); above 99 throws TSendDataException.
uint8_t ToBCD(uint16_t v);
// 10 x high nibble + low nibble. Nibbles above 9 are taken as they are (0x1F gives 25); only a
// result above 99 throws TReceiveDataException.
int FromBCD(uint8_t b);

bool CheckTime(int hour, int minute, int second);
bool CheckDate(int weekday, int day, int month, int year);  // the day is not compared with the month
bool CheckFnom(uint16_t fnom);                               // 5000 or 6000 (0.01 Hz)
bool CheckConnectionType(uint8_t t);                         // 0, 1 or 2
bool CheckFlag(uint8_t f);                                   // 0 or 255
bool CheckTransducerType(uint8_t t);                         // 1..5: a transducer is present

// One byte of CRC-16/XMODEM (polynomial 0x1021, MSB first, start 0, no final XOR).
uint16_t Crc16Update(uint8_t byte, uint16_t crc);
