// Signal records in the calibrator's flash through the exports: the record bytes against an
// encoder of this test's own, loading into an output, empty slots, table records, refusals and
// chunk failures.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/signalrecord.h"
#include "driverfixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the float's bits at offset at, least significant byte first. For example, 220.0f has the
// bits 0x435C0000 and is stored as 00 00 5C 43, as SineRecordBytes checks.
void PutF(Bytes& r, size_t at, float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(b >> (8 * i));
}

// The check word: CRC-16/MCRF4XX over the whole record, its own two bytes 0 meanwhile.
void Seal(Bytes& r) {
    r[r.size() - 2] = r[r.size() - 1] = 0;
    const uint16_t crc = sim::SimCrc16(r.data(), r.size());
    // The CRC is stored low byte first, so a CRC of 0x1234 ends the record with 34 12.
    r[r.size() - 2] = crc & 0xFF;
    r[r.size() - 1] = crc >> 8;
}

// Builds a 500-byte record of kind 1. The name starts at byte 1 and must fit before the type byte
// at 13. Offset, amplitude, frequency, phase and duty follow as floats at 14, 18, 22, 26 and 30;
// everything else stays zero until the record is sealed.
Bytes Kind1(const std::string& name, uint8_t type, float off, float amp, float freq, float phase, float duty) {
    Bytes r(500, 0);
    r[0] = 1;
    std::memcpy(r.data() + 1, name.data(), name.size());
    r[13] = type;
    PutF(r, 14, off);
    PutF(r, 18, amp);
    PutF(r, 22, freq);
    PutF(r, 26, phase);
    PutF(r, 30, duty);
    Seal(r);
    return r;
}

class Flash : public DriverTest {
protected:
    explicit Flash(std::vector<sim::SimDeviceConfig> d = {sim::DefaultDevice()}) : DriverTest(std::move(d)) {}
    void Ready() {
        cal_ = OpenReady();
        ASSERT_NO_FATAL_FAILURE(OpenVoltageOutputs(cal_, unit_, outs_));
    }
    // Counts the frames in the log that carry the given control code. The tests count 0x34 after
    // stores and 0x35 after loads.
    int FlashFrames(uint8_t code) {
        int n = 0;
        for (const sim::SimEvent& e : sim_->Log())
            if (e.kind == sim::SimEvent::Control && e.control == code) ++n;
        return n;
    }
    // Reads a double through the given getter by way of Retry, expecting the word 0.
    double Get(uint32_t (*getter)(SG_Handle, double*), SG_Handle o) {
        double v = 0;
        EXPECT_EQ(Retry([&] { return getter(o, &v); }), 0u);
        return v;
    }
    uint32_t Type(SG_Handle o) {
        uint32_t t = 0;
        EXPECT_EQ(Retry([&] { return SG_GetSignalType(o, &t); }), 0u);
        return t;
    }
    SG_Handle cal_ = 0, unit_ = 0;
    std::vector<SG_Handle> outs_;
};

TEST_F(Flash, SineRecordBytes) {
    Ready();
    // Output 0's default sine goes to slot 3 of area 1. It must match Kind1 with the name std_1_3,
    // type 1, amplitude 220, frequency 50 and duty 0.5.
    ASSERT_EQ(Retry([&] { return SG_WriteSignalToFlash(outs_[0], 3); }), 0u);
    const Bytes stored = sim_->Flash(0, 1, 3);
    EXPECT_EQ(stored, Kind1("std_1_3", 1, 0.0f, 220.0f, 50.0f, 0.0f, 0.5f));
    EXPECT_EQ(Bytes(stored.begin() + 18, stored.begin() + 22), (Bytes{0x00, 0x00, 0x5C, 0x43}));
    EXPECT_EQ(FlashFrames(0x34), 2);  // two pieces of 250 bytes
}

