// The libftdi1 backend's logic over a scripted lower layer: handle table, the blocking read,
// blank EEPROM, status mapping, the serial-port guard and the latency timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "driver/bridge/ftdiops.h"
#include "platform/clock.h"

using namespace bridge;

namespace {

// Script is the state shared by ScriptedOps and the tests. Tests set the return codes and scripted
// data, then inspect calls, latency, contextsLive, openedDevice and the recorded timeouts.
// Enumerated devices are the pointer values 0x100 + i, and inUse is indexed by i.
struct Script {
    std::vector<std::string> calls;
    int devices = 2;
    std::vector<bool> inUse = {false, false};
    int enumerateResult = 0;
    int openResult = 0;
    int closeResult = 0;
    int purgeResult = 0;
    int writeResult = -2;  // -2: the count asked for
    std::deque<std::vector<uint8_t>> reads;  // one entry per ReadData call; empty: nothing
    int readError = 0;                       // < 0: ReadData fails once the script is used up
    int readEepromResult = 0;
    std::vector<uint8_t> image = std::vector<uint8_t>(128, 0);
    int decodeResult = 0;
    int buildResult = 0;
    int writeEepromResult = 0;
    std::vector<int> latency;
    int contextsLive = 0;
    void* openedDevice = nullptr;
    int readMs = -1, writeMs = -1;
};

// ScriptedOps holds only a raw pointer to the Script. The fixture declares s before b, so the
// bridge owning these ops is destroyed before the Script.
class ScriptedOps : public FtdiOps {
public:
    explicit ScriptedOps(Script* s) : s_(s) {}
    int Enumerate(std::vector<void*>* d) override {
        s_->calls.push_back("Enumerate");
        if (s_->enumerateResult < 0) return s_->enumerateResult;
        // The device values are never dereferenced. InUseAsSerialPort subtracts 0x100 to index
        // inUse, and at() throws for a value outside the list.
        for (int i = 0; i < s_->devices; ++i) d->push_back(reinterpret_cast<void*>(static_cast<intptr_t>(0x100 + i)));
        return 0;
    }
    void Release(const std::vector<void*>&) override {}
    bool InUseAsSerialPort(void* d) override { return s_->inUse.at(reinterpret_cast<intptr_t>(d) - 0x100); }
    void* NewContext() override {
        // Each context is a heap int, and contextsLive rises here and falls in FreeContext. Tests
        // check that every opened context is freed, including on failed opens.
        ++s_->contextsLive;
        return new int(0);
    }
    void FreeContext(void* c) override {
        --s_->contextsLive;
        delete static_cast<int*>(c);
    }
    int OpenDevice(void*, void* d) override {
        s_->openedDevice = d;
        return s_->openResult;
    }
    int CloseDevice(void*) override { return s_->closeResult; }
    void SetTimeouts(void*, int r, int w) override {
        s_->readMs = r;
        s_->writeMs = w;
    }
    int SetLatencyTimer(void*, unsigned char ms) override {
        s_->latency.push_back(ms);
        return 0;
    }
    int PurgeRx(void*) override {
        s_->calls.push_back("PurgeRx");
        return s_->purgeResult;
    }
    int WriteData(void*, const uint8_t*, int size) override { return s_->writeResult == -2 ? size : s_->writeResult; }
    int ReadData(void*, uint8_t* data, int size) override {
        // Sleeping advances the fake clock, so a read loop polling this call reaches its deadline
        // in fake time.
        platform::Sleep(5);  // each transfer takes some time on the bus
        // Once the script is used up, readError is returned: 0 means nothing arrived, and a
        // negative value means the transfer failed.
        if (s_->reads.empty()) return s_->readError;
        auto r = s_->reads.front();
        s_->reads.pop_front();
        // A scripted chunk larger than the request is cut to size, and its surplus is dropped.
        int n = std::min<int>(size, static_cast<int>(r.size()));
        if (n > 0) std::memcpy(data, r.data(), static_cast<size_t>(n));
        return n;
    }
    int Reset(void*) override { return 0; }
    int ReadEepromImage(void*, std::vector<uint8_t>* image) override {
        s_->calls.push_back("ReadEeprom");
        *image = s_->image;
        return s_->readEepromResult;
    }
    int DecodeEeprom(void*) override {
        s_->calls.push_back("Decode");
        return s_->decodeResult;
    }
    int BuildEeprom(void*, const ProgramData&) override { return s_->buildResult; }
    int WriteEeprom(void*) override {
        s_->calls.push_back("WriteEeprom");
        return s_->writeEepromResult;
    }

private:
    Script* s_;
};

// An image with three string descriptors: manufacturer "SGX" at 0x18, description "Cal" at
// 0x20, serial "SN12" at 0x28.
std::vector<uint8_t> ImageWithStrings() {
    // The pointer word holds 0x80 | offset, then the descriptor length. The descriptor is length 2
    // + 2n, type 3, and the characters with a zero high byte each. For "SGX": img[0x0E] = 0x98,
    // img[0x0F] = 8, img[0x18] = 8, img[0x19] = 3, then 'S', 0, 'G', 0, 'X', 0.
    std::vector<uint8_t> img(128, 0);
    auto put = [&](size_t word, size_t at, const std::string& s) {
        img[word] = static_cast<uint8_t>(0x80 | at);
        img[word + 1] = static_cast<uint8_t>(2 + 2 * s.size());
        img[at] = static_cast<uint8_t>(2 + 2 * s.size());
        img[at + 1] = 3;
        for (size_t i = 0; i < s.size(); ++i) img[at + 2 + 2 * i] = static_cast<uint8_t>(s[i]);
    };
    put(0x0E, 0x18, "SGX");
    put(0x10, 0x20, "Cal");
    put(0x12, 0x28, "SN12");
    return img;
}

class LibFtdiTest : public ::testing::Test {
protected:
    // Each call opens index 0 again; two calls must give two distinct nonzero handles.
    uint32_t OpenFirst() {
        uint32_t h = 0;
        EXPECT_EQ(b->Open(0, &h), FT_OK);
        EXPECT_NE(h, 0u);
        return h;
    }
    Script s;
    platform::FakeClock clock;
    platform::ScopedClock sc{&clock};
    std::shared_ptr<IFtBridge> b = CreateLibFtdiBridge(std::make_unique<ScriptedOps>(&s));
};

TEST_F(LibFtdiTest, ReadWaitsForTheWholeCount) {
    uint32_t h = OpenFirst();
    EXPECT_EQ(b->SetTimeouts(h, 1000, 100), FT_OK);
    EXPECT_EQ(s.readMs, 1000);
    EXPECT_EQ(s.writeMs, 100);
    // The transfers deliver 0, 3, 0 and 5 bytes. Read keeps calling until all 8 bytes have
    // arrived, so all four entries are consumed.
    s.reads = {{}, {1, 2, 3}, {}, {4, 5, 6, 7, 8}};
    uint8_t buf[8] = {};
    uint32_t got = 0;
    EXPECT_EQ(b->Read(h, buf, 8, &got), FT_OK);
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[7], 8);
    EXPECT_TRUE(s.reads.empty());
}

