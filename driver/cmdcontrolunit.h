#pragma once
// The lowest layer of the wire side: the locked exchange of one frame and one reply over the
// calibrator's USB bridge, the forwarding of unit frames (control command 0x50), and one
// operation per control-unit command.
#include <cstdint>
#include <exception>
#include <mutex>

#include "driver/packet.h"

namespace CMD {

// What every device command returns: these values, or a status byte of the device.
using CmdResult = uint32_t;
constexpr CmdResult CMD_OK = 0x50;
constexpr CmdResult CMD_FAILED = 0x51;
constexpr CmdResult CMD_SHORT_WRITE = 1;
constexpr CmdResult CMD_SHORT_READ = 2;

// Control-unit command codes.
constexpr uint8_t CONTROL_WRITE_FLASH = 0x34;
constexpr uint8_t CONTROL_READ_FLASH = 0x35;
constexpr uint8_t CONTROL_GET_CRYSTAL_FREQUENCY = 0x37;
constexpr uint8_t CONTROL_SET_CRYSTAL_FREQUENCY = 0x38;
constexpr uint8_t CONTROL_TEST_CRYSTAL_FREQUENCY = 0x39;  // switches the synchronised start
constexpr uint8_t CONTROL_GET_UNIT_TYPE = 0x3A;
constexpr uint8_t CONTROL_SET_UNIT_TYPE = 0x3B;
constexpr uint8_t CONTROL_SET_POWER_MODE = 0x3E;
constexpr uint8_t CONTROL_GET_POWER_MODE = 0x3F;
constexpr uint8_t CONTROL_UNIT_PACKET = 0x50;
constexpr uint8_t CONTROL_PING = 0x51;
constexpr uint8_t CONTROL_PING_LOADER = 0x55;
constexpr uint8_t CONTROL_RESTART = 0x66;
constexpr uint8_t CONTROL_RESUME = 0x67;

// A calibrator's internal bus has the local addresses 0..15; the control unit reports this unit
// type for an address without a unit.
constexpr uint32_t kLocalAddresses = 16;
constexpr uint32_t kNoUnit = 255;

constexpr uint8_t POWER_MODE_ON = 0x11;
constexpr uint8_t POWER_MODE_OFF = 0x10;

// Bytes per flash chunk; record lengths are multiples of it.
constexpr uint32_t kFlashChunk = 250;

// Raised by Crc16 and CheckSum for a null data pointer.
struct NullDataPointer : std::exception {
    const char* what() const noexcept override { return "null data pointer"; }
};

// CRC-16/MCRF4XX (reflected polynomial 0x8408, initial 0xFFFF, no final XOR).
uint16_t Crc16(const uint8_t* data, uint16_t length);

// The process-wide lock of one exchange (never destroyed) and its scoped guard.
extern std::mutex& g_csExchange;
class ExchangeLock {
public:
    ExchangeLock() : g_(g_csExchange) {}

private:
    std::lock_guard<std::mutex> g_;
};

// A control frame: code, total length, payload, CRC.
Packet ControlFrame(uint8_t code, const Packet& payload);

class CmdControlUnit {
public:
    CmdControlUnit() = default;
    void SetHandle(uint32_t handle) { m_hDevice = handle; }
    uint32_t GetHandle() const { return m_hDevice; }

    // The bridge's presence probe. It runs under the exchange lock, so it never lands inside
    // another thread's exchange.
    bool IsDevicePresent();

    // Sends one frame and reads one reply of exactly *pInPacketLength bytes. After a short
    // read *pInPacketLength is the number received.
    CmdResult Exchange(const uint8_t* pOutPacket, uint32_t nOutPacketLength, uint8_t* pInPacket,
                       uint32_t* pInPacketLength, uint32_t nWriteTimeout, uint32_t nReadTimeout);

    // Forwards a unit frame inside CONTROL_UNIT_PACKET. *pInPacketLength: the expected unit-reply
    // length on entry, the unit-reply length on return; pInPacket must hold the expected length.
    CmdResult SendUnitPacket(const uint8_t* pOutPacket, uint32_t nOutPacketLength, uint8_t* pInPacket,
                             uint32_t* pInPacketLength, uint16_t nWait, bool bSingle);

    CmdResult GetCrystalFrequency(uint32_t* pFrequency);
    CmdResult SetCrystalFrequency(uint32_t nFrequency);
    CmdResult TestCrystalFrequency(uint8_t bOn);
    CmdResult GetUnitType(uint8_t nLocalAddress, uint32_t* pType);
    CmdResult SetUnitType(uint8_t nLocalAddress, uint32_t nType);
    CmdResult WriteFlash(uint8_t nArea, uint16_t nNumber, const uint8_t* pData, uint32_t nLength);
    CmdResult ReadFlash(uint8_t nArea, uint16_t nNumber, uint8_t* pData, uint32_t nLength);
    CmdResult GetPowerMode(uint32_t* pPowerMode);
    CmdResult SetPowerMode(uint8_t nMode);
    CmdResult Resume();
    CmdResult Ping();
    CmdResult PingLoader();
    CmdResult Restart();

protected:
    // A control command: up to three attempts at once, the reply of replyLength bytes in reply.
    CmdResult Command(uint8_t code, const Packet& payload, uint8_t* reply, uint32_t replyLength,
                      uint32_t writeTimeout = 100, uint32_t readTimeout = 1000);
    // A command whose reply carries only its status at byte 4.
    CmdResult StatusCommand(uint8_t code, const Packet& payload);

private:
    uint32_t m_hDevice = 0;
};

}  // namespace CMD
