#pragma once
// The line format of a device-control block in termios terms.
#include <termios.h>

#include "platform/serialdevice.h"

namespace platform {

// Puts the character size, stop bits, parity, parity check and flow characters of `s` into `t`,
// leaving every other flag as it is. False, with `t` untouched, when termios has no form for the
// format (4 data bits, one and a half stop bits, an unknown parity).
bool ToTermios(const SerialSettings& s, termios& t);

}  // namespace platform
