/*
 * Talks to the calibrator's control unit through whichever backend bridge::GetBridge returns.
 * Every request ends in Exchange, which holds the process-wide exchange lock while it sets
 * timeouts, purges stale input, writes one frame, reads a reply of fixed length and checks the
 * reply's trailing CRC-16. Command wraps a payload in a control frame and tries it up to three
 * times. SendUnitPacket wraps a unit's frame in CONTROL_UNIT_PACKET and retries with pauses. Each
 * per-command method chooses its reply length and reads its fields at fixed offsets of the reply.
 */
#include "driver/cmdcontrolunit.h"

#include <array>
#include <cassert>
#include <cstring>

#include "driver/bridge/ftbridge.h"
#include "platform/clock.h"

namespace CMD {
namespace {

// Builds the table of a reflected CRC at compile time: entry i is i shifted right eight times,
// XORed with the polynomial whenever the bit shifted out is 1.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i);
        for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0x8408) : static_cast<uint16_t>(c >> 1);
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

// Command tries a control command three times back to back. SendUnitPacket tries a forwarded frame
// six times, pausing 500 ms after each failure, unless it is asked for a single attempt.
constexpr uint32_t kAttempts = 3;
constexpr uint32_t kForwardAttempts = 6;
constexpr uint32_t kForwardPauseMs = 500;

}  // namespace

std::mutex& g_csExchange = *new std::mutex;  // never destroyed: driver threads may outlive exit

