/*
 * Builds and decodes the commands of one unit on the calibrator's internal bus. Frame lays out
 * code, length byte, the unit's local address, parameters and an additive checksum. Send forwards
 * the frame through the inherited SendUnitPacket with up to six attempts and leaves a reply of
 * fixed size, whose fields each command reads at fixed offsets. Status-only commands share Status,
 * which turns a transport success into the unit's status byte. SendBatch instead packs many
 * forwarding frames into one Exchange. Calibration values are converted to micro-units, raising an
 * error before anything is sent when they cannot travel.
 */
#include "driver/cmdunit.h"

#include <cassert>
#include <cmath>
#include <cstring>

#include "driver/sgerror.h"

namespace CMD {
namespace {

// Little-endian readers. Le32 widens the top byte before shifting so a byte of 0x80 or more cannot
// overflow a signed int.
uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// 107 is the 100-byte read-block unit reply plus the 7 bytes of the forwarding wrapper.
constexpr uint32_t kBatchReply = 107;  // the forwarded reply of the closing read-block

}  // namespace

// Each byte counts one more than its value, so bytes 0x00 and 0x01 sum to 1 + 2 = 3. The sum wraps
// at 65536, and a null pointer throws even for zero length.
uint16_t CheckSum(const uint8_t* data, uint16_t length) {
    if (!data) throw NullDataPointer();
    uint16_t sum = 0;
    for (uint16_t i = 0; i < length; ++i) sum = static_cast<uint16_t>(sum + data[i] + 1);
    return sum;
}

int32_t CalibrationValueToMicro(double dValue) {
    // Infinite or NaN input, or a product that overflows a double, is not finite and raises before
    // rounding.
    const double product = dValue * 1000000.0;
    if (!std::isfinite(product)) SgRaise(SG_E_INVALID_PARAM, 0);
    const double r = std::round(product);  // halves away from zero
    // The range is checked after rounding: 2147.5 gives 2147500000, which is above 2147483647, so
    // it raises.
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) SgRaise(SG_E_INVALID_PARAM, 0);
    return static_cast<int32_t>(r);
}

CalibrationPointRecord MakeCalibrationPointRecord(const _SG_CalibrationPoint& point) {
    // Value-initialised so the four aZero bytes go out as zeros and count in the checksum.
    CalibrationPointRecord rec{};
    // Reinterpreting as unsigned gives the two's complement bytes, so -1 becomes FF FF FF FF.
    const uint32_t value = static_cast<uint32_t>(CalibrationValueToMicro(point.dValue));
    rec.nRangeCode = static_cast<uint8_t>(point.nRangeCode);
    // The code goes high byte first while the value goes low byte first. Bits of nCode above the
    // low 16 are dropped.
    rec.nCodeHigh = static_cast<uint8_t>(point.nCode >> 8);
    rec.nCodeLow = static_cast<uint8_t>(point.nCode);
    for (int i = 0; i < 4; ++i) rec.aValue[i] = static_cast<uint8_t>(value >> (8 * i));
    // The checksum covers the first 11 bytes (range code, code, value, zeros) and is stored low
    // byte first.
    const uint16_t sum = CheckSum(reinterpret_cast<const uint8_t*>(&rec), 11);
    rec.aCheckSum[0] = static_cast<uint8_t>(sum);
    rec.aCheckSum[1] = static_cast<uint8_t>(sum >> 8);
    return rec;
}

Packet CmdUnit::Frame(uint8_t code, const Packet& params, uint8_t lengthByte) const {
    Packet f;
    // A zero lengthByte means the real frame length: parameters plus code, length, address and two
    // checksum bytes, so two parameter bytes give 7.
    const uint8_t length = lengthByte ? lengthByte : static_cast<uint8_t>(params.GetSize() + 5);
    AppendByte(AppendByte(AppendByte(f, code), length), static_cast<uint8_t>(m_nLocalAddress));
    AppendPacket(f, params);
    return AppendWord(f, CheckSum(f.GetData(), static_cast<uint16_t>(f.GetSize())));
}

CmdResult CmdUnit::Send(uint8_t code, const Packet& params, uint16_t wait, uint8_t* reply, uint32_t replyLength,
                        uint8_t lengthByte) {
    const Packet f = Frame(code, params, lengthByte);
    // The returned length is dropped. Every caller here reads fixed offsets only after r is
    // CMD_OK.
    uint32_t length = replyLength;
    return SendUnitPacket(f.GetData(), static_cast<uint32_t>(f.GetSize()), reply, &length, wait, false);
}

