// The driver's reply handling: a bridge that answers every read with bytes of the input (whole
// replies with a valid or a broken CRC, short replies, failed reads) under a sequence of
// control-unit and unit commands that the input chooses.
//
// Invariants:
// - every command returns a result (0x50, 0x51, 1, 2 or a device status byte), never anything
//   else, and raises at most the result word of a calibration value that cannot travel;
// - no reply byte beyond what the bridge delivered is used: the bridge fills the rest of each
//   read buffer with a poison byte, and two runs with different poison give the same results and
//   out-values (and AddressSanitizer catches any read beyond a reply buffer);
// - a forwarded unit reply is never longer than asked for.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/bridge/ftbridge.h"
#include "driver/cmdunit.h"
#include "driver/sgerror.h"
#include "fuzz/fuzzcheck.h"
#include "platform/clock.h"
#include "sim/calibrator/simcalibrator.h"

namespace {

class FuzzBridge : public bridge::IFtBridge {
public:
    FuzzBridge(fuzz::Reader& in, uint8_t poison) : in_(in), poison_(poison) {}

    bridge::FtStatus ListDevices(uint32_t* n) override { *n = 1; return bridge::FT_OK; }
    bridge::FtStatus Open(uint32_t, uint32_t* h) override { *h = 7; return bridge::FT_OK; }
    bridge::FtStatus Close(uint32_t) override { return bridge::FT_OK; }
    bridge::FtStatus SetTimeouts(uint32_t, uint32_t, uint32_t) override { return bridge::FT_OK; }
    bridge::FtStatus Purge(uint32_t, uint32_t) override { return bridge::FT_OK; }
    bridge::FtStatus Write(uint32_t, const void*, uint32_t n, uint32_t* w) override {
        *w = n;
        return bridge::FT_OK;
    }
    // The input decides each reply: mostly whole replies (their CRC made right, so that the
    // fields are looked at), also broken, short, empty and failed ones.
    bridge::FtStatus Read(uint32_t, void* d, uint32_t n, uint32_t* got) override {
        auto* p = static_cast<uint8_t*>(d);
        *got = 0;
        std::memset(p, poison_, n);
        if (in_.Left() == 0) return bridge::FT_OK;  // nothing arrives
        const uint8_t mode = in_.Get<uint8_t>() % 8;
        if (mode == 7) return bridge::FT_IO_ERROR;
        uint32_t len = n;
        if (mode == 6) len = in_.In<uint32_t>(0, n);
        const std::vector<uint8_t> bytes = in_.Bytes(len);
        if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
        *got = static_cast<uint32_t>(bytes.size());
        if (mode <= 4 && *got == n && n >= 2) {
            const uint16_t crc = sim::SimCrc16(p, n - 2);
            p[n - 2] = static_cast<uint8_t>(crc);
            p[n - 1] = static_cast<uint8_t>(crc >> 8);
        }
        return bridge::FT_OK;
    }
    bridge::FtStatus ResetDevice(uint32_t) override { return bridge::FT_OK; }
    bridge::FtStatus EeRead(uint32_t, bridge::ProgramData*) override { return bridge::FT_OK; }
    bridge::FtStatus EeProgram(uint32_t, const bridge::ProgramData&) override { return bridge::FT_OK; }

private:
    fuzz::Reader& in_;
    uint8_t poison_;
};

bool IsResult(uint32_t r) { return r == CMD::CMD_OK || r == CMD::CMD_FAILED || r == 1 || r == 2 || r <= 0xFF; }

// One run of the command sequence; every result and out-value in order.
std::vector<uint64_t> Run(const uint8_t* data, size_t size, uint8_t poison) {
    fuzz::Reader in(data, size);
    bridge::ScopedBridge installed(std::make_shared<FuzzBridge>(in, poison));
    CMD::CmdUnit unit;
    unit.SetHandle(7);
    unit.SetLocalAddress(in.In<uint32_t>(0, 15));
    std::vector<uint64_t> trace;
    auto result = [&](uint32_t r) {
        FUZZ_CHECK(IsResult(r));
        trace.push_back(r);
    };
    for (int step = 0; step < 24 && in.Left() > 0; ++step) {
        const uint8_t op = in.Get<uint8_t>();
        uint32_t u32 = 0xDEADBEEF;
        switch (op % 36) {
            case 0: result(unit.GetCrystalFrequency(&u32)); break;
            case 1: result(unit.SetCrystalFrequency(in.Get<uint32_t>())); break;
            case 2: result(unit.TestCrystalFrequency(in.Get<uint8_t>())); break;
            case 3: result(unit.GetUnitType(in.Get<uint8_t>(), &u32)); break;
            case 4: result(unit.SetUnitType(in.Get<uint8_t>(), in.Get<uint32_t>())); break;
            case 5: {
                std::vector<uint8_t> record(250 * in.In<uint32_t>(0, 3), 0x33);
                result(unit.WriteFlash(1, in.Get<uint16_t>(), record.data(), static_cast<uint32_t>(record.size())));
                break;
            }
            case 6: {
                std::vector<uint8_t> record(250 * in.In<uint32_t>(0, 3), 0xEE);
                result(unit.ReadFlash(2, in.Get<uint16_t>(), record.data(), static_cast<uint32_t>(record.size())));
                trace.insert(trace.end(), record.begin(), record.end());
                break;
            }
            case 7: result(unit.GetPowerMode(&u32)); break;
            case 8: result(unit.SetPowerMode(in.Bool() ? CMD::POWER_MODE_ON : CMD::POWER_MODE_OFF)); break;
            case 9: result(unit.Resume()); break;
            case 10: result(unit.Ping()); break;
            case 11: result(unit.PingLoader()); break;
            case 12: result(unit.Restart()); break;
            case 13: {
                CMD::UnitStateRecord r{};
                result(unit.GetState(&r));
                trace.insert(trace.end(), {r.nState, r.nReply3, r.nReply4, r.nReply5, r.nReply7, r.nReply9, r.nReply13});
                break;
            }
            case 14: result(unit.ProgramCheck()); break;
            case 15: result(unit.ProgramLeave(in.Get<uint16_t>())); break;
            case 16: {
                CMD::UnitInfoRecord r{};
                result(unit.GetInfo(&r));
                trace.insert(trace.end(), {r.nReply3, r.nSignalOutputsNumber, r.nBanksNumber, r.nSamplesNumber, r.nReply58});
                for (float f : r.aValues) {
                    uint32_t bits;
                    std::memcpy(&bits, &f, sizeof bits);
                    trace.push_back(bits);
                }
                break;
            }
            case 17: {
                CMD::UnitRecord11 r{};
                result(unit.Cmd11(&r));
                trace.insert(trace.end(), {r.nReply2, r.nReply3, r.nReply13, r.nReply31});
                break;
            }
            case 18: {
                CMD::UnitRecord17 r{};
                result(unit.Cmd17(&r));
                trace.insert(trace.end(), {r.nReply2, r.nReply10, r.nReply11});
                break;
            }
            case 19: result(unit.SelectAreas(in.Get<uint8_t>(), in.Get<uint8_t>())); break;
            case 20: result(unit.Cmd19(in.Get<uint8_t>(), &u32)); break;
            case 21: {
                _SG_CalibrationPoint p{};
                p.nRangeCode = in.Get<uint8_t>();
                p.nCode = in.Get<uint16_t>();
                p.dValue = in.Get<double>();
                try {
                    result(unit.WriteCalibrationPoint(in.Get<uint8_t>(), &p));
                } catch (const SgError& e) {
                    FUZZ_CHECK(e.word == SG_E_INVALID_PARAM);
                    trace.push_back(e.word);
                }
                break;
            }
            case 22: {
                _SG_CalibrationPoint p{};
                result(unit.ReadCalibrationPoint(in.Get<uint8_t>(), &p));
                uint64_t bits;
                std::memcpy(&bits, &p.dValue, sizeof bits);
                trace.insert(trace.end(), {p.nRangeCode, p.nCode, bits});
                break;
            }
            case 23: {
                CMD::UnitStatusRecord r{};
                result(unit.GetStatus(&r));
                trace.insert(trace.end(), {r.nStatusBits, r.nBusyCount, r.nReply18, r.nReply22, r.nReply31});
                break;
            }
            case 24: {
                CMD::DdsData dds;
                for (int i = 0; i < 3; ++i) dds.aPhaseWords.push_back(in.Get<int64_t>());
                dds.nTuningWord = in.Get<uint32_t>();
                result(unit.SetDdsData(&dds));
                break;
            }
            case 25: result(unit.SetMode(in.Get<uint8_t>())); break;
            case 26: result(unit.SwitchBank(in.Get<uint8_t>(), in.Get<uint16_t>())); break;
            case 27: {
                uint8_t block[96];
                std::memset(block, 0xCC, sizeof block);
                result(unit.ReadBlock(block));
                trace.insert(trace.end(), block, block + sizeof block);
                break;
            }
            case 28: {
                std::vector<CMD::DacBlock> blocks(in.In<size_t>(0, 4));
                for (auto& b : blocks) {
                    b.nTarget = in.Get<uint8_t>();
                    b.nBlock = in.Get<uint8_t>();
                }
                result(unit.SendBatch(blocks));
                break;
            }
            case 29: {
                // A raw unit frame forwarded as SG_SendPacketDirect does.
                const std::vector<uint8_t> frame = in.Bytes(in.In<size_t>(5, 40));
                const uint32_t asked = in.In<uint32_t>(0, 300);
                std::vector<uint8_t> reply(asked + 1, 0);
                uint32_t length = asked;
                const uint32_t r = unit.SendUnitPacket(frame.data(), static_cast<uint32_t>(frame.size()), reply.data(),
                                                       &length, in.Get<uint16_t>(), in.Bool());
                result(r);
                FUZZ_CHECK(length <= asked);
                trace.push_back(length);
                // The bytes count only with success: after a failed read the length stays the
                // expected one, as the caller is told by the result.
                if (r == CMD::CMD_OK) trace.insert(trace.end(), reply.begin(), reply.begin() + length);
                break;
            }
            case 30: result(unit.Cmd12()); break;
            case 31: result(unit.Cmd0C()); break;
            case 32: result(unit.Cmd13()); break;
            case 33: result(unit.Cmd1E()); break;
            case 34: result(unit.Cmd26()); break;
            default: result(unit.CalibrationEnable()); break;
        }
        trace.push_back(u32);
    }
    return trace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::FakeClock clock;  // the forwarding's pauses between attempts take no real time
    platform::ScopedClock installed(&clock);
    FUZZ_CHECK(Run(data, size, 0x00) == Run(data, size, 0xA5));
    return 0;
}
