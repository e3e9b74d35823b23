/*
 * Tests the record decoders and small record helpers on fixed byte images. The golden info and
 * point images hold a distinct value in every field, so a field read from the wrong offset shows
 * up as a wrong number. Further tests check the event-info field table against the wire order, the
 * bit splits of event entries, BCD date checks, the configuration defaults and comparison, the
 * self-test and find records, and how much of an info record is written before a bad date throws.
 */
#include <gtest/gtest.h>

#include "tests/recorder_protocol/goldenrecords.h"
#include "wizard/recorder/codecs.h"
#include "wizard/recorder/records.h"

namespace {

// Compares all six fields of a decoded date. They are plain numbers after BCD decoding, so the
// byte 0x31 must give day 31.
void ExpectDate(const TDeviceDateTime& t, int d, int mo, int y, int h, int mi, int s) {
    EXPECT_EQ(t.day, d);
    EXPECT_EQ(t.month, mo);
    EXPECT_EQ(t.year, y);
    EXPECT_EQ(t.hour, h);
    EXPECT_EQ(t.minute, mi);
    EXPECT_EQ(t.second, s);
}

// Two-byte values are big-endian, so 0x55F0 reads as 22000. Transducer serial numbers are three
// big-endian bytes, so 01 86 A0 reads as 100000.
TEST(Records, GoldenInfoRecordEveryFieldAtItsOffset) {
    const Bytes b = GoldenInfoBytes();
    ASSERT_EQ(b.size(), 48u);
    TInfoRecord r;
    DecodeInfoRecord(b.data(), r);
    EXPECT_EQ(r.AtmegaVersion, (std::array<uint8_t, 2>{1, 2}));
    EXPECT_EQ(r.FLEXVersion, (std::array<uint8_t, 2>{3, 4}));
    EXPECT_EQ(r.ADSPVersion, (std::array<uint8_t, 2>{5, 65}));
    EXPECT_EQ(r.Unominal, 22000);
    EXPECT_EQ(r.Uproval, 19850);
    EXPECT_EQ(r.Uperenapr, 24200);
    EXPECT_EQ(r.Fnom, 6000);
    EXPECT_EQ(r.Flag_ConnectionType, 1);
    EXPECT_EQ(r.Flag_RecordType, 255);
    EXPECT_EQ(r.Flag_State, 255);
    EXPECT_EQ(r.TransducerType_A, 3);
    EXPECT_EQ(r.TransducerRange_A, 65);
    EXPECT_EQ(r.TransducerSerialNumber_A, 100000u);
    EXPECT_EQ(r.TransducerType_B, 4);
    EXPECT_EQ(r.TransducerRange_B, 7);
    EXPECT_EQ(r.TransducerSerialNumber_B, 0x123456u);
    EXPECT_EQ(r.TransducerType_C, 5);
    EXPECT_EQ(r.TransducerRange_C, 9);
    EXPECT_EQ(r.TransducerSerialNumber_C, 0xFEDCBAu);
    // The BCD bytes 31 12 99 23 59 59 must read back as those same decimal numbers.
    ExpectDate(r.LastWorkStart, 31, 12, 99, 23, 59, 59);
    ExpectDate(r.LastFLASHErase, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(r.DayCount, 6);
    EXPECT_EQ(r.MinuteCount, 1439);
    EXPECT_EQ(r.Flag_RoundBufferIsFull, 255);
}

// In the point image byte i holds i, so each big-endian word equals W(offset); at offset 2 that is
// 0x0203 = 515. Each phase triple is three consecutive words at offset, offset + 2 and offset + 4.
TEST(Records, GoldenPointRecordEveryFieldAtItsOffset) {
    const Bytes b = GoldenPointBytes();
    TPointRecord r;
    DecodePointRecord(b.data(), r);
    EXPECT_EQ(r.FileRecordNumber, W(0));
    struct Phases {
        const char* name;
        const TPhaseValues& v;
        int offset;
    };
    for (const Phases& p : {Phases{"U", r.U, 2}, Phases{"U_1", r.U_1, 8}, Phases{"U_lin", r.U_lin, 14},
                            Phases{"U_lin_1", r.U_lin_1, 20}, Phases{"I", r.I, 28}, Phases{"I_1", r.I_1, 34},
                            Phases{"Ph_UU_usr", r.Ph_UU_usr, 48}, Phases{"Ph_UI_usr", r.Ph_UI_usr, 54},
                            Phases{"Coef_nesin_U", r.Coef_nesin_U, 68}, Phases{"Coef_nesin_I", r.Coef_nesin_I, 74},
                            Phases{"P", r.P, 80}, Phases{"Q", r.Q, 86}, Phases{"S", r.S, 92},
                            Phases{"Rasm_I_P", r.Rasm_I_P, 98}}) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.v.A, W(p.offset));
        EXPECT_EQ(p.v.B, W(p.offset + 2));
        EXPECT_EQ(p.v.C, W(p.offset + 4));
    }
    struct Word {
        const char* name;
        uint16_t value;
        int offset;
    };
    for (const Word& w : {Word{"U_pposl", r.U_pposl, 26}, Word{"I_pposl", r.I_pposl, 40}, Word{"F_usr_1", r.F_usr_1, 42},
                          Word{"F_usr_2", r.F_usr_2, 44}, Word{"F_usr_3", r.F_usr_3, 46},
                          Word{"Coef_nesim_U_oposl", r.Coef_nesim_U_oposl, 60},
                          Word{"Coef_nesim_U_nulposl", r.Coef_nesim_U_nulposl, 62},
                          Word{"Coef_nesim_I_oposl", r.Coef_nesim_I_oposl, 64},
                          Word{"Coef_nesim_I_nulposl", r.Coef_nesim_I_nulposl, 66},
                          Word{"Flags_error", r.Flags_error, 104}, Word{"Flags_incorrect", r.Flags_incorrect, 106},
                          Word{"Temperature", r.Temperature, 118}}) {
        EXPECT_EQ(w.value, W(w.offset)) << w.name;
    }
    // The ten reserved bytes at offsets 108 to 117 are kept raw, so reserved byte i holds 108 + i.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(r.Reserved[i], 108 + i) << "reserved byte " << i;
    // Sixteen entries of two words each start at offset 120, four bytes apart, and end before
    // offset 184.
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.Buf_osob_sob.Entries[i].PhaseTime, W(120 + 4 * i));
        EXPECT_EQ(r.Buf_osob_sob.Entries[i].TypeDepth, W(122 + 4 * i));
    }
    // First and last named words of the statistics, and the reserved word kept as received.
    EXPECT_EQ(r.Info_osob_sob.Predp_proval_t_A, W(184));
    // The statistics start at 184 with one word per field in wire order, so field k sits at 184 +
    // 2k. Field 30, the counter, takes bytes 244 and 245, before the two reserved bytes and the
    // date at 248.
    EXPECT_EQ(r.Info_osob_sob.Predp_perenapr_value_max_C, W(184 + 2 * 11));
    EXPECT_EQ(r.Info_osob_sob.Obshee_proval_t_A, W(184 + 2 * 12));
    EXPECT_EQ(r.Info_osob_sob.Proval_counter_A, W(184 + 2 * 24));
    EXPECT_EQ(r.Info_osob_sob.Osob_sob_counter, W(184 + 2 * 30));
    // The reserved bytes come from offsets 246 and 247, whose values in the image equal their
    // offsets.
    EXPECT_EQ(r.Info_osob_sob.Reserved, (std::array<uint8_t, 2>{246, 247}));
    ExpectDate(r.DateTime, 15, 6, 24, 13, 45, 30);
}