TEST_F(Flash, HarmonicRecordAndItsLoad) {
    Ready();
    _SG_HarmonicParameters hp{};
    for (int h = 0; h < 40; ++h) {
        hp.dValues[h] = h + 1;
        hp.dValues[40 + h] = 10.0 * h;
    }
    const SG_Handle o = outs_[1];
    ASSERT_EQ(Retry([&] { return SG_SetSignalType(o, 11); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_SetHarmonicParameters(o, &hp); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_SetOffset(o, 1.5); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_SetPhaseAngle(o, 30.0); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_WriteSignalToFlash(o, 4); }), 0u);
    Bytes expected(500, 0);
    // The harmonic record, of kind 2: offset at 13, amplitude at 17, phase at 21, then the 40
    // value pairs from byte 25.
    expected[0] = 2;
    std::memcpy(expected.data() + 1, "std_11_4", 8);
    PutF(expected, 13, 1.5f);
    PutF(expected, 17, 220.0f);
    PutF(expected, 21, 30.0f);
    for (int h = 0; h < 40; ++h) {
        // The pairs interleave the two halves of dValues: entry h goes to 25+8h and entry 40+h
        // goes to 29+8h. The last pair ends at byte 345.
        PutF(expected, 25 + 8 * h, static_cast<float>(h + 1));
        PutF(expected, 29 + 8 * h, static_cast<float>(10.0 * h));
    }
    Seal(expected);
    const Bytes stored = sim_->Flash(0, 1, 4);
    EXPECT_EQ(stored, expected);
    // Bytes 345 to 497 lie between the last pair and the check word, and must be zero.
    for (size_t i = 345; i < 498; ++i) EXPECT_EQ(stored[i], 0) << i;

    // Into another output: type 11 and the record's values; frequency and duty factor stay.
    const SG_Handle d = outs_[2];
    ASSERT_EQ(Retry([&] { return SG_SetFrequency(d, 60.0); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_SetDutyFactor(d, 0.3); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_SetReverseMode(d, 1); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_ReadSignalFromFlash(d, 1, 4); }), 0u);
    EXPECT_EQ(Type(d), 11u);
    EXPECT_EQ(Get(SG_GetOffset, d), 1.5);
    EXPECT_EQ(Get(SG_GetPhaseAngle, d), 30.0);
    EXPECT_EQ(Get(SG_GetDutyFactor, d), 0.3);
    EXPECT_EQ(Get(SG_GetFrequency, d), 60.0);
    uint32_t rev = 0;
    ASSERT_EQ(Retry([&] { return SG_GetReverseMode(d, &rev); }), 0u);
    EXPECT_EQ(rev, 1u);
    _SG_HarmonicParameters back{};
    ASSERT_EQ(Retry([&] { return SG_GetHarmonicParameters(d, &back); }), 0u);
    // The values come back rounded to float, because the record stores floats.
    for (int i = 0; i < 80; ++i) EXPECT_EQ(back.dValues[i], static_cast<double>(static_cast<float>(hp.dValues[i]))) << i;
}

TEST_F(Flash, RoundTripTakesTheFloats) {
    Ready();
    const SG_Handle o = outs_[0];
    ASSERT_EQ(Retry([&] { return SG_SetSignalType(o, 4); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_SetAmplitude(o, 57.735); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_SetPhaseAngle(o, 120.0); }), 0u);
    // Slot 65535 is the largest slot that fits a 16-bit record number.
    ASSERT_EQ(Retry([&] { return SG_WriteSignalToFlash(o, 65535); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_SetAmplitude(o, 1.0); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_SetSignalType(o, 1); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_ReadSignalFromFlash(o, 1, 65535); }), 0u);
    EXPECT_EQ(Type(o), 4u);
    // 57.735 comes back as 57.73500061035156, the double value of the float nearest to it.
    EXPECT_EQ(Get(SG_GetAmplitude, o), 57.73500061035156);
    EXPECT_EQ(Get(SG_GetPhaseAngle, o), 120.0);
    EXPECT_EQ(sim_->Flash(0, 1, 65535)[0], 1);
}