// Byte-wise table form: the low byte of the running CRC XOR the next data byte picks the entry,
// which is XORed into the CRC shifted right by eight. A zero length returns 0xFFFF, but a null
// pointer throws even then.
uint16_t Crc16(const uint8_t* data, uint16_t length) {
    if (!data) throw NullDataPointer();
    uint16_t crc = 0xFFFF;
    for (uint16_t i = 0; i < length; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

// The length word counts the whole frame. For a 4-byte payload it is 9: code 1, length 2, payload
// 4, CRC 2. The CRC covers everything before it.
Packet ControlFrame(uint8_t code, const Packet& payload) {
    Packet f;
    AppendWord(AppendByte(f, code), static_cast<uint16_t>(payload.GetSize() + 5));
    AppendPacket(f, payload);
    return AppendWord(f, Crc16(f.GetData(), static_cast<uint16_t>(f.GetSize())));
}

bool CmdControlUnit::IsDevicePresent() {
    ExchangeLock lock;
    return bridge::GetBridge()->ResetDevice(m_hDevice) == bridge::FT_OK;
}

CmdResult CmdControlUnit::Exchange(const uint8_t* pOutPacket, uint32_t nOutPacketLength, uint8_t* pInPacket,
                                   uint32_t* pInPacketLength, uint32_t nWriteTimeout, uint32_t nReadTimeout) {
    assert((pOutPacket != NULL)&&(pInPacket != NULL)&&(pInPacketLength != NULL));
    // Replies shorter than two bytes are refused, since the last two bytes are taken as the CRC.
    if (!pOutPacket || !pInPacket || !pInPacketLength || *pInPacketLength < 2) return CMD_FAILED;
    // The shared pointer keeps this backend alive for the whole exchange even if InstallBridge
    // replaces it meanwhile.
    auto b = bridge::GetBridge();
    ExchangeLock lock;
    if (b->SetTimeouts(m_hDevice, nReadTimeout, nWriteTimeout) != bridge::FT_OK) return CMD_FAILED;
    // Clearing the receive buffer before writing keeps leftover bytes of an earlier, timed-out
    // reply from being read as this reply.
    if (b->Purge(m_hDevice, bridge::FT_PURGE_RX) != bridge::FT_OK) return CMD_FAILED;
    uint32_t written = 0;
    if (b->Write(m_hDevice, pOutPacket, nOutPacketLength, &written) != bridge::FT_OK) return CMD_FAILED;
    if (written < nOutPacketLength) return CMD_SHORT_WRITE;
    uint32_t received = 0;
    // A read may return fewer bytes after its timeout. Only a reply of the full requested length
    // reaches the CRC check.
    if (b->Read(m_hDevice, pInPacket, *pInPacketLength, &received) != bridge::FT_OK) return CMD_FAILED;
    if (received < *pInPacketLength) {
        *pInPacketLength = received;
        return CMD_SHORT_READ;
    }
    const uint32_t n = *pInPacketLength;
    // The CRC sits in the last two bytes, low byte first, and covers all bytes before it. A
    // mismatch yields CMD_FAILED with the full length left in place.
    const uint16_t sent = static_cast<uint16_t>(pInPacket[n - 2] | (pInPacket[n - 1] << 8));
    return Crc16(pInPacket, static_cast<uint16_t>(n - 2)) == sent ? CMD_OK : CMD_FAILED;
}

CmdResult CmdControlUnit::SendUnitPacket(const uint8_t* pOutPacket, uint32_t nOutPacketLength, uint8_t* pInPacket,
                                         uint32_t* pInPacketLength, uint16_t nWait, bool bSingle) {
    assert((pOutPacket != NULL)&&(pInPacket != NULL)&&(pInPacketLength != NULL));
    if (!pOutPacket || !pInPacket || !pInPacketLength) return CMD_FAILED;
    // Clamping to 0xFFFF keeps the expected control reply (unit reply plus 7) bounded.
    const uint32_t unitReply = *pInPacketLength > 0xFFFF ? 0xFFFF : *pInPacketLength;
    Packet frame;
    // Forwarding frame for a unit frame of n bytes: code, a length word of n+7 (code 1, length 2,
    // wait 2, unit frame n, CRC 2), the wait word, the unit frame, and a CRC over everything
    // before it.
    AppendWord(AppendWord(AppendByte(frame, CONTROL_UNIT_PACKET), static_cast<uint16_t>(nOutPacketLength + 7)), nWait);
    frame.Insert(frame.GetSize(), pOutPacket, nOutPacketLength);
    AppendWord(frame, Crc16(frame.GetData(), static_cast<uint16_t>(frame.GetSize())));

    // The control reply wraps the unit reply in five leading bytes and a two-byte CRC. For a unit
    // reply of 5 bytes, 12 bytes are read and bytes 5 to 9 are the unit's.
    const uint32_t expected = unitReply + 7;
    ReplyBuffer reply(expected);
    uint32_t length = expected;
    CmdResult r = CMD_FAILED;
    const uint32_t attempts = bSingle ? 1 : kForwardAttempts;
    for (uint32_t i = 0; i < attempts; ++i) {
        // Each attempt takes the exchange lock on its own, so other threads' exchanges may run
        // between attempts.
        r = Exchange(frame.GetData(), static_cast<uint32_t>(frame.GetSize()), reply.Get(), &length, 100, 1000);
        // With bSingle the first result is final, failure or not.
        if (r == CMD_OK || bSingle) break;
        platform::Sleep(kForwardPauseMs);
        // Exchange shrinks length after a short read, so each retry asks for the full length
        // again.
        length = expected;
    }
    // The unit bytes are copied whenever more than the 7 wrapper bytes arrived, even when r is not
    // CMD_OK. Since length never exceeds expected, the copy fits a buffer of the length given on
    // entry.
    if (length <= 7) {
        *pInPacketLength = 0;
    } else {
        *pInPacketLength = length - 7;
        std::memcpy(pInPacket, reply.Get() + 5, length - 7);
    }
    return r;
}

CmdResult CmdControlUnit::Command(uint8_t code, const Packet& payload, uint8_t* reply, uint32_t replyLength,
                                  uint32_t writeTimeout, uint32_t readTimeout) {
    // The frame is built once and resent unchanged. length is reset each attempt because Exchange
    // shrinks it after a short read.
    const Packet frame = ControlFrame(code, payload);
    CmdResult r = CMD_FAILED;
    for (uint32_t i = 0; i < kAttempts; ++i) {
        uint32_t length = replyLength;
        r = Exchange(frame.GetData(), static_cast<uint32_t>(frame.GetSize()), reply, &length, writeTimeout, readTimeout);
        if (r == CMD_OK) break;
    }
    return r;
}

CmdResult CmdControlUnit::StatusCommand(uint8_t code, const Packet& payload) {
    ReplyBuffer reply(8);
    CmdResult r = Command(code, payload, reply.Get(), 8);
    // A transport failure is returned as is. Otherwise the device's status byte becomes the
    // result, so success means that byte equals CMD_OK.
    return r == CMD_OK ? reply.Get()[4] : r;
}

CmdResult CmdControlUnit::GetCrystalFrequency(uint32_t* pFrequency) {
    assert(pFrequency != NULL);
    if (!pFrequency) return CMD_FAILED;
    ReplyBuffer reply(9);
    CmdResult r = Command(CONTROL_GET_CRYSTAL_FREQUENCY, Packet(), reply.Get(), 9);
    if (r == CMD_OK) {
        // The frequency is bytes 3 to 6 of the 9-byte reply, least significant first. The top byte
        // is widened before shifting so it cannot overflow a signed int.
        const uint8_t* p = reply.Get() + 3;
        *pFrequency = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    return r;
}

CmdResult CmdControlUnit::SetCrystalFrequency(uint32_t nFrequency) {
    Packet p;
    return StatusCommand(CONTROL_SET_CRYSTAL_FREQUENCY, AppendDword(p, nFrequency));
}

CmdResult CmdControlUnit::TestCrystalFrequency(uint8_t bOn) {
    Packet p;
    return StatusCommand(CONTROL_TEST_CRYSTAL_FREQUENCY, AppendByte(p, bOn));
}

CmdResult CmdControlUnit::GetUnitType(uint8_t nLocalAddress, uint32_t* pType) {
    assert(pType != NULL);
    if (!pType) return CMD_FAILED;
    Packet p;
    ReplyBuffer reply(7);
    CmdResult r = Command(CONTROL_GET_UNIT_TYPE, AppendByte(p, nLocalAddress), reply.Get(), 7);
    // The type is the single byte 4 of the reply.
    if (r == CMD_OK) *pType = reply.Get()[4];
    return r;
}

CmdResult CmdControlUnit::SetUnitType(uint8_t nLocalAddress, uint32_t nType) {
    Packet p;
    AppendByte(AppendByte(p, nLocalAddress), static_cast<uint8_t>(nType));
    ReplyBuffer reply(7);
    CmdResult r = Command(CONTROL_SET_UNIT_TYPE, p, reply.Get(), 7);
    if (r != CMD_OK) return r;
    const uint32_t nNewType = reply.Get()[4];
    // The reply echoes the type now stored. Any mismatch counts as failure, including an nType
    // above 255: 256 is sent as 0 and can never compare equal.
    return nNewType == nType ? CMD_OK : CMD_FAILED;
}

CmdResult CmdControlUnit::WriteFlash(uint8_t nArea, uint16_t nNumber, const uint8_t* pData, uint32_t nLength) {
    assert(nLength % kFlashChunk == 0);
    if (nLength % kFlashChunk != 0 || (nLength && !pData)) return CMD_FAILED;  // a last chunk would overrun
    // Each chunk is sent as area, number, byte offset, chunk length and 250 data bytes. For
    // nLength 500 the offsets are 0 and 250. The first failing chunk stops the loop, and earlier
    // chunks stay written.
    for (uint32_t off = 0; off < nLength; off += kFlashChunk) {
        Packet p;
        AppendByte(AppendDword(AppendWord(AppendByte(p, nArea), nNumber), off), static_cast<uint8_t>(kFlashChunk));
        p.Insert(p.GetSize(), pData + off, kFlashChunk);
        ReplyBuffer reply(8);
        CmdResult r = Command(CONTROL_WRITE_FLASH, p, reply.Get(), 8, 1000, 1000);
        // On transport success the device's status byte at offset 4 decides, so either kind of
        // failure ends the write.
        if (r == CMD_OK) r = reply.Get()[4];
        if (r != CMD_OK) return r;
    }
    return CMD_OK;
}

CmdResult CmdControlUnit::ReadFlash(uint8_t nArea, uint16_t nNumber, uint8_t* pData, uint32_t nLength) {
    assert(nLength % kFlashChunk == 0);
    if (nLength % kFlashChunk != 0 || (nLength && !pData)) return CMD_FAILED;
    // Zeroing first means a failure leaves the chunks not yet read as zeros.
    if (nLength) std::memset(pData, 0, nLength);
    for (uint32_t off = 0; off < nLength; off += kFlashChunk) {
        Packet p;
        AppendDword(AppendWord(AppendByte(p, nArea), nNumber), off);
        ReplyBuffer reply(263);
        CmdResult r = Command(CONTROL_READ_FLASH, p, reply.Get(), 263, 1000, 1000);
        if (r != CMD_OK) return r;
        // Chunk data starts at byte 11 of the 263-byte reply and ends just before the trailing CRC
        // (11 + 250 + 2 = 263).
        std::memcpy(pData + off, reply.Get() + 11, kFlashChunk);
    }
    return CMD_OK;
}

CmdResult CmdControlUnit::GetPowerMode(uint32_t* pPowerMode) {
    assert(pPowerMode != NULL);
    if (!pPowerMode) return CMD_FAILED;
    ReplyBuffer reply(6);
    CmdResult r = Command(CONTROL_GET_POWER_MODE, Packet(), reply.Get(), 6);
    // The mode is byte 3 of a 6-byte reply, unlike the status byte 4 read by StatusCommand.
    if (r == CMD_OK) *pPowerMode = reply.Get()[3];
    return r;
}

CmdResult CmdControlUnit::SetPowerMode(uint8_t nMode) {
    Packet p;
    return StatusCommand(CONTROL_SET_POWER_MODE, AppendByte(p, nMode));
}

// This and the three commands below send an empty payload and accept any 5-byte reply whose CRC
// matches. No status byte is examined.
CmdResult CmdControlUnit::Resume() {
    ReplyBuffer reply(5);
    return Command(CONTROL_RESUME, Packet(), reply.Get(), 5);
}

CmdResult CmdControlUnit::Ping() {
    ReplyBuffer reply(5);
    return Command(CONTROL_PING, Packet(), reply.Get(), 5);
}

CmdResult CmdControlUnit::PingLoader() {
    ReplyBuffer reply(5);
    return Command(CONTROL_PING_LOADER, Packet(), reply.Get(), 5);
}

CmdResult CmdControlUnit::Restart() {
    ReplyBuffer reply(5);
    return Command(CONTROL_RESTART, Packet(), reply.Get(), 5);
}

}  // namespace CMD
