#pragma once
// The calibrator comment store: "sgxdrv.ini" in the current directory, one line per calibrator
// serial number in the section "calibrators". The file is read and written by our own small line
// parser; texts are 8-bit and passed through unchanged. Only a regular file (or a link to one) is
// read: anything else by that name (a directory, a FIFO) reads as empty. Every call first removes
// the leftovers of rewrites that were killed half-way (see platform/regularfile.h).
//
// Failures are raised as result words:
//   kCommentFormatError  the file has a header without "]", or an entry without "=" inside the
//                        requested section (the file is left untouched);
//   kCommentWriteError   the new file could not be created, written or put in place, or the file
//                        may not be written (no write permission by its mode bits, also for root,
//                        or something other than a regular file in its place); the old file is
//                        left untouched;
//   kCommentKeyRefused   the key holds "=", "[", "]" or a control character, or has blanks at
//                        either end, so it could not be read back as the same key.
#include <cstdint>
#include <string>

namespace sgx {

constexpr const char* kCommentFileName = "sgxdrv.ini";
constexpr const char* kCommentSection = "calibrators";

constexpr uint32_t kCommentFormatError = 0x000D0001;  // SG_ERROR + SG_EE_READ_ERROR
constexpr uint32_t kCommentWriteError = 0x000E0001;   // SG_ERROR + SG_EE_WRITE_ERROR
constexpr uint32_t kCommentKeyRefused = 0x000E000A;   // SG_E_INVALID_ARG + SG_EE_WRITE_ERROR

// The value of the first entry `key` in `section`, or "" when the file cannot be opened or holds no
// such entry.
std::string ReadIniValue(std::string fileName, std::string section, std::string key);

// Replaces every entry `key` of `section` by one entry key=value, right after the first header that
// reads exactly "[section]"; without such a header, the header and the entry are appended (a missing
// file is created). The whole file is normalised (lines trimmed, empty lines dropped) and written
// with CR LF through a temporary file and a rename, under one process-wide lock; a link is
// followed and its target rewritten. Control characters
// in the value are dropped, so a value never adds a line.
void WriteIniValue(std::string fileName, std::string section, std::string key, std::string value);

}  // namespace sgx