TEST_F(Flash, EmptySlotOddKindsAndTypes) {
    Ready();
    const SG_Handle o = outs_[0];
    ASSERT_EQ(Retry([&] { return SG_SetAmplitude(o, 42.0); }), 0u);
    auto object = FindOutput(o);
    object->UpdateStatus(SG_SB_DATA_RAM, 1);
    // Loading empty slot 50 returns 0x000C000B and keeps the amplitude, but it still clears the
    // data bit.
    EXPECT_EQ(Retry([&] { return SG_ReadSignalFromFlash(o, 1, 50); }), 0x000C000Bu);
    EXPECT_EQ(Get(SG_GetAmplitude, o), 42.0);
    EXPECT_FALSE(object->TestStatus(SG_SB_DATA_RAM));
    EXPECT_EQ(Retry([&] { return SG_ReadSignalFromFlash(o, 2, 50); }), 0x000C000Bu);
    // Kind 3: nothing read, only the data bit cleared.
    object->UpdateStatus(SG_SB_DATA_RAM, 1);
    sim_->ClearLog();
    EXPECT_EQ(Retry([&] { return SG_ReadSignalFromFlash(o, 3, 1); }), 0u);
    EXPECT_EQ(FlashFrames(0x35), 0);
    EXPECT_FALSE(object->TestStatus(SG_SB_DATA_RAM));
    EXPECT_EQ(Get(SG_GetAmplitude, o), 42.0);
    // A type above 12 stores nothing and succeeds.
    ASSERT_EQ(Retry([&] { return SG_SetSignalType(o, 13); }), 0u);
    EXPECT_EQ(Retry([&] { return SG_WriteSignalToFlash(o, 1); }), 0u);
    EXPECT_EQ(FlashFrames(0x34), 0);
    // Slots travel as 16-bit record numbers: a larger one would land on another record.
    ASSERT_EQ(Retry([&] { return SG_SetSignalType(o, 1); }), 0u);
    // From 65536 up, stores and loads of kinds 1 and 2 are refused with 0x0003000A.
    for (uint32_t slot : {65536u, 123456789u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Retry([&] { return SG_WriteSignalToFlash(o, slot); }), 0x0003000Au) << slot;
        EXPECT_EQ(Retry([&] { return SG_ReadSignalFromFlash(o, 1, slot); }), 0x0003000Au) << slot;
        EXPECT_EQ(Retry([&] { return SG_ReadSignalFromFlash(o, 2, slot); }), 0x0003000Au) << slot;
    }
    ASSERT_EQ(Retry([&] { return SG_SetSignalType(o, 12); }), 0u);
    // A type 12 store also refuses a slot that does not fit.
    EXPECT_EQ(Retry([&] { return SG_WriteSignalToFlash(o, 65536); }), 0x0003000Au);
    // A call that moves no record succeeds whatever the slot: a load of kind 3 clears the data bit,
    // a store of a type above 12 stores nothing.
    for (uint32_t slot : {65536u, 0xFFFFFFFFu}) {
        object->UpdateStatus(SG_SB_DATA_RAM, 1);
        EXPECT_EQ(Retry([&] { return SG_ReadSignalFromFlash(o, 3, slot); }), 0u) << slot;
        EXPECT_FALSE(object->TestStatus(SG_SB_DATA_RAM)) << slot;
        ASSERT_EQ(Retry([&] { return SG_SetSignalType(o, 13); }), 0u);
        EXPECT_EQ(Retry([&] { return SG_WriteSignalToFlash(o, slot); }), 0u) << slot;
    }
    // None of the calls above sent a flash frame, and the amplitude is still 42.
    EXPECT_EQ(FlashFrames(0x34) + FlashFrames(0x35), 0);
    EXPECT_EQ(Get(SG_GetAmplitude, o), 42.0);
}

TEST_F(Flash, TableRecordOfUserData) {
    Ready();
    const SG_Handle o = outs_[0];
    ASSERT_EQ(Retry([&] { return SG_SetSignalType(o, 12); }), 0u);
    const uint32_t points[] = {0, 1000};
    const double values[] = {-50.0, 50.0};
    // Two points, -50 at 0 and 50 at 1000, are approximated into the table. That makes a step of
    // 0.1 for each sample, which is why sample 7 is -50 + 0.1*7.
    ASSERT_EQ(Retry([&] { return SG_SetOutputDataApproximate(o, points, values, 2); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_WriteSignalToFlash(o, 5); }), 0u);
    // The table record is 8500 bytes and goes as 34 pieces of 250 bytes, into slot 5 of area 2.
    EXPECT_EQ(FlashFrames(0x34), 34);
    const Bytes stored = sim_->Flash(0, 2, 5);
    ASSERT_EQ(stored.size(), 8500u);
    EXPECT_EQ(stored[0], 1);
    // The name tlb_12_5 starts at byte 1, and the float samples start at byte 21.
    EXPECT_EQ(std::string(stored.begin() + 1, stored.begin() + 8), "tlb_12_");
    EXPECT_EQ(stored[8], '5');
    Bytes sample(4);
    PutF(sample, 0, -50.0f + 0.1f * 7);
    EXPECT_EQ(Bytes(stored.begin() + 21 + 4 * 7, stored.begin() + 25 + 4 * 7), sample);
    // After 1024 samples, which end at byte 4117, the record is zero up to the check word at 8498.
    for (size_t i = 21 + 4 * 1024; i < 8498; ++i) ASSERT_EQ(stored[i], 0) << i;
    Bytes expected = stored;
    // Resealing a copy changes nothing, so the stored check word matches Seal's CRC.
    Seal(expected);
    EXPECT_EQ(stored, expected);

    // A record with a wrong check word loads all the same.
    Bytes bad = stored;
    // The check word is spoiled, the first sample is set to 9, and the record is written straight
    // through the unit's WriteFlash.
    bad[8498] ^= 0xFF;
    PutF(bad, 21, 9.0f);
    auto unit = std::dynamic_pointer_cast<sgx::ObjUnit>(FindUnit(unit_));
    ASSERT_EQ(unit->WriteFlash(2, 6, bad.data(), 8500), CMD::CMD_OK);
    const SG_Handle d = outs_[1];
    ASSERT_EQ(Retry([&] { return SG_ReadSignalFromFlash(d, 2, 6); }), 0u);
    EXPECT_EQ(Type(d), 12u);
    std::vector<double> data(1024);
    uint32_t n = 0;
    ASSERT_EQ(Retry([&] { return SG_GetOutputData(d, data.data(), 1024, &n); }), 0u);
    ASSERT_EQ(n, 1024u);
    // The load accepts the bad check word and yields 1024 values, the first of them 9.
    EXPECT_EQ(data[0], 9.0);
    EXPECT_EQ(data[7], static_cast<double>(-50.0f + 0.1f * 7));
}