// Fills 32 big-endian words with 1000 + i, then walks the 31 named table entries. Entry i must
// carry the name of word i, and its member pointer must reach the value 1000 + i.
TEST(Records, EventInfoWordsInWireOrder) {
    Bytes b(64);
    for (int i = 0; i < 32; ++i) PutU16BE(&b[2 * i], uint16_t(1000 + i));
    const TEventInfo info = GetEventInfo(b.data());
    const char* names[31] = {
        "Predp_proval_t_A",    "Predp_proval_value_max_A", "Predp_perenapr_t_A",   "Predp_perenapr_value_max_A",
        "Predp_proval_t_B",    "Predp_proval_value_max_B", "Predp_perenapr_t_B",   "Predp_perenapr_value_max_B",
        "Predp_proval_t_C",    "Predp_proval_value_max_C", "Predp_perenapr_t_C",   "Predp_perenapr_value_max_C",
        "Obshee_proval_t_A",   "Proval_value_max_A",       "Obshee_perenapr_t_A",  "Perenapr_value_max_A",
        "Obshee_proval_t_B",   "Proval_value_max_B",       "Obshee_perenapr_t_B",  "Perenapr_value_max_B",
        "Obshee_proval_t_C",   "Proval_value_max_C",       "Obshee_perenapr_t_C",  "Perenapr_value_max_C",
        "Proval_counter_A",    "Perenapr_counter_A",       "Proval_counter_B",     "Perenapr_counter_B",
        "Proval_counter_C",    "Perenapr_counter_C",       "Osob_sob_counter"};
    for (int i = 0; i < 31; ++i) {
        EXPECT_STREQ(EventInfoFields[i].Name, names[i]);
        // The pointer to member lets the table be walked without naming each field.
        EXPECT_EQ(info.*(EventInfoFields[i].Member), 1000 + i) << names[i];
    }
    // Two checks by field name: Proval_value_max_B is word 17 and Perenapr_counter_C is word 29.
    EXPECT_EQ(info.Proval_value_max_B, 1017);
    EXPECT_EQ(info.Perenapr_counter_C, 1029);
}

