// The simulated calibrator's request parser: writes of raw bytes, of control frames and of
// forwarded unit frames (the harness fills in their lengths and checksums, so that the input
// reaches the commands behind them), each followed by a read of what came back.
//
// Input: steps of [kind byte] and then
//   kind 0: [length byte][bytes]                              written as they are
//   kind 1: [code][payload length byte][payload]              one control frame
//   kind 2: [unit code][address][wait u16][length byte][params] a unit frame inside 0x50
//
// Invariants: the simulator never fails a call on an open handle; every reply it queues is one
// whole control reply of the code that was sent (its length field right, its CRC-16/MCRF4XX
// right by the driver's own CRC), and a forwarded reply carries one whole unit reply with its
// own length byte and checksum; raw bytes get replies only where they hold frames.
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "driver/cmdcontrolunit.h"
#include "driver/cmdunit.h"
#include "fuzz/fuzzcheck.h"
#include "sim/calibrator/simcalibrator.h"

namespace {

void AppendCrc(std::vector<uint8_t>& f) {
    const uint16_t crc = CMD::Crc16(f.data(), static_cast<uint16_t>(f.size()));
    f.push_back(static_cast<uint8_t>(crc));
    f.push_back(static_cast<uint8_t>(crc >> 8));
}

std::vector<uint8_t> ControlFrame(uint8_t code, const std::vector<uint8_t>& payload) {
    const size_t total = payload.size() + 5;
    std::vector<uint8_t> f{code, static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8)};
    f.insert(f.end(), payload.begin(), payload.end());
    AppendCrc(f);
    return f;
}

std::vector<uint8_t> UnitFrame(uint8_t code, uint8_t address, const std::vector<uint8_t>& params) {
    std::vector<uint8_t> u{code, static_cast<uint8_t>(params.size() + 5), address};
    u.insert(u.end(), params.begin(), params.end());
    const uint16_t sum = CMD::CheckSum(u.data(), static_cast<uint16_t>(u.size()));
    u.push_back(static_cast<uint8_t>(sum));
    u.push_back(static_cast<uint8_t>(sum >> 8));
    return u;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Splits what was read into replies and checks each against the codes just written.
void CheckReplies(const std::vector<uint8_t>& rx, const std::multiset<uint8_t>& sentCodes) {
    size_t pos = 0;
    while (pos < rx.size()) {
        FUZZ_CHECK(rx.size() - pos >= 5);
        const uint8_t* r = rx.data() + pos;
        const uint16_t n = Le16(r + 1);
        FUZZ_CHECK(n >= 5 && n <= rx.size() - pos);
        FUZZ_CHECK(CMD::Crc16(r, static_cast<uint16_t>(n - 2)) == Le16(r + n - 2));
        FUZZ_CHECK(sentCodes.count(r[0]) > 0);
        if (r[0] == CMD::CONTROL_UNIT_PACKET) {
            FUZZ_CHECK(n >= 12);
            const uint8_t* u = r + 5;
            const uint16_t un = static_cast<uint16_t>(n - 7);
            FUZZ_CHECK(u[1] == un);
            FUZZ_CHECK(CMD::CheckSum(u, static_cast<uint16_t>(un - 2)) == Le16(u + un - 2));
        }
        pos += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::SimCalibrator cal;
    uint32_t handle = 0;
    FUZZ_CHECK(cal.Open(0, &handle) == bridge::FT_OK);
    fuzz::Reader in(data, size);
    std::vector<uint8_t> rx(70000);
    for (int step = 0; step < 32 && in.Left() > 0; ++step) {
        std::vector<uint8_t> frame;
        std::multiset<uint8_t> codes;
        switch (in.Byte() % 3) {
            case 0:  // raw bytes may still hold frames; their replies may carry any code written
                frame = in.Bytes(in.Byte());
                codes.insert(frame.begin(), frame.end());
                break;
            case 1: {
                const uint8_t code = in.Byte();
                frame = ControlFrame(code, in.Bytes(in.Get<uint16_t>() % 300));
                codes.insert(code);
                break;
            }
            default: {
                const uint8_t code = in.Byte(), address = in.Byte();
                const uint16_t wait = in.Get<uint16_t>();
                std::vector<uint8_t> inner{static_cast<uint8_t>(wait), static_cast<uint8_t>(wait >> 8)};
                const std::vector<uint8_t> unit = UnitFrame(code, address, in.Bytes(in.Byte() % 120));
                inner.insert(inner.end(), unit.begin(), unit.end());
                frame = ControlFrame(CMD::CONTROL_UNIT_PACKET, inner);
                codes.insert(CMD::CONTROL_UNIT_PACKET);
                break;
            }
        }
        FUZZ_CHECK(cal.Purge(handle, bridge::FT_PURGE_RX) == bridge::FT_OK);
        uint32_t written = 0;
        FUZZ_CHECK(cal.Write(handle, frame.data(), static_cast<uint32_t>(frame.size()), &written) == bridge::FT_OK);
        FUZZ_CHECK(written == frame.size());
        uint32_t got = 0;
        FUZZ_CHECK(cal.Read(handle, rx.data(), static_cast<uint32_t>(rx.size()), &got) == bridge::FT_OK);
        CheckReplies(std::vector<uint8_t>(rx.begin(), rx.begin() + got), codes);
    }
    // What the observers show of whatever the requests did.
    cal.Flash(0, 1, 0);
    cal.Flash(0, 2, 0);
    for (uint8_t address : {0, 1, 2, 5}) {
        cal.Unit(0, address);
        cal.AreaValues(0, address, 0);
        cal.Frequency(0, address);
    }
    FUZZ_CHECK(cal.Close(handle) == bridge::FT_OK);
    return 0;
}
