#pragma once
// The request/reply exchange with the recorder over a RecorderPort.
#include <cstdint>

#include "wizard/recorder/query.h"
#include "wizard/recorder/recorderport.h"

// Purges both directions, then writes the word (without its NUL) and, in a second write, the
// payload. False when a write is short or fails.
bool SendQuery(RecorderPort& port, TQueryData& query);
// Resets the reply and feeds it one byte per read until it is complete (true), in error (false at
// once) or the deadline `timeout` ms from now has passed (false). The deadline is tested before
// each read, so the wait may exceed it by one read time-out of the port.
bool ReceiveReply(RecorderPort& port, TQueryData& query, uint32_t timeout);
bool ExchangeQuery(RecorderPort& port, TQueryData& query, uint32_t timeout);
// Up to `attempts` exchanges, no pause between them; false at once for 0.
bool ExchangeQueryRetry(RecorderPort& port, TQueryData& query, uint32_t timeout, uint32_t attempts);

// Where ExecuteQuery talks: the main form's port and its reply time-out (ms), both read at every
// exchange, so the form may change the time-out later. Neither is owned; nullptr clears them.
void SetExchangeTarget(RecorderPort* port, const uint32_t* timeout);
RecorderPort* ExchangeTargetPort();

// The exchange the command procedures use: ExchangeQueryRetry on the target's port with its
// time-out. False at once when no port is set (a time-out of 5000 ms is used when none is set).
bool ExecuteQuery(TQueryData& query, uint32_t attempts);

// Installs a target for the length of a scope (tests, tools) and restores the previous one.
class ScopedExchangeTarget {
public:
    ScopedExchangeTarget(RecorderPort* port, const uint32_t* timeout);
    ~ScopedExchangeTarget();
    ScopedExchangeTarget(const ScopedExchangeTarget&) = delete;
    ScopedExchangeTarget& operator=(const ScopedExchangeTarget&) = delete;

private:
    RecorderPort* prevPort_;
    const uint32_t* prevTimeout_;
};
