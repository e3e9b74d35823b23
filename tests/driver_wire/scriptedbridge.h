/*
 * Stands in for the device bridge in tests. Each call is appended, under one mutex, to a log that
 * Named and Ops filter afterwards. Reads and writes take their outcomes from queues that a test
 * fills before driving the code. The queues are consumed front first, one entry per call, and an
 * empty queue falls back to success. ControlReply and UnitReply build the byte frames a test
 * queues as reads. Each frame carries the lengths and checksums the driver expects.
 */
#pragma once
// A bridge backend in script mode: it records every call with its arguments and answers each
// Read with the next scripted reply (or nothing), each Write with the next scripted result.
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "driver/bridge/ftbridge.h"
#include "sim/calibrator/simcalibrator.h"

namespace wiretest {

struct Call {
    std::string op;
    uint32_t handle = 0;
    // These two fields take a different meaning per operation; fields an operation does not use
    // stay 0.
    uint32_t a = 0, b = 0;          // SetTimeouts: read, write; Purge: mask; Read: count
    std::vector<uint8_t> bytes;     // Write
};

struct ScriptedRead {
    bridge::FtStatus status = bridge::FT_OK;
    std::vector<uint8_t> bytes;
};

class ScriptedBridge : public bridge::IFtBridge {
public:
    std::vector<Call> calls;
    std::deque<ScriptedRead> reads;                // an empty script: nothing arrives
    std::deque<bridge::FtStatus> writeStatus;      // default FT_OK
    // Each entry overrides the written count reported for one write. A queued count lower than the
    // request simulates a partial write.
    std::deque<uint32_t> shortWrites;              // written counts for the next writes
    bridge::FtStatus timeoutsStatus = bridge::FT_OK;
    bridge::FtStatus purgeStatus = bridge::FT_OK;
    bridge::FtStatus resetStatus = bridge::FT_OK;

    // Always reports exactly one device and succeeds.
    bridge::FtStatus ListDevices(uint32_t* n) override { Rec("ListDevices", 0); *n = 1; return bridge::FT_OK; }
    // Open always hands out handle 7, so a test can check that later calls pass that handle.
    bridge::FtStatus Open(uint32_t, uint32_t* h) override { Rec("Open", 0); *h = 7; return bridge::FT_OK; }
    bridge::FtStatus Close(uint32_t h) override { Rec("Close", h); return bridge::FT_OK; }
    bridge::FtStatus SetTimeouts(uint32_t h, uint32_t r, uint32_t w) override {
        Rec("SetTimeouts", h, r, w);
        return timeoutsStatus;
    }
    bridge::FtStatus Purge(uint32_t h, uint32_t mask) override { Rec("Purge", h, mask); return purgeStatus; }
    bridge::FtStatus Write(uint32_t h, const void* d, uint32_t n, uint32_t* w) override {
        std::lock_guard<std::mutex> g(m_);
        Call c{"Write", h, 0, 0, {}};
        c.bytes.assign(static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
        calls.push_back(c);
        *w = n;
        if (!shortWrites.empty()) {
            *w = shortWrites.front();
            shortWrites.pop_front();
        }
        if (writeStatus.empty()) return bridge::FT_OK;
        auto s = writeStatus.front();
        writeStatus.pop_front();
        return s;
    }
    bridge::FtStatus Read(uint32_t h, void* d, uint32_t n, uint32_t* got) override {
        std::lock_guard<std::mutex> g(m_);
        // The requested count is logged in field a, so a test can see how many bytes the driver
        // asked for.
        calls.push_back(Call{"Read", h, n, 0, {}});
        *got = 0;
        if (reads.empty()) return bridge::FT_OK;
        ScriptedRead r = reads.front();
        reads.pop_front();
        if (r.status != bridge::FT_OK) return r.status;
        *got = static_cast<uint32_t>(std::min<size_t>(n, r.bytes.size()));
        if (*got) std::memcpy(d, r.bytes.data(), *got);
        return bridge::FT_OK;
    }
    bridge::FtStatus ResetDevice(uint32_t h) override { Rec("ResetDevice", h); return resetStatus; }
    bridge::FtStatus EeRead(uint32_t h, bridge::ProgramData*) override { Rec("EeRead", h); return bridge::FT_OK; }
    bridge::FtStatus EeProgram(uint32_t h, const bridge::ProgramData&) override { Rec("EeProgram", h); return bridge::FT_OK; }

    // Returns the calls of one operation in the order they were made, with their handles and
    // arguments.
    std::vector<Call> Named(const std::string& op) const {
        std::vector<Call> v;
        for (const auto& c : calls)
            if (c.op == op) v.push_back(c);
        return v;
    }
    // Gives only the operation names in order, for comparing whole call sequences.
    std::vector<std::string> Ops() const {
        std::vector<std::string> v;
        for (const auto& c : calls) v.push_back(c.op);
        return v;
    }

private:
    // Logs a call that carries no data bytes; unused arguments default to 0.
    void Rec(const char* op, uint32_t h, uint32_t a = 0, uint32_t b = 0) {
        std::lock_guard<std::mutex> g(m_);
        calls.push_back(Call{op, h, a, b, {}});
    }
    std::mutex m_;
};

// A control reply: code, length, the given fields from byte 3 on, padded to total - 2, CRC.
inline std::vector<uint8_t> ControlReply(uint8_t code, size_t total, std::vector<uint8_t> fields = {}) {
    // total counts every byte, including the three header bytes and the two CRC bytes. It must be
    // at least 5 so the header and CRC do not overlap.
    std::vector<uint8_t> r(total, 0);
    r[0] = code;
    r[1] = static_cast<uint8_t>(total);
    // The length is stored little-endian: a total of 15 gives 0F 00.
    r[2] = static_cast<uint8_t>(total >> 8);
    // Fields fill from byte 3 up to the CRC. Fields that do not fit are dropped, and missing ones
    // leave zero padding.
    for (size_t i = 0; i < fields.size() && 3 + i < total - 2; ++i) r[3 + i] = fields[i];
    // The CRC covers everything before itself and is stored low byte first.
    uint16_t crc = sim::SimCrc16(r.data(), total - 2);
    r[total - 2] = crc & 0xFF;
    r[total - 1] = crc >> 8;
    return r;
}

// A forwarded unit reply: 0x50, length, wait, the unit reply (with its checksum), CRC.
inline std::vector<uint8_t> UnitReply(uint8_t code, size_t unitLength, std::vector<uint8_t> fromByte2) {
    std::vector<uint8_t> u(unitLength, 0);
    u[0] = code;
    // The unit length is a single byte, so unitLength must stay below 256. The fields start at
    // byte 2.
    u[1] = static_cast<uint8_t>(unitLength);
    for (size_t i = 0; i < fromByte2.size() && 2 + i < unitLength - 2; ++i) u[2 + i] = fromByte2[i];
    // The unit's own checksum covers the unit bytes before it, low byte first. It sits inside the
    // outer frame, which adds its own CRC around it.
    uint16_t cs = sim::SimCheckSum(u.data(), unitLength - 2);
    u[unitLength - 2] = cs & 0xFF;
    u[unitLength - 1] = cs >> 8;
    std::vector<uint8_t> fields = {0, 0};
    fields.insert(fields.end(), u.begin(), u.end());
    // The outer total is 3 header bytes, 2 wait bytes, the unit and 2 CRC bytes. For example, an
    // 8-byte unit gives a 15-byte frame.
    return ControlReply(0x50, unitLength + 7, fields);
}

}  // namespace wiretest
