#pragma once
// Commands of one unit on the calibrator's internal bus: small frames with an additive
// checksum, forwarded by the control unit (CMD::CmdControlUnit::SendUnitPacket), and the
// records their replies are decoded into.
#include <cstdint>
#include <vector>

#include "driver/cmdcontrolunit.h"
#include "driver/include/sgxdrv.h"

namespace CMD {

// Unit command codes.
constexpr uint8_t UNIT_GET_STATE = 0x00;
constexpr uint8_t UNIT_PROGRAM_CHECK = 0x04;
constexpr uint8_t UNIT_WRITE_SAMPLES = 0x07;
constexpr uint8_t UNIT_PROGRAM_LEAVE = 0x09;
constexpr uint8_t UNIT_CMD_0C = 0x0C;
constexpr uint8_t UNIT_GET_INFO = 0x0D;
constexpr uint8_t UNIT_CMD_11 = 0x11;
constexpr uint8_t UNIT_CMD_12 = 0x12;
constexpr uint8_t UNIT_CMD_13 = 0x13;
constexpr uint8_t UNIT_CMD_17 = 0x17;
constexpr uint8_t UNIT_SELECT_AREAS = 0x18;
constexpr uint8_t UNIT_CMD_19 = 0x19;
constexpr uint8_t UNIT_PROGRAM_RUN = 0x1A;
constexpr uint8_t UNIT_WRITE_CALIBRATION_POINT = 0x1B;
constexpr uint8_t UNIT_READ_CALIBRATION_POINT = 0x1C;
constexpr uint8_t UNIT_GET_STATUS = 0x1D;
constexpr uint8_t UNIT_CMD_1E = 0x1E;
constexpr uint8_t UNIT_SET_DDS_DATA = 0x1F;
constexpr uint8_t UNIT_SET_MODE = 0x20;
constexpr uint8_t UNIT_SWITCH_BANK = 0x21;
constexpr uint8_t UNIT_CALIBRATION_ENABLE = 0x24;
constexpr uint8_t UNIT_READ_BLOCK = 0x25;
constexpr uint8_t UNIT_CMD_26 = 0x26;

// 16-bit sum of (byte + 1) over the bytes. Raises NullDataPointer for a null pointer.
uint16_t CheckSum(const uint8_t* data, uint16_t length);

struct UnitStateRecord {
    uint32_t nState, nReply3, nReply4, nReply5, nReply7, nReply9, nReply13;
};

struct UnitInfoRecord {
    uint32_t nReply3;
    uint32_t nSignalOutputsNumber;
    uint32_t nReply5;
    uint32_t nBanksNumber;
    uint32_t nReply7;
    float aValues[12];
    uint32_t nSamplesNumber;
    uint32_t nReply58;
};

struct UnitStatusRecord {
    uint8_t nStatusBits;  // the unit's own bits: 0x04 powered, 0x08 program, 0x10 data
    uint8_t nReply3;
    uint8_t nReply4;
    uint32_t nReply13, nReply5, nBusyCount, nReply11, nReply14, nReply16, nReply18, nReply22;
    uint32_t nReply26, nReply27, nReply28, nReply29, nReply31;
};

// UNIT_CMD_11: twelve fields, named after their first reply byte.
struct UnitRecord11 {
    uint32_t nReply2, nReply3, nReply7, nReply9, nReply13, nReply15, nReply17, nReply21, nReply23,
        nReply25, nReply29, nReply31;
};

struct UnitRecord17 {
    uint64_t nReply2;
    uint32_t nReply10, nReply11;
};

// Three phase words (one per output, padded) and the unit's tuning word.
struct DdsData {
    std::vector<int64_t> aPhaseWords;
    uint32_t nTuningWord = 0;
};

// Sixteen samples of one RAM area: range code and DAC code of each.
struct DacBlock {
    uint32_t nTarget = 0;
    uint32_t nBlock = 0;
    struct Entry {
        uint32_t nRangeCode = 0;
        uint32_t nCode = 0;
    } aEntries[16];
};

// The 13 bytes a unit stores per calibration slot.
#pragma pack(push, 1)
struct CalibrationPointRecord {
    uint8_t nRangeCode;
    uint8_t nCodeHigh;
    uint8_t nCodeLow;
    uint8_t aValue[4];  // value x 1e6 as a signed 32-bit integer, least significant byte first
    uint8_t aZero[4];
    uint8_t aCheckSum[2];
};
#pragma pack(pop)
static_assert(sizeof(CalibrationPointRecord) == 13, "calibration record is 13 bytes");

// A calibration value in micro-units: value x 1e6 rounded to nearest (halves away from zero).
// Raises 0x00000009 when the product is not finite or does not fit a signed 32-bit integer.
int32_t CalibrationValueToMicro(double dValue);
// The record of a point; raises as CalibrationValueToMicro.
CalibrationPointRecord MakeCalibrationPointRecord(const _SG_CalibrationPoint& point);

class CmdUnit : public CmdControlUnit {
public:
    void SetLocalAddress(uint32_t address) { m_nLocalAddress = address; }
    uint32_t GetLocalAddress() const { return m_nLocalAddress; }

    CmdResult GetState(UnitStateRecord* pRecord);
    CmdResult ProgramCheck();
    CmdResult ProgramLeave(uint16_t nValue);
    CmdResult Cmd0C();
    CmdResult GetInfo(UnitInfoRecord* pRecord);
    CmdResult Cmd11(UnitRecord11* pRecord);
    CmdResult Cmd12();
    CmdResult Cmd13();
    CmdResult Cmd17(UnitRecord17* pRecord);
    CmdResult SelectAreas(uint8_t nFirstArea, uint8_t nSecondArea);
    CmdResult Cmd19(uint8_t nValue, uint32_t* pValue);
    CmdResult ProgramRun();
    // Raises 0x00000009 for a value that cannot travel (nothing is sent then).
    CmdResult WriteCalibrationPoint(uint8_t nSlot, const _SG_CalibrationPoint* pPoint);
    CmdResult ReadCalibrationPoint(uint8_t nSlot, _SG_CalibrationPoint* pPoint);
    CmdResult GetStatus(UnitStatusRecord* pRecord);
    CmdResult Cmd1E();
    CmdResult SetDdsData(const DdsData* pDdsData);
    CmdResult SetMode(uint8_t nMode);
    CmdResult SwitchBank(uint8_t nMode, uint16_t nPeriods);
    CmdResult CalibrationEnable();
    // The 96 bytes of the reply go to pBuffer, which is zeroed first.
    CmdResult ReadBlock(uint8_t* pBuffer);
    CmdResult Cmd26();
    // Every block as a UNIT_WRITE_SAMPLES frame and a closing UNIT_READ_BLOCK, all in one write.
    CmdResult SendBatch(const std::vector<DacBlock>& blocks);

private:
    // Builds the unit frame, forwards it and leaves the reply of replyLength bytes in reply.
    CmdResult Send(uint8_t code, const Packet& params, uint16_t wait, uint8_t* reply, uint32_t replyLength,
                   uint8_t lengthByte = 0);
    // A command whose reply is only its status at byte 2.
    CmdResult Status(uint8_t code, const Packet& params, uint16_t wait, uint8_t lengthByte = 0);
    Packet Frame(uint8_t code, const Packet& params, uint8_t lengthByte = 0) const;

    uint32_t m_nLocalAddress = 0;
};

}  // namespace CMD
