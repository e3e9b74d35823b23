#pragma once
// The four operations of a serial port that the recorder exchange uses. The serial component
// (TThreadComm) implements it; protocol tests use an in-process scripted port.
#include <cstdint>

class RecorderPort {
public:
    virtual ~RecorderPort() = default;
    // Discards the transmit queue and aborts a pending write; nothing when closed.
    virtual void PurgeOut() = 0;
    // Discards the receive queue and aborts a pending read; nothing when closed.
    virtual void PurgeIn() = 0;
    // Bytes written; -1 when closed.
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // Bytes read (0 after the read time-out of about 1 s with nothing arriving); -1 when closed.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
};
