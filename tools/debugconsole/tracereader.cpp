/*
 * Decodes one sender's trace packets into printable lines. Take splits the 32-bit dwData after the
 * 2-byte id into a command in the low 16 bits and a parameter in the high 16. name_ and line_
 * persist between calls: a hello sets the name, text and integer packets add to the pending line,
 * and a line end with parameter 5 emits it.
 */
#include "tools/debugconsole/tracereader.h"

#include <cstdint>

#include "platform/codepage.h"

std::vector<std::string> TraceReader::Take(const unsigned char* p, size_t n, bool* goodbye) {
    std::vector<std::string> out;
    if (goodbye) *goodbye = false;
    if (n < kHeaderSize) return out;
    uint32_t dw = p[2] | (p[3] << 8) | (p[4] << 16) | (static_cast<uint32_t>(p[5]) << 24);
    unsigned cmd = dw & 0xFFFF, param = dw >> 16;
    std::string data(reinterpret_cast<const char*>(p) + kHeaderSize, n - kHeaderSize);
    // A trailing NUL on text and hello packets is dropped, so it never reaches the printed line.
    if ((cmd == 1 || cmd == 7) && !data.empty() && data.back() == '\0') data.pop_back();
    switch (cmd) {
        case 7:
            name_ = platform::Cp1251ToUtf8(data);
            out.push_back("[" + name_ + "] connected");
            break;
        case 8:
            out.push_back("[" + name_ + "] disconnected");
            if (goodbye) *goodbye = true;
            break;
        case 1: line_ += platform::Cp1251ToUtf8(data); break;
        case 3:
            if (data.size() >= 4) {
                // The integer is a signed little-endian 32-bit value; fewer than 4 data bytes adds
                // nothing to the line.
                int32_t v = static_cast<int32_t>(static_cast<uint8_t>(data[0]) | (static_cast<uint8_t>(data[1]) << 8) |
                                                 (static_cast<uint8_t>(data[2]) << 16) |
                                                 (static_cast<uint32_t>(static_cast<uint8_t>(data[3])) << 24));
                line_ += std::to_string(v);
            }
            break;
        case 4:
            if (param == 5) {
                out.push_back(line_);
                line_.clear();
            }
            break;
        default: break;
    }
    return out;
}
