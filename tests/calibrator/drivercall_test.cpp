/*
 * Checks how driver result words are named and how the retry wrapper and the single-call wrapper
 * react to them. A result word carries a main code in its low 16 bits and an extended code in its
 * high 16 bits. ScriptedCall stands in for a driver function. The fixture's fake timing and trace
 * capture write every call, pump, sleep and trace line into one event list, so tests can check
 * both order and counts. A retried attempt that fails pumps, traces and pauses 1000 ms, and the
 * wrapper gives up once the clock is past a deadline, which is 60 000 ms after the start unless
 * one is given.
 */
#include <gtest/gtest.h>

#include <deque>

#include "platform/exception.h"
#include "tests/calibrator/calibratorfixture.h"
#include "wizard/calibrator/drivercall.h"

using namespace caltest;

namespace {

// Failure texts are built from these pieces: the prefix heads every failure text, and the
// exhaustion line follows it only when the retry wrapper gives up.
const std::string kPrefix = "Автоматизированная поверка невозможна.\nПричина:\n ";
const std::string kExhausted = "Исчерпаны попытки вызова функции драйвера:\n";
// The call text the wrappers put in trace lines and messages, followed by '=' and the names of the
// result word.
const char* kText = "::SG_SetAmplitude(hSignalOutput,dAmplitude)";

// A driver call that answers from a script (the last word repeats) and logs each attempt.
struct ScriptedCall {
    // Needs at least one word: front() is read on each call and the last word is never popped, so
    // it answers every later call.
    std::deque<SG_ResultCode> words;
    // Null keeps the calls out of the event list.
    Events* events = nullptr;
    int attempts = 0;
    SG_ResultCode operator()() {
        ++attempts;
        if (events) events->Add("call");
        SG_ResultCode w = words.front();
        if (words.size() > 1) words.pop_front();
        return w;
    }
};

std::string Message(const std::function<void()>& f) { return MessageOf(f); }

}  // namespace

TEST(DriverCodeNames, MainCodes) {
    const char* expected[] = {"SG_OK",        "SG_ERROR",           "SG_E_DLL_STATE",   "SG_E_CALIBRATOR_STATE",
                              "SG_E_UNIT_STATE", "SG_E_SO_STATE",   "SG_E_FTDI",        "SG_E_TIMEOUT",
                              "SG_E_COMMAND", "SG_E_INVALID_PARAM", "SG_E_INVALID_ARG", "SG_E_FLASH"};
    // Codes 0 to 11 map to names in this order; anything else, 12, 13 and large values included,
    // gets the shared fallback name.
    for (unsigned c = 0; c < 12; ++c) EXPECT_STREQ(ResultCodeName(c), expected[c]) << c;
    for (unsigned c : {12u, 13u, 0x51u, 0xFFFFu}) EXPECT_STREQ(ResultCodeName(c), "VELD_UNEXPECTED_ENUM_ITEM%%%%%%%%") << c;
}

TEST(DriverCodeNames, ExtendedCodes) {
    // Index 0 holds nullptr so that expected[c] lines up with code c; extended code 0 itself falls
    // back.
    const char* expected[] = {nullptr,
                              "SG_EE_POINTER",
                              "SG_EE_HANDLE",
                              "SG_EE_INDEX",
                              "SG_EE_PERIODS_NUMBER",
                              "SG_EE_LOCAL_ADDRESS",
                              "SG_EE_TXD_TIMEOUT",
                              "SG_EE_RXD_TIMEOUT",
                              "SG_EE_FREQUENCY",
                              "SG_EE_PERIOD",
                              "SG_EE_AMPLITUDE",
                              "SG_EE_VOLTAGE_OVERFLOW",
                              "SG_EE_EMPTY",
                              "SG_EE_READ_ERROR",
                              "SG_EE_WRITE_ERROR",
                              "SG_EE_DEVICE_IS_BUSY",
                              "SG_EE_INDEX_NOT_DEFINED"};
    for (unsigned c = 1; c <= 16; ++c) EXPECT_STREQ(ExtendedCodeName(c), expected[c]) << c;
    // 32 is the one named code above 16; 17..31 and 33 fall back.
    EXPECT_STREQ(ExtendedCodeName(32), "SG_EE_INVALID_CRATE_MASK");
    for (unsigned c : {0u, 17u, 31u, 33u, 0x51u, 0xFFFFu})
        EXPECT_STREQ(ExtendedCodeName(c), "VELD_UNEXPECTED_ENUM_ITEM%%%%%%%%") << c;
}

