#pragma once
// Driver calls: the retry rule that nearly every driver call goes through, the calls made once,
// and the names of the driver's result codes.
//
// The driver often answers that it is not ready yet while its monitor thread brings a calibrator,
// unit or output up, so a failed call is repeated once a second for up to a minute, keeping the
// windows painted, before it ends in an Exception that names the call and its last result.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "driver/include/sgxdrv.h"

// The waits of the retry rule: the clock of its deadline, its pause and the message pump between
// attempts. By default the platform clock and the pump that discards the user's input (a click
// during a wait has no effect, then or after the handler that waits has returned). Tests install
// their own.
class DriverTiming {
public:
    virtual ~DriverTiming() = default;
    virtual uint64_t NowMs() = 0;  // monotonic milliseconds, 64 bits
    virtual void SleepMs(uint64_t ms) = 0;
    virtual void Pump() = 0;
};

DriverTiming& GetDriverTiming();
// Installs a timing (not owned); nullptr restores the default. Returns the previous one.
DriverTiming* SetDriverTiming(DriverTiming* timing);

class ScopedDriverTiming {
public:
    explicit ScopedDriverTiming(DriverTiming* t) : prev_(SetDriverTiming(t)) {}
    ~ScopedDriverTiming() { SetDriverTiming(prev_); }
    ScopedDriverTiming(const ScopedDriverTiming&) = delete;
    ScopedDriverTiming& operator=(const ScopedDriverTiming&) = delete;

private:
    DriverTiming* prev_;
};

// The driver's busy word, and the word with which it reports a bridge whose identification was
// never programmed (counted as success).
constexpr SG_ResultCode kDriverBusyWord = 0x000F0001u;
constexpr SG_ResultCode kBlankBridgeWord = 0x000F0006u;
constexpr uint64_t kDriverRetryWindowMs = 60000;
constexpr uint64_t kDriverRetryPauseMs = 1000;

// Names of the main code (low 16 bits) and of the extended code (high 16 bits) of a result word.
const char* ResultCodeName(unsigned code);
const char* ExtendedCodeName(unsigned code);
// The main code's name, a blank and the extended code's name.
std::string DriverCodeNames(SG_ResultCode rc);
// 0 and the blank-bridge word.
bool IsDriverSuccess(SG_ResultCode rc);

// Makes the call until it succeeds; returns the success word. After each failed attempt: pumps,
// traces "SG_FUNC " with the call text and the code names, and throws when the clock is past the
// deadline (by default 60 s after the first attempt), else pauses 1000 ms. On the GUI thread the
// retries after a failed attempt are a MainThreadWait (the wait cursor; the user's input discarded).
SG_ResultCode RetryDriverCall(const char* callText, const std::function<SG_ResultCode()>& call,
                              std::optional<uint64_t> deadlineMs = std::nullopt);
// Makes the call once; any result other than 0 throws, the blank-bridge word included.
void CallDriverOnce(const char* callText, const std::function<SG_ResultCode()>& call);
// AutoFailurePrefix, the call text, "=" and the code names.
std::string DriverFailureText(const char* callText, SG_ResultCode rc);
