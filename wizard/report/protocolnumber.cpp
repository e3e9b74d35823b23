/*
 * Validates protocol-number text with one parser, so the field's check, its normalised form and
 * the reports' number agree.
 */
#include "wizard/report/protocolnumber.h"

#include <cstdint>

#include "platform/numbers.h"

const char* const ProtocolNumberRefusedText = "Требуется целое положительное число.";

std::optional<int> ProtocolNumberValue(const std::string& text) {
    // The reports name their files with the number as a 32-bit integer.
    const auto v = platform::ParseDecimalInteger(text);
    // "0", "-3" and "2147483648" give nothing, while "013" gives 13.
    if (!v || *v < 1 || *v > INT32_MAX) return std::nullopt;
    return static_cast<int>(*v);
}

bool ProtocolNumberAccepts(const std::string& text) { return ProtocolNumberValue(text).has_value(); }

std::string ProtocolNumberForm(const std::string& text) {
    const auto v = ProtocolNumberValue(text);
    // Refused text is returned unchanged.
    return v ? std::to_string(*v) : text;
}
