/*
 * Names driver result words and runs driver calls under two rules. CallDriverOnce accepts only 0.
 * RetryDriverCall repeats a call until IsDriverSuccess holds or the deadline passes. The retry
 * loop takes its clock, pause and message pump from whatever GetDriverTiming returns, so a test
 * that installs its own through SetDriverTiming or ScopedDriverTiming controls every wait. Both
 * paths throw Exception with AutoFailurePrefix and the names built by DriverCodeNames.
 */
#include "wizard/calibrator/drivercall.h"

#include <atomic>

#include "platform/clock.h"
#include "platform/exception.h"
#include "wizard/calibrator/tsgxdrv.h"
#include "wizard/progress/progress.h"
#include "wizard/trace/tracelog.h"

namespace {

class DefaultDriverTiming : public DriverTiming {
public:
    uint64_t NowMs() override { return platform::TickCount(); }
    void SleepMs(uint64_t ms) override { platform::Sleep(ms); }
    void Pump() override { DispatchPendingMessages(false); }
};

DefaultDriverTiming g_defaultTiming;
// Null means the default timing is used. Loads and swaps go through the atomic, so a test may
// install a timing while another thread reads it.
std::atomic<DriverTiming*> g_timing{nullptr};

// Every name is a plain literal: the percent signs of the unknown-code name stay as they are.
constexpr const char* kUnknownCode = "VELD_UNEXPECTED_ENUM_ITEM%%%%%%%%";

}  // namespace

DriverTiming& GetDriverTiming() {
    DriverTiming* t = g_timing.load();
    return t ? *t : g_defaultTiming;
}

DriverTiming* SetDriverTiming(DriverTiming* timing) { return g_timing.exchange(timing); }

const char* ResultCodeName(unsigned code) {
    static const char* const names[] = {
        "SG_OK",        "SG_ERROR",         "SG_E_DLL_STATE",     "SG_E_CALIBRATOR_STATE",
        "SG_E_UNIT_STATE", "SG_E_SO_STATE", "SG_E_FTDI",          "SG_E_TIMEOUT",
        "SG_E_COMMAND", "SG_E_INVALID_PARAM", "SG_E_INVALID_ARG", "SG_E_FLASH",
    };
    // A code past the table, such as 12, gets the unknown-code name instead of an index out of
    // range.
    return code < std::size(names) ? names[code] : kUnknownCode;
}

const char* ExtendedCodeName(unsigned code) {
    static const char* const names[] = {
        kUnknownCode,           "SG_EE_POINTER",       "SG_EE_HANDLE",          "SG_EE_INDEX",
        "SG_EE_PERIODS_NUMBER", "SG_EE_LOCAL_ADDRESS", "SG_EE_TXD_TIMEOUT",     "SG_EE_RXD_TIMEOUT",
        "SG_EE_FREQUENCY",      "SG_EE_PERIOD",        "SG_EE_AMPLITUDE",       "SG_EE_VOLTAGE_OVERFLOW",
        "SG_EE_EMPTY",          "SG_EE_READ_ERROR",    "SG_EE_WRITE_ERROR",     "SG_EE_DEVICE_IS_BUSY",
        "SG_EE_INDEX_NOT_DEFINED",
    };
    // Code 32 lies past the table, so it is matched before the bounds check; code 0 and codes 17
    // to 31 give the unknown-code name.
    if (code == 32) return "SG_EE_INVALID_CRATE_MASK";
    return code < std::size(names) ? names[code] : kUnknownCode;
}

std::string DriverCodeNames(SG_ResultCode rc) {
    return std::string(ResultCodeName(SG_RESULT_BASIC(rc))) + " " + ExtendedCodeName(SG_RESULT_DETAIL(rc));
}

bool IsDriverSuccess(SG_ResultCode rc) { return rc == SG_OK || rc == kBlankBridgeWord; }

std::string DriverFailureText(const char* callText, SG_ResultCode rc) {
    return AutoFailurePrefix + callText + "=" + DriverCodeNames(rc);
}

SG_ResultCode RetryDriverCall(const char* callText, const std::function<SG_ResultCode()>& call,
                              std::optional<uint64_t> deadlineMs) {
    DriverTiming& timing = GetDriverTiming();
    // The deadline is fixed once, before the first attempt. With the clock at 5000 and no deadline
    // given, it is 65000 for every retry.
    const uint64_t deadline = deadlineMs ? *deadlineMs : timing.NowMs() + kDriverRetryWindowMs;
    // From the first failed attempt on, a call on the GUI thread is a wait of the window.
    std::optional<MainThreadWait> wait;
    for (;;) {
        const SG_ResultCode rc = call();
        if (IsDriverSuccess(rc)) return rc;
        // The wait starts at the first failure and lasts until the function returns or throws; a
        // call that succeeds at once never creates it.
        if (!wait) wait.emplace();
        timing.Pump();
        const std::string result = std::string(callText) + "=" + DriverCodeNames(rc);
        LogLine(true, "SG_FUNC ", result);
        // The comparison is strict: a failure seen exactly at the deadline still pauses and tries
        // once more.
        if (timing.NowMs() > deadline)
            throw Exception(AutoFailurePrefix + "Исчерпаны попытки вызова функции драйвера:\n" + result);
        timing.SleepMs(kDriverRetryPauseMs);
    }
}

void CallDriverOnce(const char* callText, const std::function<SG_ResultCode()>& call) {
    const SG_ResultCode rc = call();
    // Unlike the retry rule, the blank-bridge word counts as a failure here.
    if (rc != SG_OK) throw Exception(DriverFailureText(callText, rc));
}
