#pragma once
// The frame buffer of the command layer, its appenders (least significant byte first), the
// reply buffer, and the ASCII text and hex helpers.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace CMD {

// A growable, owned byte sequence; copies are deep.
class Packet {
public:
    const uint8_t* GetData() const { return bytes_.data(); }
    uint8_t* GetData() { return bytes_.data(); }
    size_t GetSize() const { return bytes_.size(); }
    void Clear() { bytes_.clear(); }
    // Inserts length bytes at position (position == size appends). Throws std::out_of_range
    // for a position beyond the end.
    void Insert(size_t position, const void* source, size_t length);
    // Copies length bytes from position; throws std::out_of_range when they are not all there.
    void CopyOut(size_t position, void* destination, size_t length) const;
    std::string ToHex() const;

private:
    std::vector<uint8_t> bytes_;
};

Packet& AppendByte(Packet& p, uint8_t value);
Packet& AppendWord(Packet& p, uint16_t value);
Packet& AppendDword(Packet& p, uint32_t value);
Packet& AppendPacket(Packet& p, const Packet& other);
Packet& AppendHex(Packet& p, const std::string& text);

// One zero-filled byte array for a reply, freed on every way out.
class ReplyBuffer {
public:
    explicit ReplyBuffer(size_t size) : data_(new uint8_t[size == 0 ? 1 : size]()), size_(size) {}
    uint8_t* Get() { return data_.get(); }
    const uint8_t* Get() const { return data_.get(); }
    size_t Size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_;
};

// Raised by HexToBytes for a character that is not a hex digit; it carries no text.
struct HexFormatError : std::exception {
    const char* what() const noexcept override { return ""; }
};

// Text helpers of the classic "C" locale: only ASCII letters change case; white space is
// space, tab, line feed, vertical tab, form feed and carriage return. Bytes >= 0x80 are kept.
std::string ToUpper(std::string s);
std::string ToLower(std::string s);
std::string TrimLeft(std::string s);
std::string TrimRight(std::string s);
std::string Trim(std::string s);
// Pieces between the delimiters; a non-empty text also gives the piece after the last one.
// The delimiter must not be empty (an empty one gives the whole text as one piece).
std::vector<std::string> Split(const std::string& text, const std::string& delimiter);
// Pairs of hex digits (either case) to bytes; a last odd digit is ignored.
std::vector<uint8_t> HexToBytes(const std::string& text);
std::string BytesToHex(const uint8_t* data, size_t n);

}  // namespace CMD