TEST_F(Flash, ChunkFailureEndsTheWrite) {
    Ready();
    ASSERT_EQ(Retry([&] { return SG_SetSignalType(outs_[0], 12); }), 0u);
    sim_->FailFlashChunk(0, 0x34, 250, 0x20);
    sim_->ClearLog();
    // Once the simulator's chunk failure is armed, the store stops after two 0x34 frames. It
    // returns 0x00200008, which carries the simulator's 0x20 in its upper half.
    EXPECT_EQ(Retry([&] { return SG_WriteSignalToFlash(outs_[0], 8); }), 0x00200008u);
    EXPECT_EQ(FlashFrames(0x34), 2);
}

TEST(FlashNames, SignedAndCut) {
    auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
    EXPECT_EQ(text(sgx::RecordName("std", 1, 3)), "std_1_3");
    // The name is cut to 12 characters, so only the first 6 digits of this slot are kept.
    EXPECT_EQ(text(sgx::RecordName("std", 1, 123456789)), "std_1_123456");
    // The slot is printed as a signed number, so 0xFFFFFFFF appears as -1.
    EXPECT_EQ(text(sgx::RecordName("std", 11, 0xFFFFFFFFu)), "std_11_-1");
    // A double beyond float range becomes an infinity of the same sign.
    EXPECT_EQ(sgx::ToRecordFloat(1e300), std::numeric_limits<float>::infinity());
    EXPECT_EQ(sgx::ToRecordFloat(-1e300), -std::numeric_limits<float>::infinity());
}

sim::SimDeviceConfig LongPeriods() {
    sim::SimDeviceConfig d = sim::DefaultDevice();
    // The last unit is given 2120 samples.
    d.units.back().samples = 2120;
    return d;
}

class FlashLongPeriod : public Flash {
protected:
    FlashLongPeriod() : Flash({LongPeriods()}) {}
};

TEST_F(FlashLongPeriod, TableRecordsAreRefusedBeforeAnyPiece) {
    Ready();
    ASSERT_EQ(Retry([&] { return SG_SetSignalType(outs_[0], 12); }), 0u);
    sim_->ClearLog();
    // With this device, table records are refused with 0x0003000A before any frame is sent, for
    // stores and for loads alike.
    EXPECT_EQ(Retry([&] { return SG_WriteSignalToFlash(outs_[0], 1); }), 0x0003000Au);
    EXPECT_EQ(Retry([&] { return SG_ReadSignalFromFlash(outs_[0], 2, 1); }), 0x0003000Au);
    EXPECT_EQ(FlashFrames(0x34) + FlashFrames(0x35), 0);
    ASSERT_EQ(Retry([&] { return SG_SetSignalType(outs_[0], 1); }), 0u);
    EXPECT_EQ(Retry([&] { return SG_WriteSignalToFlash(outs_[0], 1); }), 0u);  // standard records fit
}

}  // namespace