TEST_F(LibFtdiTest, ReadEndsAtTheTimeOutWithWhatArrived) {
    uint32_t h = OpenFirst();
    b->SetTimeouts(h, 200, 100);
    s.reads = {{1, 2, 3}};
    uint8_t buf[8] = {};
    uint32_t got = 99;
    const uint64_t start = clock.NowMs();
    EXPECT_EQ(b->Read(h, buf, 8, &got), FT_OK);
    EXPECT_EQ(got, 3u);
    // Only 3 of 8 bytes arrive within the 200 ms read timeout. Read still returns FT_OK, with the
    // count it has.
    EXPECT_GE(clock.NowMs() - start, 200u);  // fake time: the loop ran to the deadline

    s.readError = -1;  // a transfer error is an I/O error, with the count so far
    s.reads = {{9}};
    // One byte arrives, then ReadData returns -1. The result is FT_IO_ERROR, and got still reports
    // the 1 byte.
    EXPECT_EQ(b->Read(h, buf, 8, &got), FT_IO_ERROR);
    EXPECT_EQ(got, 1u);
}

TEST_F(LibFtdiTest, EepromReadStatus) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        int readResult, decodeResult;
        FtStatus status;
        bool decoded;
    } cases[] = {
        {"blank", std::vector<uint8_t>(128, 0xFF), 0, 0, FT_EEPROM_NOT_PROGRAMMED, false},
        {"bad checksum", ImageWithStrings(), 0, -1, FT_EEPROM_NOT_PROGRAMMED, true},
        {"read failure", ImageWithStrings(), -1, 0, FT_EEPROM_READ_FAILED, false},
        {"good", ImageWithStrings(), 0, 0, FT_OK, true},
    };
    uint32_t h = OpenFirst();
    for (const auto& c : cases) {
        s.image = c.image;
        s.readEepromResult = c.readResult;
        s.decodeResult = c.decodeResult;
        s.calls.clear();
        ProgramData d;
        EXPECT_EQ(b->EeRead(h, &d), c.status) << c.name;
        EXPECT_EQ(std::count(s.calls.begin(), s.calls.end(), "Decode"), c.decoded ? 1 : 0) << c.name;
        if (c.status == FT_OK) {
            EXPECT_EQ(d.Manufacturer, "SGX");
            EXPECT_EQ(d.Description, "Cal");
            EXPECT_EQ(d.SerialNumber, "SN12");
        }
    }
}

