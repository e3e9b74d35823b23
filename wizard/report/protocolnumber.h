#pragma once
// The protocol number: what the report page's field takes, and the number the report run names a
// protocol's folder and files by and prints in its reports. One rule for both, so a protocol
// never prints a number other than the one its files carry.
#include <optional>
#include <string>

// The field's message for a text it does not take.
extern const char* const ProtocolNumberRefusedText;

// The number of a text the field takes: a decimal integer from 1 to 2147483647 (an optional sign,
// digits only, leading zeros allowed). Nothing for any other text, the empty one included.
std::optional<int> ProtocolNumberValue(const std::string& text);
bool ProtocolNumberAccepts(const std::string& text);

// A text the field takes as the reports carry it ("+5" → "5", "013" → "13"); any other text as
// it is.
std::string ProtocolNumberForm(const std::string& text);
