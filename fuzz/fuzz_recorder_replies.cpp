// The recorder's replies: every reply state machine fed the input byte by byte, and every record
// decoder on the input's first 48 and 254 bytes (each in a buffer of exactly that size, so a read
// beyond the record is an AddressSanitizer report).
//
// Invariants:
// - a fixed-length reply of N bytes is receiving below N bytes, complete at exactly N, in error
//   beyond; it never stores more than N bytes and keeps exactly the first N;
// - the block reply is complete only for 0x7E, 254 data bytes and their CRC-16/XMODEM (high byte
//   first), and nothing else; an error is final;
// - a decoder throws TReceiveDataException exactly when a date byte decodes above 99, and its
//   fields are the wire bytes at their offsets, in their ranges;
// - a reply's text is valid UTF-8, or TReceiveDataException for the replies that may refuse.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "platform/codepage.h"
#include "sim/recorder/simrecorder.h"
#include "wizard/recorder/query.h"

namespace {

// A packed-BCD byte that FromBCD refuses.
bool BadBcd(uint8_t b) { return 10 * (b >> 4) + (b & 0x0F) > 99; }
bool AnyBadBcd(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (BadBcd(p[i])) return true;
    return false;
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The text of a complete reply: valid UTF-8, or the protocol's refusal.
template <typename Reply>
void CheckText(const Reply& reply, bool mayRefuse) {
    try {
        FUZZ_CHECK(platform::IsValidUtf8(reply.ToString()));
    } catch (const TReceiveDataException&) {
        FUZZ_CHECK(mayRefuse);
    }
}

template <typename Query, typename... Args>
void FixedLength(const uint8_t* data, size_t size, bool mayRefuse, Args... args) {
    constexpr size_t N = Query::Size;
    Query r(args...);
    FUZZ_CHECK(r.GetState() == ReplyIdle && !r.IsComplete() && !r.IsError());
    for (size_t k = 0; k < size; ++k) {
        r.Push(data[k]);
        const size_t fed = k + 1;
        if (fed < N) FUZZ_CHECK(r.GetState() == ReplyReceiving);
        else if (fed == N) FUZZ_CHECK(r.IsComplete() && !r.IsError());
        else FUZZ_CHECK(r.IsError() && !r.IsComplete());
        FUZZ_CHECK(r.GetCount() >= 0 && static_cast<size_t>(r.GetCount()) <= N);
    }
    if (size >= N) {
        FUZZ_CHECK(std::memcmp(r.GetBuffer(), data, N) == 0);
        if (size == N) CheckText(r, mayRefuse);
    }
    r.Reset();
    FUZZ_CHECK(r.GetState() == ReplyIdle && r.GetCount() == 0);
}

void Block(const uint8_t* data, size_t size) {
    constexpr size_t N = kPointRecordSize;
    TQuery_rdat q(0, 0);
    bool errorSeen = false;
    for (size_t k = 0; k < size; ++k) {
        q.Push(data[k]);
        if (errorSeen) FUZZ_CHECK(q.IsError());
        errorSeen = q.IsError();
        FUZZ_CHECK(q.GetCount() >= 0 && static_cast<size_t>(q.GetCount()) <= N);
    }
    const bool framed = size == N + 3 && data[0] == 0x7E &&
                        simrec::Crc16Xmodem(data + 1, N) == U16(data + 1 + N);
    FUZZ_CHECK(q.IsComplete() == framed);
    if (size > 0 && data[0] != 0x7E) FUZZ_CHECK(q.IsError());
    if (framed) {
        FUZZ_CHECK(std::memcmp(q.GetBuffer(), data + 1, N) == 0);
        FUZZ_CHECK(q.GetCrc() == U16(data + 1 + N));
        CheckText(q, true);
    }
}

void DateInRange(const TDeviceDateTime& t, const uint8_t* p) {
    const uint8_t* f[] = {&t.day, &t.month, &t.year, &t.hour, &t.minute, &t.second};
    for (int i = 0; i < 6; ++i) {
        FUZZ_CHECK(*f[i] <= 99);
        FUZZ_CHECK(*f[i] == 10 * (p[i] >> 4) + (p[i] & 0x0F));
    }
}

void InfoRecord(const uint8_t* data, size_t size) {
    if (size < kInfoRecordSize) return;
    const std::vector<uint8_t> b(data, data + kInfoRecordSize);
    const bool bad = AnyBadBcd(b.data() + 32, 12);
    TInfoRecord r;
    try {
        DecodeInfoRecord(b.data(), r);
    } catch (const TReceiveDataException&) {
        FUZZ_CHECK(bad);
        return;
    }
    FUZZ_CHECK(!bad);
    FUZZ_CHECK(r.Unominal == U16(&b[6]) && r.Fnom == U16(&b[12]) && r.MinuteCount == U16(&b[45]));
    FUZZ_CHECK(r.TransducerSerialNumber_A < (1u << 24) && r.TransducerSerialNumber_B < (1u << 24) &&
               r.TransducerSerialNumber_C < (1u << 24));
    FUZZ_CHECK(r.TransducerSerialNumber_C == (b[29] * 65536u + b[30] * 256u + b[31]));
    FUZZ_CHECK(r.TransducerType_C == b[27] && r.Flag_RoundBufferIsFull == b[47] && r.DayCount == b[44]);
    DateInRange(r.LastWorkStart, &b[32]);
    DateInRange(r.LastFLASHErase, &b[38]);
}

void PointRecord(const uint8_t* data, size_t size) {
    if (size < kPointRecordSize) return;
    const std::vector<uint8_t> b(data, data + kPointRecordSize);
    const bool bad = AnyBadBcd(b.data() + 248, 6);
    TPointRecord r;
    try {
        DecodePointRecord(b.data(), r);
    } catch (const TReceiveDataException&) {
        FUZZ_CHECK(bad);
        return;
    }
    FUZZ_CHECK(!bad);
    FUZZ_CHECK(r.FileRecordNumber == U16(&b[0]) && r.Rasm_I_P.C == U16(&b[102]) && r.Temperature == U16(&b[118]));
    FUZZ_CHECK(r.Flags_error == U16(&b[104]) && r.Flags_incorrect == U16(&b[106]));
    FUZZ_CHECK(std::memcmp(r.Reserved.data(), &b[108], 10) == 0);
    for (size_t i = 0; i < kEventCount; ++i) {
        const TEventEntry& e = r.Buf_osob_sob.Entries[i];
        FUZZ_CHECK(e.PhaseTime == U16(&b[120 + 4 * i]) && e.TypeDepth == U16(&b[122 + 4 * i]));
        FUZZ_CHECK(e.Phase <= 3 && e.Type <= 3 && e.Time < 0x4000 && e.Depth < 0x4000);
        FUZZ_CHECK((e.Phase << 14 | e.Time) == e.PhaseTime && (e.Type << 14 | e.Depth) == e.TypeDepth);
    }
    FUZZ_CHECK(r.Info_osob_sob.Osob_sob_counter == U16(&b[184 + 60]));
    FUZZ_CHECK(r.Info_osob_sob.Reserved[0] == b[246] && r.Info_osob_sob.Reserved[1] == b[247]);
    DateInRange(r.DateTime, &b[248]);
}

void Codecs(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size && i < 16; ++i) {
        try {
            const int v = FromBCD(data[i]);
            FUZZ_CHECK(!BadBcd(data[i]) && v >= 0 && v <= 99);
            FUZZ_CHECK(FromBCD(ToBCD(static_cast<uint16_t>(v))) == v);
        } catch (const TReceiveDataException&) {
            FUZZ_CHECK(BadBcd(data[i]));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FixedLength<TQuery_find>(data, size, false);
    FixedLength<TQuery_stop>(data, size, true);
    FixedLength<TQuery_lcnfg>(data, size, true, TConfigRecord{});
    FixedLength<TQuery_rtest>(data, size, false);
    FixedLength<TQuery_rinfo>(data, size, true);
    FixedLength<TQuery_rtime>(data, size, true);
    Block(data, size);
    InfoRecord(data, size);
    PointRecord(data, size);
    if (size > 0 && data[0] == 0x7E) PointRecord(data + 1, size - 1);
    Codecs(data, size);
    return 0;
}