TEST(EepromStrings, AbsentOrOverlongDescriptorsStayInsideTheImage) {
    std::vector<uint8_t> img = ImageWithStrings();
    // A zero length at the serial pointer word gives an empty string. A length of 0xFE from offset
    // 0x20 would pass the 128-byte end, so the parsed string is clipped to the image.
    img[0x13] = 0;        // serial absent
    img[0x11] = 0xFE;     // description claims 254 bytes from 0x20 in a 128-byte image
    std::string m, d, s;
    ParseEepromStrings(img, &m, &d, &s);
    EXPECT_EQ(m, "SGX");
    EXPECT_EQ(s, "");
    EXPECT_EQ(d.substr(0, 3), "Cal");
    EXPECT_LE(d.size(), 64u);
    // An image too short to hold the pointer words yields three empty strings.
    ParseEepromStrings(std::vector<uint8_t>(4, 0), &m, &d, &s);
    EXPECT_EQ(m + d + s, "");
}

TEST_F(LibFtdiTest, ProgrammingRestoresTheLatencyTimerEvenWhenItFails) {
    uint32_t h = OpenFirst();
    // Open sets the latency timer once. EeProgram sets it exactly once more, whether building or
    // writing succeeds or fails. A build failure maps to FT_INVALID_PARAMETER and a write failure
    // to FT_EEPROM_WRITE_FAILED.
    EXPECT_EQ(s.latency, std::vector<int>{kLatencyTimerMs});  // set after opening
    struct Case {
        int build, write;
        FtStatus status;
    } cases[] = {{0, 0, FT_OK}, {0, -1, FT_EEPROM_WRITE_FAILED}, {-1, 0, FT_INVALID_PARAMETER}};
    for (const auto& c : cases) {
        s.buildResult = c.build;
        s.writeEepromResult = c.write;
        s.latency.clear();
        EXPECT_EQ(b->EeProgram(h, CalibratorProgramData("M", "D", "S")), c.status);
        EXPECT_EQ(s.latency, std::vector<int>{kLatencyTimerMs});
    }
}

