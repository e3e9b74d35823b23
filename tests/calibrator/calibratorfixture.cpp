/*
 * Helpers for the calibrator tests. MessageOf returns the text of the Exception a callable throws.
 * N writes a number with default stream formatting. TraceCapture rebuilds trace lines from
 * copy-data messages: it adds text pieces and 32-bit numbers to a pending line until an
 * end-of-line command stores that line.
 */
#include "tests/calibrator/calibratorfixture.h"

#include <sstream>

#include "platform/codepage.h"
#include "platform/exception.h"

namespace caltest {

std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message;
    }
    return "(no exception)";
}

std::string N(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

bool TraceCapture::SendCopyData(intptr_t, uint16_t, uint32_t dwData, const void* data, uint32_t size) {
    // dwData holds the command in its low 16 bits and a parameter in its high 16; 0x00050004, for
    // instance, is command 4 with parameter 5, which closes a line.
    const uint16_t command = dwData & 0xFFFF, param = dwData >> 16;
    const auto* p = static_cast<const char*>(data);
    // Text stops at the first NUL within size, so a padded buffer adds only its leading text.
    if (command == 1 && size) current_ += platform::Cp1251ToUtf8(std::string(p, strnlen(p, size)));
    if (command == 3 && size == 4) {
        int32_t v;
        std::memcpy(&v, data, 4);
        current_ += std::to_string(v);
    }
    if (command == 4 && param == 5) {
        lines.push_back(current_);
        if (events_) events_->Add("trace " + current_);
        current_.clear();
    }
    return true;
}

std::vector<std::string> TraceCapture::Starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        const size_t b = l.find_first_not_of(' ');
        if (b != std::string::npos && l.compare(b, prefix.size(), prefix) == 0) out.push_back(l.substr(b));
    }
    return out;
}

}  // namespace caltest