TEST(Records, EdgeCases) {
    // Event words and their splits, including the extremes.
    struct Split {
        uint16_t word1, word2;
        int phase, time, type, depth;
    };
    // The phase is the top two bits of the first word and the time its low 14 bits. The type is
    // the top two bits of the second word and the depth its low 14 bits. So 0x8005 gives phase 2
    // and time 5, 0x4064 gives type 1 and depth 100, and 0xFFFF gives 3 and 16383.
    for (Split s : {Split{0x8005, 0x4064, 2, 5, 1, 100}, Split{0xFFFF, 0xFFFF, 3, 16383, 3, 16383},
                    Split{0x0000, 0x8000, 0, 0, 2, 0}}) {
        Bytes b(64, 0);
        PutU16BE(&b[0], s.word1);
        PutU16BE(&b[2], s.word2);
        const TEventEntry e = GetEventBuffer(b.data()).Entries[0];
        EXPECT_EQ(e.PhaseTime, s.word1);
        EXPECT_EQ(e.TypeDepth, s.word2);
        EXPECT_EQ(e.Phase, s.phase);
        EXPECT_EQ(e.Time, s.time);
        EXPECT_EQ(e.Type, s.type);
        EXPECT_EQ(e.Depth, s.depth);
    }
    // Lenient BCD in dates: 0x3B reads as 41; 0xAA anywhere throws.
    const uint8_t lenient[] = {0x3B, 0x01, 0x00, 0x00, 0x00, 0x00};
    // 0x3B is read as 3 × 10 + 11 = 41, with no check of the low nibble on this path.
    EXPECT_EQ(GetDeviceDateTime(lenient).day, 41);
    for (int pos = 0; pos < 6; ++pos) {
        uint8_t bad[] = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
        bad[pos] = 0xAA;
        EXPECT_THROW(GetDeviceDateTime(bad), TReceiveDataException) << pos;
    }
    // Byte 253 is the seconds of the point record's date, so a bad value there makes the whole
    // point decode throw.
    Bytes point = GoldenPointBytes();
    point[253] = 0xAA;
    TPointRecord r;
    EXPECT_THROW(DecodePointRecord(point.data(), r), TReceiveDataException);

    // Configuration defaults and the comparison with what the recorder reports.
    const TConfigRecord c;
    EXPECT_EQ(c.Unominal, 22000);
    EXPECT_EQ(c.Uproval, 19800);
    EXPECT_EQ(c.Uperenapr, 24200);
    EXPECT_EQ(c.Fnom, 5000);
    EXPECT_EQ(c.Flag_ConnectionType, 0);
    EXPECT_EQ(c.Flag_RecordType, 0);
    TDeviceRecord d;
    d.Unominal = 22000;
    d.Uproval = 19800;
    d.Uperenapr = 24200;
    d.Fnom = 5000;
    d.Flag_State = 255;  // not part of the configuration
    d.SerialNumber = 77;
    // The match ignores Flag_State and SerialNumber, which have no counterpart in the
    // configuration. Each change below to one configured field must make the match fail.
    EXPECT_TRUE(ConfigMatches(d, c));
    // Each change is made to a copy of d, so every case differs from the matching record in one
    // field only.
    auto differ = [&](auto change) {
        TDeviceRecord x = d;
        change(x);
        return !ConfigMatches(x, c);
    };
    EXPECT_TRUE(differ([](TDeviceRecord& x) { x.Flag_RecordType = 255; }));
    EXPECT_TRUE(differ([](TDeviceRecord& x) { x.Flag_ConnectionType = 1; }));
    EXPECT_TRUE(differ([](TDeviceRecord& x) { x.Unominal = 22001; }));
    EXPECT_TRUE(differ([](TDeviceRecord& x) { x.Uproval = 0; }));
    EXPECT_TRUE(differ([](TDeviceRecord& x) { x.Uperenapr = 0; }));
    EXPECT_TRUE(differ([](TDeviceRecord& x) { x.Fnom = 6000; }));

    // Self-test.
    const uint8_t one[] = {0x00, 0x00, 0x00, 0x01};
    const uint8_t zero[] = {0, 0, 0, 0};
    // One non-zero byte in the fourth position, MicroLan_Init, is enough to fail the self-test;
    // all zeros pass.
    EXPECT_FALSE(GetTestRecord(one).Passed());
    EXPECT_TRUE(GetTestRecord(zero).Passed());
    EXPECT_EQ(GetTestRecord(one).MicroLan_Init, 1);

    // The configuration payload.
    uint8_t payload[10];
    EncodeConfigRecord(c, payload);
    EXPECT_EQ(Hex(payload, 10), "55 F0 4D 58 5E 88 13 88 00 00");

    // The find reply is a big-endian serial number (0x04D2 = 1234) followed by the password state
    // byte.
    const uint8_t find[] = {0x04, 0xD2, 0xFF};
    TFindRecord f;
    DecodeFindRecord(find, f);
    EXPECT_EQ(f.SerialNumber, 1234);
    EXPECT_EQ(f.PasswordState, 255);
}

// Offset 40 is the year of LastFLASHErase. The decode writes fields in order and throws there: the
// earlier fields carry decoded values, and the fields after it keep what the record held before.
TEST(Records, BadDateStopsTheInfoDecodeWithEarlierFieldsWritten) {
    Bytes b = GoldenInfoBytes();
    b[40] = 0xAA;  // LastFLASHErase year
    TDeviceRecord r;
    // Values set before the decode show whether the decode reached those fields.
    r.SerialNumber = 4321;
    r.DayCount = 99;
    EXPECT_THROW(DecodeInfoRecord(b.data(), r), TReceiveDataException);
    EXPECT_EQ(r.Unominal, 22000);
    EXPECT_EQ(r.TransducerSerialNumber_C, 0xFEDCBAu);
    ExpectDate(r.LastWorkStart, 31, 12, 99, 23, 59, 59);
    ExpectDate(r.LastFLASHErase, 0, 0, 0, 0, 0, 0);  // not written
    EXPECT_EQ(r.DayCount, 99);                       // fields after it are untouched
    EXPECT_EQ(r.SerialNumber, 4321u);
}

}  // namespace
