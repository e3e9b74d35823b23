/*
 * Carries one request and its reply over a RecorderPort. SendQuery clears the port and writes the
 * command. ReceiveReply feeds bytes into the query until the query reports complete or error.
 * ExchangeQueryRetry and ExecuteQuery repeat that on the target installed by SetExchangeTarget.
 * That target is held in atomics, so it can be replaced while exchanges run, and neither the port
 * nor the time-out it points to is owned.
 */
#include "wizard/recorder/exchange.h"

#include <atomic>
#include <cstring>

#include "platform/clock.h"

namespace {

std::atomic<RecorderPort*> g_port{nullptr};
std::atomic<const uint32_t*> g_timeout{nullptr};

constexpr uint32_t kDefaultTimeout = 5000;
// A read that comes back empty sooner than this (a closed or hung-up port) is followed by a pause
// of this length, so waiting for the deadline does not spin.
constexpr uint64_t kIdleReadPause = 10;

}  // namespace

bool SendQuery(RecorderPort& port, TQueryData& query) {
    // Clearing both directions first keeps leftover bytes of an earlier reply out of this one.
    port.PurgeOut();
    port.PurgeIn();
    const char* word = query.GetCommand();
    // The word must be NUL-terminated; its terminator is not sent.
    const int32_t length = static_cast<int32_t>(std::strlen(word));
    if (port.Write(word, length) != length) return false;
    const int32_t size = query.GetDataSize();
    if (size == 0) return true;
    return port.Write(query.GetData(), size) == size;
}

bool ReceiveReply(RecorderPort& port, TQueryData& query, uint32_t timeout) {
    query.Reset();
    // Example: a timeout of 5000 at tick 1000 gives a deadline of 6000; a read starting at tick
    // 6000 is still made, because only a later tick fails.
    const uint64_t deadline = platform::TickCount() + timeout;
    for (;;) {
        const uint64_t before = platform::TickCount();
        if (before > deadline) return false;
        uint8_t byte = 0;
        if (port.Read(&byte, 1) == 1) {
            query.Push(byte);
            if (query.IsComplete()) return true;
            if (query.IsError()) return false;
        } else if (platform::TickCount() - before < kIdleReadPause) {
            platform::Sleep(kIdleReadPause);
        }
    }
}

bool ExchangeQuery(RecorderPort& port, TQueryData& query, uint32_t timeout) {
    return SendQuery(port, query) && ReceiveReply(port, query, timeout);
}

bool ExchangeQueryRetry(RecorderPort& port, TQueryData& query, uint32_t timeout, uint32_t attempts) {
    for (uint32_t i = 0; i < attempts; ++i)
        if (ExchangeQuery(port, query, timeout)) return true;
    return false;
}

void SetExchangeTarget(RecorderPort* port, const uint32_t* timeout) {
    g_port = port;
    g_timeout = timeout;
}

RecorderPort* ExchangeTargetPort() { return g_port; }

bool ExecuteQuery(TQueryData& query, uint32_t attempts) {
    // The port is loaded once, so a concurrent SetExchangeTarget between the check and the
    // exchange cannot yield a null port.
    RecorderPort* port = g_port;
    if (!port) return false;
    const uint32_t* timeout = g_timeout;
    // The time-out is dereferenced at each call, so the exchange uses its current value.
    return ExchangeQueryRetry(*port, query, timeout ? *timeout : kDefaultTimeout, attempts);
}

ScopedExchangeTarget::ScopedExchangeTarget(RecorderPort* port, const uint32_t* timeout)
    : prevPort_(g_port), prevTimeout_(g_timeout) {
    SetExchangeTarget(port, timeout);
}

ScopedExchangeTarget::~ScopedExchangeTarget() { SetExchangeTarget(prevPort_, prevTimeout_); }
