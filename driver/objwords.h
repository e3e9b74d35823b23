#pragma once
// Result words the object tree, the lifecycle and the calibrator raise and return, and the one
// way they raise them (the command layer's result-word exception).
#include <cstdint>

#include "driver/sgerror.h"

namespace sgx {

using ::SgError;
[[noreturn]] inline void RaiseWord(uint32_t word) { SgRaise(word); }

constexpr uint32_t kWordGeneral = 0x00000001;        // SG_ERROR
constexpr uint32_t kWordBusy = 0x000F0001;           // SG_ERROR + SG_EE_DEVICE_IS_BUSY
constexpr uint32_t kWordNotRunning = 0x00020002;     // SG_E_DLL_STATE + state 2
constexpr uint32_t kWordNotInitialised = 0x00020003; // SG_E_CALIBRATOR_STATE + SG_SB_INITIALIZATION
constexpr uint32_t kWordNoPower = 0x00040003;        // SG_E_CALIBRATOR_STATE + SG_SB_POWER
constexpr uint32_t kWordNoDevice = 0x00030009;       // SG_E_INVALID_PARAM + SG_EE_INDEX
constexpr uint32_t kWordPointer = 0x0001000A;        // SG_E_INVALID_ARG + SG_EE_POINTER
constexpr uint32_t kWordHandle = 0x0002000A;         // SG_E_INVALID_ARG + SG_EE_HANDLE
constexpr uint32_t kWordIndex = 0x0003000A;          // SG_E_INVALID_ARG + SG_EE_INDEX
constexpr uint32_t kWordLocalAddress = 0x0005000A;   // SG_E_INVALID_ARG + SG_EE_LOCAL_ADDRESS

constexpr uint32_t FtdiWord(uint32_t status) { return (status << 16) | 6u; }
constexpr uint32_t CommandWord(uint32_t result) { return (result << 16) | 8u; }
// Raises the command word of a device command's result other than CMD_OK (0x50).
inline void CheckCommand(uint32_t result) {
    if (result != 0x50) RaiseWord(CommandWord(result));
}

}  // namespace sgx
