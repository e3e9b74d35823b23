#pragma once
// Run-time binding of the calibrator driver library.
#include <string>

// The beginning of every text with which automatic verification is refused.
inline const std::string AutoFailurePrefix = "Автоматизированная поверка невозможна.\nПричина:\n ";