CmdResult CmdUnit::Status(uint8_t code, const Packet& params, uint16_t wait, uint8_t lengthByte) {
    ReplyBuffer reply(5);
    // The 5-byte reply carries the status at byte 2. A transport failure is passed on; otherwise
    // that byte is the result.
    CmdResult r = Send(code, params, wait, reply.Get(), 5, lengthByte);
    return r == CMD_OK ? reply.Get()[2] : r;
}

CmdResult CmdUnit::GetState(UnitStateRecord* pRecord) {
    assert(pRecord != NULL);
    if (!pRecord) return CMD_FAILED;
    ReplyBuffer reply(19);
    CmdResult r = Send(UNIT_GET_STATE, Packet(), 100, reply.Get(), 19);
    if (r != CMD_OK) return r;
    const uint8_t* p = reply.Get();
    *pRecord = UnitStateRecord{};
    pRecord->nState = p[2];
    // State 1 returns with every other field zero from the reset above.
    if (pRecord->nState == 1) return CMD_OK;
    pRecord->nReply3 = p[3];
    pRecord->nReply4 = p[4];
    pRecord->nReply5 = Le16(p + 5);
    pRecord->nReply7 = Le16(p + 7);
    pRecord->nReply9 = Le32(p + 9);
    pRecord->nReply13 = Le32(p + 13);
    return CMD_OK;
}

CmdResult CmdUnit::ProgramCheck() {
    ReplyBuffer reply(8);
    CmdResult r = Send(UNIT_PROGRAM_CHECK, Packet(), 200, reply.Get(), 8);
    if (r != CMD_OK) return r;
    // Byte 2 is the unit's status. Only when it is CMD_OK is byte 3, the check result, returned
    // instead.
    return reply.Get()[2] == CMD_OK ? reply.Get()[3] : reply.Get()[2];
}

CmdResult CmdUnit::ProgramLeave(uint16_t nValue) {
    Packet p;
    return Status(UNIT_PROGRAM_LEAVE, AppendWord(p, nValue), 300);
}

CmdResult CmdUnit::Cmd0C() { return Status(UNIT_CMD_0C, Packet(), 20000); }

CmdResult CmdUnit::GetInfo(UnitInfoRecord* pRecord) {
    assert(pRecord != NULL);
    if (!pRecord) return CMD_FAILED;
    ReplyBuffer reply(61);
    CmdResult r = Send(UNIT_GET_INFO, Packet(), 200, reply.Get(), 61);
    if (r != CMD_OK) return r;
    const uint8_t* p = reply.Get();
    *pRecord = UnitInfoRecord{};
    if (p[2] != 0) return CMD_OK;  // an unknown format: the record stays empty
    pRecord->nReply3 = p[3];
    pRecord->nSignalOutputsNumber = p[4];
    pRecord->nReply5 = p[5];
    pRecord->nBanksNumber = p[6];
    pRecord->nReply7 = p[7];
    // The 48 bytes at offsets 8 to 55 are copied raw into the twelve floats, so they are read in
    // the host's float format and byte order.
    std::memcpy(pRecord->aValues, p + 8, sizeof pRecord->aValues);
    pRecord->nSamplesNumber = Le16(p + 56);
    pRecord->nReply58 = p[58];
    return CMD_OK;
}

CmdResult CmdUnit::Cmd11(UnitRecord11* pRecord) {
    assert(pRecord != NULL);
    if (!pRecord) return CMD_FAILED;
    ReplyBuffer reply(35);
    CmdResult r = Send(UNIT_CMD_11, Packet(), 1000, reply.Get(), 35);
    if (r != CMD_OK) return r;
    // Fields are filled in declared order, each named after the reply offset it comes from. Their
    // widths mix 8, 16 and 32 bits.
    const uint8_t* p = reply.Get();
    *pRecord = UnitRecord11{p[2],          Le32(p + 3),  Le16(p + 7),  Le32(p + 9),
                            Le16(p + 13),  Le16(p + 15), Le32(p + 17), Le16(p + 21),
                            Le16(p + 23),  Le32(p + 25), Le16(p + 29), Le16(p + 31)};
    return CMD_OK;
}

CmdResult CmdUnit::Cmd12() { return Status(UNIT_CMD_12, Packet(), 100); }

// Its length byte says 7 for a frame of 5 bytes, as the command has always been sent.
CmdResult CmdUnit::Cmd13() { return Status(UNIT_CMD_13, Packet(), 30000, 7); }

