#pragma once
// Result words inside the driver: a failure is raised as the word itself and caught at the
// export boundary, which returns it. The process-wide handle counter and the driver state.
#include <fenv.h>

#include <atomic>
#include <type_traits>
#include <cstdint>

#include "driver/include/sgxdrv.h"

// A raised result word.
struct SgError {
    uint32_t word;
};

// The word formed of a basic code and its detail (detail x 65536 + basic).
constexpr uint32_t SgWord(uint32_t basic, uint32_t detail) { return (detail << 16) | (basic & 0xFFFFu); }

// Raises SgError{word}.
[[noreturn]] void SgRaise(uint32_t word);
[[noreturn]] inline void SgRaise(uint32_t basic, uint32_t detail) { SgRaise(SgWord(basic, detail)); }

// The word an export returns for a failure that is not a raised result word (out of memory,
// a refused conversion, any other exception): SG_ERROR with detail 0.
constexpr uint32_t kSgUnexpectedFailure = SG_ERROR;

// The word for the exception being handled: inside a catch block only.
uint32_t SgCurrentExceptionWord() noexcept;

// Runs an export's body: its returned word (or 0 for a void body), a raised word, or
// kSgUnexpectedFailure for any other exception. No exception leaves it.
// Masks floating-point traps for the length of an export and gives the caller its own
// environment back afterwards: the driver's numbers never trap, whatever the host enabled.
class SgFloatingPointScope {
public:
    SgFloatingPointScope() noexcept { feholdexcept(&env_); }
    ~SgFloatingPointScope() { fesetenv(&env_); }
    SgFloatingPointScope(const SgFloatingPointScope&) = delete;
    SgFloatingPointScope& operator=(const SgFloatingPointScope&) = delete;

private:
    fenv_t env_;
};

template <class F>
uint32_t SgGuard(F&& body) noexcept {
    SgFloatingPointScope fp;
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            return SG_OK;
        } else {
            return static_cast<uint32_t>(body());
        }
    } catch (...) {
        return SgCurrentExceptionWord();
    }
}

// Handles: one process-wide counter, never reset; the first handle is 1.
extern std::atomic<uint32_t> g_nHandleCounter;
uint32_t NewHandle();

// The driver state SG_GetDriverStatus reports: SG_DRIVER_RUNNING while the root of the object
// tree exists, SG_DRIVER_STOPPED otherwise. The lifecycle code sets it.
uint32_t GetDriverState();
void SetDriverState(uint32_t state);
// Raises 0x00020002 unless the driver runs.
void CheckDriverState();
