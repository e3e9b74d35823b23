/*
 * Implements the command layer's byte buffer and its helpers. Every appender goes through Insert
 * at the current size and writes multi-byte values least significant byte first. The text helpers
 * treat characters as plain ASCII bytes, and hex conversion uses one table of uppercase digits in
 * both directions.
 */
#include "driver/packet.h"

#include <cassert>
#include <cstring>
#include <stdexcept>

namespace CMD {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Searches only uppercase digits, so lowercase input returns -1; HexToBytes uppercases its text
// first.
int HexValue(char c) {
    for (int i = 0; i < 16; ++i)
        if (kHexDigits[i] == c) return i;
    return -1;
}

}  // namespace

void Packet::Insert(size_t position, const void* source, size_t length) {
    // A position equal to the size appends; any position past it throws.
    if (position > bytes_.size()) throw std::out_of_range("Packet::Insert");
    const auto* s = static_cast<const uint8_t*>(source);
    bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(position), s, s + length);
}

void Packet::CopyOut(size_t position, void* destination, size_t length) const {
    // The bound is checked as a remainder so a huge length cannot wrap the sum; a zero length
    // never touches destination.
    if (position > bytes_.size() || length > bytes_.size() - position) throw std::out_of_range("Packet::CopyOut");
    if (length) std::memcpy(destination, bytes_.data() + position, length);
}

std::string Packet::ToHex() const { return BytesToHex(bytes_.data(), bytes_.size()); }

Packet& AppendByte(Packet& p, uint8_t value) {
    p.Insert(p.GetSize(), &value, 1);
    return p;
}

Packet& AppendWord(Packet& p, uint16_t value) {
    // Example: 0x1234 appends 0x34 then 0x12.
    const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    p.Insert(p.GetSize(), b, 2);
    return p;
}

// Example: 0x12345678 appends 0x78, 0x56, 0x34, 0x12.
Packet& AppendDword(Packet& p, uint32_t value) {
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    p.Insert(p.GetSize(), b, 4);
    return p;
}

Packet& AppendPacket(Packet& p, const Packet& other) {
    p.Insert(p.GetSize(), other.GetData(), other.GetSize());
    return p;
}

Packet& AppendHex(Packet& p, const std::string& text) {
    // HexToBytes throws before Insert runs, so bad text leaves the packet unchanged.
    std::vector<uint8_t> b = HexToBytes(text);
    p.Insert(p.GetSize(), b.data(), b.size());
    return p;
}

std::string ToUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string ToLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string TrimLeft(std::string s) {
    size_t i = 0;
    while (i < s.size() && IsSpace(s[i])) ++i;
    return s.substr(i);
}

std::string TrimRight(std::string s) {
    size_t n = s.size();
    while (n > 0 && IsSpace(s[n - 1])) --n;
    s.resize(n);
    return s;
}

std::string Trim(std::string s) { return TrimLeft(TrimRight(std::move(s))); }

// Example with ",": "a,,b" gives a, an empty piece and b; "a," gives a and an empty last piece; an
// empty text gives no pieces.
std::vector<std::string> Split(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> pieces;
    assert(!delimiter.empty());
    if (text.empty()) return pieces;
    if (delimiter.empty()) return {text};  // would never advance otherwise
    size_t start = 0;
    for (size_t at; (at = text.find(delimiter, start)) != std::string::npos; start = at + delimiter.size())
        pieces.push_back(text.substr(start, at - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

std::vector<uint8_t> HexToBytes(const std::string& text) {
    const std::string up = ToUpper(text);
    // An odd length drops the last digit, so "ABC" gives the single byte 0xAB.
    std::vector<uint8_t> bytes(up.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        int hi = HexValue(up[2 * i]), lo = HexValue(up[2 * i + 1]);
        if (hi < 0 || lo < 0) throw HexFormatError();
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return bytes;
}

std::string BytesToHex(const uint8_t* data, size_t n) {
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        // Output is always uppercase, two digits per byte, e.g. 0x3F gives "3F".
        s.push_back(kHexDigits[data[i] >> 4]);
        s.push_back(kHexDigits[data[i] & 0x0F]);
    }
    return s;
}

}  // namespace CMD