CmdResult CmdUnit::Cmd17(UnitRecord17* pRecord) {
    assert(pRecord != NULL);
    if (!pRecord) return CMD_FAILED;
    ReplyBuffer reply(14);
    CmdResult r = Send(UNIT_CMD_17, Packet(), 200, reply.Get(), 14);
    if (r != CMD_OK) return r;
    const uint8_t* p = reply.Get();
    *pRecord = UnitRecord17{};
    // Bytes 2 to 9 form one 64-bit little-endian value built from two 32-bit halves.
    pRecord->nReply2 = Le32(p + 2) | (static_cast<uint64_t>(Le32(p + 6)) << 32);
    pRecord->nReply10 = p[10];
    pRecord->nReply11 = p[11];
    return CMD_OK;
}

CmdResult CmdUnit::SelectAreas(uint8_t nFirstArea, uint8_t nSecondArea) {
    Packet p;
    return Status(UNIT_SELECT_AREAS, AppendByte(AppendByte(p, nFirstArea), nSecondArea), 8000);
}

CmdResult CmdUnit::Cmd19(uint8_t nValue, uint32_t* pValue) {
    assert(pValue != NULL);
    if (!pValue) return CMD_FAILED;
    Packet p;
    ReplyBuffer reply(9);
    CmdResult r = Send(UNIT_CMD_19, AppendByte(p, nValue), 2000, reply.Get(), 9);
    if (r != CMD_OK) return r;
    // The value at bytes 3 to 6 is stored only when the unit's status byte is CMD_OK. Otherwise
    // *pValue is untouched and the status is returned.
    r = reply.Get()[2];
    if (r == CMD_OK) *pValue = Le32(reply.Get() + 3);
    return r;
}

CmdResult CmdUnit::ProgramRun() { return Status(UNIT_PROGRAM_RUN, Packet(), 2500); }

CmdResult CmdUnit::WriteCalibrationPoint(uint8_t nSlot, const _SG_CalibrationPoint* pPoint) {
    assert(pPoint != NULL);
    if (!pPoint) return CMD_FAILED;
    const CalibrationPointRecord rec = MakeCalibrationPointRecord(*pPoint);  // may raise 0x00000009
    Packet p;
    AppendByte(p, nSlot);
    // The 13 packed record bytes follow the slot byte, giving 14 parameter bytes and a length byte
    // of 19.
    p.Insert(p.GetSize(), &rec, sizeof rec);
    return Status(UNIT_WRITE_CALIBRATION_POINT, p, 300);
}

CmdResult CmdUnit::ReadCalibrationPoint(uint8_t nSlot, _SG_CalibrationPoint* pPoint) {
    assert(pPoint != NULL);
    if (!pPoint) return CMD_FAILED;
    Packet p;
    ReplyBuffer reply(17);
    CmdResult r = Send(UNIT_READ_CALIBRATION_POINT, AppendByte(p, nSlot), 100, reply.Get(), 17);
    if (r != CMD_OK) return r;
    const uint8_t* b = reply.Get();
    *pPoint = _SG_CalibrationPoint{};
    pPoint->nRangeCode = b[2];
    // Reads back the record layout: code high byte first, then the value as a signed 32-bit
    // integer times 1e-6, so FF FF FF FF gives -0.000001.
    pPoint->nCode = b[3] * 256u + b[4];
    const int32_t nValue = static_cast<int32_t>(Le32(b + 5));
    pPoint->dValue = nValue * 0.000001;
    return CMD_OK;
}

CmdResult CmdUnit::GetStatus(UnitStatusRecord* pRecord) {
    assert(pRecord != NULL);
    if (!pRecord) return CMD_FAILED;
    ReplyBuffer reply(35);
    CmdResult r = Send(UNIT_GET_STATUS, Packet(), 1000, reply.Get(), 35);
    if (r != CMD_OK) return r;
    const uint8_t* p = reply.Get();
    *pRecord = UnitStatusRecord{};
    pRecord->nStatusBits = p[2];
    pRecord->nReply3 = p[3];
    pRecord->nReply4 = p[4];
    pRecord->nReply13 = p[13];
    pRecord->nReply5 = Le32(p + 5);
    pRecord->nBusyCount = Le16(p + 9);
    pRecord->nReply11 = Le16(p + 11);
    pRecord->nReply14 = Le16(p + 14);
    pRecord->nReply16 = Le16(p + 16);
    // Unlike its neighbours, the field at bytes 18 to 21 is read most significant byte first.
    pRecord->nReply18 = (static_cast<uint32_t>(p[18]) << 24) | (p[19] << 16) | (p[20] << 8) | p[21];
    pRecord->nReply22 = Le32(p + 22);
    pRecord->nReply26 = p[26];
    pRecord->nReply27 = p[27];
    pRecord->nReply28 = p[28];
    pRecord->nReply29 = Le16(p + 29);
    pRecord->nReply31 = Le16(p + 31);
    return CMD_OK;
}