TEST(DriverCodeNames, HighWordIsNamedAsAnExtendedCodeWhateverItCarries) {
    // The low word is named as a main code and the high word as an extended code, joined by a
    // space: 0x00020003 gives 3, SG_E_CALIBRATOR_STATE, and 2, SG_EE_HANDLE. The high word is
    // named the same way whatever the low code is, and 0x51 in it falls back.
    EXPECT_EQ(DriverCodeNames(0x00020003), "SG_E_CALIBRATOR_STATE SG_EE_HANDLE");
    EXPECT_EQ(DriverCodeNames(0x00040003), "SG_E_CALIBRATOR_STATE SG_EE_PERIODS_NUMBER");
    EXPECT_EQ(DriverCodeNames(0x00020002), "SG_E_DLL_STATE SG_EE_HANDLE");
    EXPECT_EQ(DriverCodeNames(0x00510008), "SG_E_COMMAND VELD_UNEXPECTED_ENUM_ITEM%%%%%%%%");
}

// ---- the retry rule ----

struct RetryCase {
    const char* name;
    std::vector<SG_ResultCode> words;
    SG_ResultCode result;
    size_t failedAttempts;  // trace lines and pauses
    const char* names;      // of the failed attempts
};

class RetrySequences : public testing::TestWithParam<RetryCase> {};

TEST_P(RetrySequences, TracesPausesAndReturnsTheSuccessWord) {
    const RetryCase& c = GetParam();
    Events ev;
    UseFakeTiming t(&ev);
    TraceCapture trace(&ev);
    // The deque is copied from the case's vector; std::ref below lets the test read attempts after
    // the wrapper has called it.
    ScriptedCall call{{c.words.begin(), c.words.end()}, &ev};
    const uint64_t start = t.timing.now;

    // Each failed attempt costs one pump and one 1000 ms pause, so BusyThirtyTimes gives 31
    // attempts, 30 sleeps, 30 pumps and 30 000 ms of fake time.
    EXPECT_EQ(RetryDriverCall(kText, std::ref(call)), c.result);
    EXPECT_EQ(call.attempts, int(c.failedAttempts + 1));
    EXPECT_EQ(t.timing.sleeps, std::vector<uint64_t>(c.failedAttempts, 1000));
    EXPECT_EQ(t.timing.pumps, int(c.failedAttempts));
    EXPECT_EQ(t.timing.now - start, 1000 * c.failedAttempts);
    ASSERT_EQ(trace.lines.size(), c.failedAttempts);
    // Each trace line names the call text and the failed word; a success word is never traced.
    for (const auto& l : trace.lines) EXPECT_EQ(l, std::string("SG_FUNC ") + kText + "=" + c.names);
}