TEST_F(LibFtdiTest, OpenStatusMapping) {
    struct Case {
        int result;
        FtStatus status;
    } cases[] = {{-4, FT_DEVICE_NOT_OPENED}, {-5, FT_DEVICE_NOT_OPENED}, {-8, FT_DEVICE_NOT_OPENED},
                 {-6, FT_IO_ERROR},          {-7, FT_IO_ERROR}};
    for (const auto& c : cases) {
        s.openResult = c.result;
        uint32_t h = 0;
        EXPECT_EQ(b->Open(0, &h), c.status) << c.result;
        EXPECT_EQ(s.contextsLive, 0) << c.result;  // the context is freed again
    }
    s.openResult = 0;
    uint32_t h = 0;
    // Index 2 is past the two enumerated devices. An enumeration failure becomes FT_IO_ERROR from
    // both Open and ListDevices, and the count keeps its 7.
    EXPECT_EQ(b->Open(2, &h), FT_DEVICE_NOT_FOUND);
    s.enumerateResult = -5;
    EXPECT_EQ(b->Open(0, &h), FT_IO_ERROR);
    uint32_t n = 7;
    EXPECT_EQ(b->ListDevices(&n), FT_IO_ERROR);
    EXPECT_EQ(n, 7u);
}

TEST_F(LibFtdiTest, ADeviceInUseAsASerialPortIsNeitherCountedNorOpened) {
    s.inUse = {true, false};
    uint32_t n = 0;
    EXPECT_EQ(b->ListDevices(&n), FT_OK);
    EXPECT_EQ(n, 1u);
    uint32_t h = 0;
    EXPECT_EQ(b->Open(0, &h), FT_OK);
    // Device 0x100 is in use, so index 0 maps to 0x101 and index 1 no longer exists.
    EXPECT_EQ(s.openedDevice, reinterpret_cast<void*>(0x101));
    EXPECT_EQ(b->Open(1, &h), FT_DEVICE_NOT_FOUND);
}

TEST_F(LibFtdiTest, CloseFreesTheEntryEvenWhenTheDeviceIsGone) {
    uint32_t h = OpenFirst();
    uint32_t h2 = OpenFirst();
    EXPECT_NE(h, h2);
    EXPECT_EQ(s.contextsLive, 2);
    s.closeResult = -1;
    // A failing close still frees the context and drops the handle. Later calls on that handle get
    // FT_INVALID_HANDLE.
    EXPECT_EQ(b->Close(h), FT_IO_ERROR);
    EXPECT_EQ(s.contextsLive, 1);
    uint32_t w = 0;
    EXPECT_EQ(b->Write(h, "x", 1, &w), FT_INVALID_HANDLE);
    EXPECT_EQ(b->Close(h), FT_INVALID_HANDLE);
    s.closeResult = 0;
    EXPECT_EQ(b->Close(h2), FT_OK);
    EXPECT_EQ(s.contextsLive, 0);
    uint32_t h3 = OpenFirst();
    EXPECT_NE(h3, h);  // ids are not reused
    EXPECT_NE(h3, h2);
}

TEST_F(LibFtdiTest, WriteAndPurgeStatus) {
    uint32_t h = OpenFirst();
    uint32_t w = 0;
    // A short write of 3 of 6 bytes is FT_OK with the count written. Only a negative result is
    // FT_IO_ERROR, and the same holds for PurgeRx.
    s.writeResult = 3;
    EXPECT_EQ(b->Write(h, "abcdef", 6, &w), FT_OK);
    EXPECT_EQ(w, 3u);
    s.writeResult = -1;
    EXPECT_EQ(b->Write(h, "abcdef", 6, &w), FT_IO_ERROR);
    EXPECT_EQ(b->Purge(h, FT_PURGE_RX), FT_OK);
    s.purgeResult = -1;
    EXPECT_EQ(b->Purge(h, FT_PURGE_RX), FT_IO_ERROR);
}

}  // namespace