CmdResult CmdUnit::Cmd1E() { return Status(UNIT_CMD_1E, Packet(), 100); }

CmdResult CmdUnit::SetDdsData(const DdsData* pDdsData) {
    assert(pDdsData != NULL && pDdsData->aPhaseWords.size() == 3);
    // The frame's length byte holds for exactly three phase words.
    if (!pDdsData || pDdsData->aPhaseWords.size() != 3) return CMD_FAILED;
    Packet p;
    for (int64_t w : pDdsData->aPhaseWords) {
        const uint64_t u = static_cast<uint64_t>(w);
        // Each phase word contributes its low five bytes, least significant first. Higher bytes
        // are dropped.
        for (int i = 0; i < 5; ++i) AppendByte(p, static_cast<uint8_t>(u >> (8 * i)));
    }
    // Then come the low three bytes of the tuning word: 3 × 5 + 3 = 18 parameter bytes, and 18 + 5
    // = 23 is the length byte passed below.
    for (int i = 0; i < 3; ++i) AppendByte(p, static_cast<uint8_t>(pDdsData->nTuningWord >> (8 * i)));
    return Status(UNIT_SET_DDS_DATA, p, 1000, 23);
}

CmdResult CmdUnit::SetMode(uint8_t nMode) {
    Packet p;
    return Status(UNIT_SET_MODE, AppendByte(p, nMode), 40000);
}

CmdResult CmdUnit::SwitchBank(uint8_t nMode, uint16_t nPeriods) {
    Packet p;
    return Status(UNIT_SWITCH_BANK, AppendWord(AppendByte(p, nMode), nPeriods), 3000);
}

CmdResult CmdUnit::CalibrationEnable() { return Status(UNIT_CALIBRATION_ENABLE, Packet(), 100); }

CmdResult CmdUnit::ReadBlock(uint8_t* pBuffer) {
    assert(pBuffer != NULL);
    if (!pBuffer) return CMD_FAILED;
    // Zeroed first so a failed read leaves zeros rather than stale data.
    std::memset(pBuffer, 0, 96);
    ReplyBuffer reply(100);
    CmdResult r = Send(UNIT_READ_BLOCK, Packet(), 2000, reply.Get(), 100);
    // The 96 data bytes sit between two leading bytes and the two-byte checksum of the 100-byte
    // reply.
    if (r == CMD_OK) std::memcpy(pBuffer, reply.Get() + 2, 96);
    return r;
}

CmdResult CmdUnit::Cmd26() { return Status(UNIT_CMD_26, Packet(), 200); }

CmdResult CmdUnit::SendBatch(const std::vector<DacBlock>& blocks) {
    Packet fullPacket;
    // Builds the same layout as SendUnitPacket's forwarding frame (CONTROL_UNIT_PACKET, length,
    // wait word, unit frame, CRC), but appends each frame to one buffer instead of sending it.
    auto forward = [&](const Packet& unitFrame, uint16_t wait) {
        Packet inner;
        AppendWord(inner, wait);
        AppendPacket(inner, unitFrame);
        AppendPacket(fullPacket, ControlFrame(CONTROL_UNIT_PACKET, inner));
    };
    for (const DacBlock& b : blocks) {
        Packet p;
        // Per block: target and block bytes, then four bytes per entry, 2 + 16 × 4 = 66
        // parameters. The unit frame is then 71 bytes and its forwarding frame 78.
        AppendByte(AppendByte(p, static_cast<uint8_t>(b.nTarget)), static_cast<uint8_t>(b.nBlock));
        for (const auto& e : b.aEntries) {
            // The DAC code goes high byte first.
            AppendByte(p, static_cast<uint8_t>(e.nRangeCode));
            AppendByte(p, static_cast<uint8_t>(e.nCode >> 8));
            AppendByte(p, static_cast<uint8_t>(e.nCode));
            // The fourth byte of every entry is sent as zero.
            AppendByte(p, 0);
        }
        forward(Frame(UNIT_WRITE_SAMPLES, p), 1000);
    }
    // The reply read below is sized for this closing read-block alone.
    forward(Frame(UNIT_READ_BLOCK, Packet()), 2000);

    ReplyBuffer reply(kBatchReply);
    CmdResult r = CMD_FAILED;
    // A retry resends the whole batch, every block included, in one write under one exchange lock.
    // The 107-byte reply is only checked for its CRC and is not handed to the caller.
    for (int i = 0; i < 3; ++i) {
        uint32_t length = kBatchReply;
        r = Exchange(fullPacket.GetData(), static_cast<uint32_t>(fullPacket.GetSize()), reply.Get(), &length, 3000, 3000);
        if (r == CMD_OK) break;
    }
    return r;
}

}  // namespace CMD
