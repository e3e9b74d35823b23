#pragma once
// The signal records a calibrator keeps in the flash of its control unit: the 500-byte standard
// record of the parameter-defined types 0..11 (area 1) and the 8500-byte table record of user
// data, type 12 (area 2). Pure byte images: numbers little-endian, real values single-precision,
// bytes no field covers 0, a CRC-16/MCRF4XX check word over the record (its own two bytes 0 while
// it is computed) in the last two bytes.
#include <cstdint>
#include <vector>

#include "driver/signalmath.h"

namespace sgx {

constexpr uint8_t kStdArea = 1;
constexpr uint8_t kTableArea = 2;
constexpr uint32_t kStdRecordSize = 500;
constexpr uint32_t kTableRecordSize = 8500;
constexpr uint32_t kTableSamplesMax = 2119;          // samples at bytes 21..8496
constexpr uint32_t kWordFlashEmpty = 0x000C000B;     // SG_E_FLASH + SG_EE_EMPTY

// The record name: "std_%i_%i" or "tlb_%i_%i" of the signal type and the slot, both signed, cut
// at 12 bytes.
std::vector<uint8_t> RecordName(const char* prefix, int32_t type, uint32_t slot);

// A double as the float a record holds: beyond the float range it is an infinity of its sign,
// never an undefined conversion.
float ToRecordFloat(double x);

// The standard record of a bank of type 0..10 (kind 1) or 11 (kind 2).
std::vector<uint8_t> EncodeStdRecord(const SignalBank& bank, uint32_t slot);
// The table record of a bank: its first n samples (0.0 for those the table lacks). 0x0003000A
// for n above 2119, which the record cannot hold.
std::vector<uint8_t> EncodeTableRecord(const SignalBank& bank, uint32_t slot, uint32_t n);
// Takes a record's values into a bank, keeping the fields the record does not hold. 0x000C000B
// for an empty slot (a kind byte the record's layout does not have); the bank is then unchanged.
// The check word is not verified.
void DecodeStdRecord(const std::vector<uint8_t>& record, SignalBank& bank);
void DecodeTableRecord(const std::vector<uint8_t>& record, SignalBank& bank, uint32_t n);

}  // namespace sgx
