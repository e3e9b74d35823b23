#pragma once
// Conversion between the UTF-8 texts in memory and the 8-bit code pages on disk and on the wire.
// A character that the target code page lacks becomes '?'.
#include <string>
#include <string_view>

namespace platform {

std::string Utf8ToCp1251(std::string_view utf8);
std::string Cp1251ToUtf8(std::string_view bytes);
std::string Utf8ToCp866(std::string_view utf8);
std::string Cp866ToUtf8(std::string_view bytes);
// OEM (CP866) to ANSI (Windows-1251), byte to byte.
std::string Cp866ToCp1251(std::string_view bytes);

// True when the bytes are valid UTF-8.
bool IsValidUtf8(std::string_view bytes);

}  // namespace platform