INSTANTIATE_TEST_SUITE_P(
    Driver, RetrySequences,
    testing::Values(RetryCase{"Ok", {0}, 0, 0, ""},
                    RetryCase{"BlankBridgeCountsAsSuccess", {0x000F0006}, 0x000F0006, 0, ""},
                    RetryCase{"BusyThirtyTimes", [] {
                                  std::vector<SG_ResultCode> w(30, 0x000F0001);
                                  w.push_back(0);
                                  return w;
                              }(), 0, 30, "SG_ERROR SG_EE_DEVICE_IS_BUSY"},
                    RetryCase{"DllStateThenBlankBridge", {0x00020002, 0x00020002, 0x000F0006}, 0x000F0006, 2,
                              "SG_E_DLL_STATE SG_EE_HANDLE"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RetryDriverCall, EachFailedAttemptPumpsTracesThenPauses) {
    Events ev;
    UseFakeTiming t(&ev);
    TraceCapture trace(&ev);
    // Fixes the log depth so the trace event's text, padding included, can be compared exactly.
    LogDepth = 2;
    ScriptedCall call{{0x0002000A, 0}, &ev};
    RetryDriverCall(kText, std::ref(call));
    // The pump and the trace come before the pause, and the pause comes before the next call.
    EXPECT_EQ(ev.list, (std::vector<std::string>{"call", "pump",
                                                 std::string("trace     SG_FUNC ") + kText + "=SG_E_INVALID_ARG SG_EE_HANDLE",
                                                 "sleep 1000", "call"}));
}

TEST(RetryDriverCall, ThrowsAfterTheWindowWithTheLastResult) {
    UseFakeTiming t;
    TraceCapture trace;
    const uint64_t start = t.timing.now;
    // Busy until the window is over, then a handle error: the text names the last attempt.
    ScriptedCall call;
    std::function<SG_ResultCode()> f = [&] {
        ++call.attempts;
        // Busy words until 60 000 ms of fake time have passed, then the handle error 0x0002000A.
        return t.timing.now - start >= 60000 ? SG_ResultCode(0x0002000A) : kDriverBusyWord;
    };
    // The thrown text names the last failed word, not the busy word seen earlier.
    EXPECT_EQ(Message([&] { RetryDriverCall(kText, f); }),
              kPrefix + kExhausted + kText + "=SG_E_INVALID_ARG SG_EE_HANDLE");
    EXPECT_EQ(t.timing.now - start, 61000u);  // the attempt at 60 000 ms is still followed by one more
    // Every failed attempt is traced, the final one included, although only the retried ones
    // pause.
    EXPECT_EQ(trace.lines.size(), size_t(call.attempts));
}

// One attempt that takes the given time and fails, then one that succeeds: the rule compares the
// time after the failed attempt with the deadline, strictly.
class DeadlineBoundary : public testing::TestWithParam<std::pair<uint64_t, bool>> {};

// 59 999 and 60 000 ms still retry, while 60 001 ms throws after the first attempt with no pause:
// the deadline check comes after the trace and before the sleep.
TEST_P(DeadlineBoundary, RetriesUntilTheClockIsPastTheDeadline) {
    const auto [elapsed, retried] = GetParam();
    UseFakeTiming t;
    const uint64_t start = t.timing.now;
    int attempts = 0;
    auto call = [&]() -> SG_ResultCode {
        if (++attempts == 1) {
            t.timing.now = start + elapsed;
            return kDriverBusyWord;
        }
        return SG_OK;
    };
    if (retried) {
        EXPECT_EQ(RetryDriverCall(kText, call), SG_OK);
        EXPECT_EQ(attempts, 2);
    } else {
        EXPECT_EQ(Message([&] { RetryDriverCall(kText, call); }), kPrefix + kExhausted + kText + "=SG_ERROR SG_EE_DEVICE_IS_BUSY");
        EXPECT_EQ(attempts, 1);
        EXPECT_TRUE(t.timing.sleeps.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Driver, DeadlineBoundary,
                         testing::Values(std::pair<uint64_t, bool>{59999, true}, std::pair<uint64_t, bool>{60000, true},
                                         std::pair<uint64_t, bool>{60001, false}));

TEST(RetryDriverCall, DeadlineIsTakenOnceBeforeTheFirstAttempt) {
    UseFakeTiming t;
    const uint64_t start = t.timing.now;
    // Every attempt costs 10 s: a deadline taken per attempt would never run out.
    int attempts = 0;
    auto call = [&]() -> SG_ResultCode {
        // Stops the test if the deadline never arrives, as it would if it were taken again for
        // each attempt.
        if (++attempts > 100) throw std::runtime_error("the deadline never came");
        t.timing.now += 10000;
        return kDriverBusyWord;
    };
    EXPECT_THROW(RetryDriverCall(kText, call), Exception);
    EXPECT_EQ(attempts, 6);  // attempts end at 10, 21, 32, 43, 54 and 65 s
    EXPECT_EQ(t.timing.now - start, 65000u);
}

// 0xFFFFD8EF is 10 001 ms below 2^32, so the 60 000 ms deadline lies past the 32-bit range; the
// wrapper still has to run the whole window.
TEST(RetryDriverCall, NoWrapNearTheEndOfA32BitTickCount) {
    UseFakeTiming t(nullptr, 0xFFFFD8EFull);
    const uint64_t start = t.timing.now;
    ScriptedCall call{{kDriverBusyWord}};
    EXPECT_THROW(RetryDriverCall(kText, std::ref(call)), Exception);
    EXPECT_GT(t.timing.now - start, 60000u);
    EXPECT_GT(call.attempts, 60);

    // The status read's ten minutes as well.
    UseFakeTiming t2(nullptr, 0xFFFFD8EFull);
    ScriptedCall call2{{kDriverBusyWord}};
    // start + 600 000 also lies past 2^32.
    EXPECT_THROW(RetryDriverCall(kText, std::ref(call2), t2.timing.now + 600000), Exception);
    EXPECT_GT(t2.timing.now - 0xFFFFD8EFull, 600000u);
}

TEST(RetryDriverCall, AGivenDeadlineIsUsedAsGiven) {
    UseFakeTiming t;
    const uint64_t start = t.timing.now;
    ScriptedCall call{{kDriverBusyWord}};
    EXPECT_THROW(RetryDriverCall(kText, std::ref(call), start + 600000), Exception);
    // A given deadline follows the same strict rule, so the last pause ends at 601 000 ms.
    EXPECT_EQ(t.timing.now - start, 601000u);

    // A deadline already past: the first failure throws.
    UseFakeTiming t2;
    ScriptedCall call2{{kDriverBusyWord}};
    // With the deadline already behind the clock, the first failure is final.
    EXPECT_THROW(RetryDriverCall(kText, std::ref(call2), t2.timing.now - 1), Exception);
    EXPECT_EQ(call2.attempts, 1);
}

TEST(RetryDriverCall, WorksWithoutATraceLog) {
    // With the log destroyed, the wrapper still throws the full text.
    DestroyLog();
    UseFakeTiming t;
    ScriptedCall call{{0x0002000A}};
    EXPECT_EQ(Message([&] { RetryDriverCall(kText, std::ref(call)); }),
              kPrefix + kExhausted + kText + "=SG_E_INVALID_ARG SG_EE_HANDLE");
}

// ---- calls made once ----

TEST(CallDriverOnce, AnyWordButZeroThrowsAtOnceWithoutTrace) {
    // The cases are a word the retry wrapper accepts, a busy word it would retry and a plain
    // error. CallDriverOnce throws on each after one call, with no exhaustion line, trace, pump or
    // pause.
    const char* brownout = "::SG_SetBrownoutMultiple(hUnit,nPeriodsNumber)";
    struct Case {
        SG_ResultCode word;
        std::string text;
    } cases[] = {
        {0x000F0006, kPrefix + brownout + "=SG_E_FTDI SG_EE_DEVICE_IS_BUSY"},
        {0x000F0001, kPrefix + brownout + "=SG_ERROR SG_EE_DEVICE_IS_BUSY"},
        {0x00040009, kPrefix + brownout + "=SG_E_INVALID_PARAM SG_EE_PERIODS_NUMBER"},
    };
    for (const auto& c : cases) {
        UseFakeTiming t;
        TraceCapture trace;
        ScriptedCall call{{c.word}};
        EXPECT_EQ(Message([&] { CallDriverOnce(brownout, std::ref(call)); }), c.text);
        EXPECT_EQ(call.attempts, 1);
        EXPECT_TRUE(trace.lines.empty());
        EXPECT_TRUE(t.timing.sleeps.empty());
        EXPECT_EQ(t.timing.pumps, 0);
    }
    ScriptedCall ok{{0}};
    // Only the word 0 passes.
    EXPECT_NO_THROW(CallDriverOnce("SG_Initialize()", std::ref(ok)));
    EXPECT_EQ(ok.attempts, 1);
}
