/*
 * Tests the reply receivers and the request halves of the recorder query classes without any port.
 * Each test builds a receiver or a query, pushes bytes into it or reads its payload, and checks
 * the resulting state, the stored buffer or the exception thrown. Receiver joins a reply half to
 * TSendData so that a reply half can be tested on its own. Feed resets a receiver and pushes a
 * whole byte sequence, while Seq and Cat build the inputs. The cases sit in tables and run under
 * SCOPED_TRACE, so a failure names its case.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/recorder_protocol/scriptedport.h"
#include "wizard/recorder/query.h"

namespace {

// A reply half made concrete with a request half, as every query class is.
template <typename ReplyHalf>
struct Receiver : TSendData, ReplyHalf {
    // The default word "test" satisfies the TSendData constructor. The last Requests test shows
    // that this constructor throws on an empty or null word.
    explicit Receiver(const char* word = "test") : TSendData(word) {}
};

// Feeds the bytes and returns the final state.
template <typename Reply>
uint8_t Feed(Reply& reply, const Bytes& bytes) {
    // Resetting first makes each call start from the idle state. The Block test relies on this
    // when it feeds a second frame to a receiver it has already used.
    reply.Reset();
    for (uint8_t b : bytes) reply.Push(b);
    return reply.GetState();
}

// Builds consecutive byte values starting at first, wrapping past 255 through the uint8_t cast.
// Seq(3) gives 01 02 03, and Seq(254, 0x40) wraps and ends at 0x3D (64 + 253 = 317, and 317 - 256
// = 61).
Bytes Seq(size_t n, uint8_t first = 1) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.push_back(uint8_t(first + i));
    return b;
}

// Takes a by value, so the caller's vector is unchanged; the result is a followed by b.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The case's n selects a receiver with a reply of 1, 3 or 48 bytes. Fewer bytes leave it
// receiving, exactly n bytes complete it, and one byte more turns it to error. The one-byte
// acknowledgement completes on any byte value, not only on 'Y' or 'N'.
TEST(ReplyStateMachine, FixedLengthReplies) {
    struct Case {
        const char* name;
        int n;
        Bytes bytes;
        uint8_t state;
    };
    const Case cases[] = {
        {"nothing", 3, {}, ReplyIdle},
        {"one of three", 3, {0x10}, ReplyReceiving},
        {"three of three", 3, {0x10, 0x20, 0x30}, ReplyComplete},
        {"four of three", 3, {0x10, 0x20, 0x30, 0x40}, ReplyError},
        {"ack Y", 1, {'Y'}, ReplyComplete},
        {"ack N", 1, {'N'}, ReplyComplete},
        {"ack other byte", 1, {0x00}, ReplyComplete},
        {"ack two bytes", 1, {'Y', 'Y'}, ReplyError},
        {"ack three bytes", 1, {'Y', 'Y', 'Y'}, ReplyError},
        {"47 of 48", 48, Seq(47), ReplyReceiving},
        {"48 of 48", 48, Seq(48), ReplyComplete},
        {"49 of 48", 48, Seq(49), ReplyError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.n == 1) {
            Receiver<TReceiveData_stop> r;
            EXPECT_EQ(Feed(r, c.bytes), c.state);
            // IsComplete and IsError are checked against the expected state, so the two queries
            // must agree with GetState on every case.
            EXPECT_EQ(r.IsComplete(), c.state == ReplyComplete);
            EXPECT_EQ(r.IsError(), c.state == ReplyError);
        } else if (c.n == 3) {
            Receiver<TReceiveData_find> r;
            EXPECT_EQ(Feed(r, c.bytes), c.state);
        } else {
            Receiver<TReceiveData_rinfo> r;
            EXPECT_EQ(Feed(r, c.bytes), c.state);
            EXPECT_LE(r.GetCount(), 48);  // a byte beyond the length is never stored
            if (c.state == ReplyComplete) {
                // Compared only on completion, when all 48 bytes must have been stored in the
                // order received.
                EXPECT_EQ(0, std::memcmp(r.GetBuffer(), c.bytes.data(), 48));
            }
        }
    }
}

// The minute block is a 0x7E start byte, then 254 data bytes, then the CRC high and low bytes. The
// state steps through Receiving, CrcHigh and CrcLow to Complete. A wrong start byte, a wrong CRC
// byte or an extra byte gives Error, and further bytes do not leave Error.
TEST(ReplyStateMachine, Block) {
    Bytes data = Seq(254, 0x40);  // runs through 0x7E and beyond: no byte stuffing
    const uint16_t crc = ReferenceCrc(data);
    // The two CRC bytes must differ, or the swapped-bytes case would be a correct frame and the
    // test would prove nothing.
    ASSERT_NE(crc >> 8, crc & 0xFF);
    const uint8_t hi = uint8_t(crc >> 8), lo = uint8_t(crc & 0xFF);
    Bytes head = Cat(Bytes{0x7E}, data);
    struct Case {
        const char* name;
        Bytes bytes;
        uint8_t state;
    };
    // The all-zero case completes because a CRC that starts at 0 stays 0 over zero bytes, so 00 00
    // is its correct CRC.
    const Case cases[] = {
        {"good frame", Cat(head, {hi, lo}), ReplyComplete},
        {"start byte only", {0x7E}, ReplyReceiving},
        {"wrong start byte", {0x7F}, ReplyError},
        {"data without start byte", data, ReplyError},
        {"253 data bytes", Cat(Bytes{0x7E}, Seq(253, 0x40)), ReplyReceiving},
        {"254 data bytes", head, ReplyCrcHigh},
        {"crc high byte", Cat(head, {hi}), ReplyCrcLow},
        {"crc bytes swapped", Cat(head, {lo, hi}), ReplyError},
        {"wrong crc low byte", Cat(head, {hi, uint8_t(lo ^ 1)}), ReplyError},
        {"byte after complete", Cat(head, {hi, lo, 0x00}), ReplyError},
        {"bytes after error", {0x00, 0x7E, 0x01}, ReplyError},
        {"all zero data", Cat(Cat(Bytes{0x7E}, Bytes(254, 0)), {0x00, 0x00}), ReplyComplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver<TReceiveData_rdat> r;
        EXPECT_EQ(Feed(r, c.bytes), c.state);
        // The count must stay within 254 on every case, including the over-long ones.
        EXPECT_LE(r.GetCount(), 254);
    }
    Receiver<TReceiveData_rdat> r;
    Feed(r, Cat(head, {hi, lo}));
    EXPECT_EQ(0, std::memcmp(r.GetBuffer(), data.data(), 254));  // the start byte is not stored
    // Reset must clear the state, the count and the running CRC, so that the same receiver checks
    // a second frame's CRC from the start.
    r.Reset();
    EXPECT_EQ(r.GetState(), ReplyIdle);
    EXPECT_EQ(r.GetCount(), 0);
    EXPECT_EQ(r.GetCrc(), 0);
    EXPECT_EQ(Feed(r, Cat(head, {hi, lo})), ReplyComplete);  // a reset receiver takes a new frame
}

// Each query class, reached through the TQueryData interface, reports its command word and payload
// size. A query with no payload throws TSendDataException from GetData, and none starts out
// complete or in error. The rdat query's word is "rpnt".
TEST(Requests, WordsPayloadSizesAndQueryClassesShareOneInterface) {
    struct Case {
        TQueryData* query;
        const char* word;
        int size;
    };
    TQuery_find find;
    TQuery_stop stop;
    TQuery_lcnfg lcnfg{TConfigRecord{}};
    TQuery_rtest rtest;
    TQuery_clear clear;
    TQuery_work work;
    TQuery_rinfo rinfo;
    TQuery_ltime ltime(0, 1, 49);
    TQuery_rtime rtime;
    TQuery_rdat rdat(0, 0);
    const Case cases[] = {{&find, "find", 0},   {&stop, "stop", 0},   {&lcnfg, "lcnfg", 10}, {&rtest, "rtest", 0},
                          {&clear, "clear", 0}, {&work, "work", 0},   {&rinfo, "rinfo", 0},  {&ltime, "ltime", 3},
                          {&rtime, "rtime", 0}, {&rdat, "rpnt", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_STREQ(c.query->GetCommand(), c.word);
        EXPECT_EQ(c.query->GetDataSize(), c.size);
        if (c.size == 0) {
            EXPECT_THROW(c.query->GetData(), TSendDataException);
        }
        EXPECT_FALSE(c.query->IsComplete());
        EXPECT_FALSE(c.query->IsError());
    }
    // Reply lengths, through the common interface.
    struct Len {
        TQueryData* query;
        int bytes;
    };
    // Each reply length is checked through the same interface: one byte fewer than the length
    // leaves the reply incomplete, and the last byte completes it. The rdat query is not in this
    // list.
    for (Len l : {Len{&find, 3}, Len{&stop, 1}, Len{&lcnfg, 1}, Len{&rtest, 4}, Len{&clear, 1}, Len{&work, 1},
                  Len{&rinfo, 48}, Len{&ltime, 1}, Len{&rtime, 7}}) {
        SCOPED_TRACE(l.query->GetCommand());
        l.query->Reset();
        // 'Y' serves for every reply, since the fixed-length receivers take any byte value.
        for (int i = 0; i < l.bytes - 1; ++i) l.query->Push('Y');
        EXPECT_FALSE(l.query->IsComplete());
        l.query->Push('Y');
        EXPECT_TRUE(l.query->IsComplete());
    }
    EXPECT_THROW(Receiver<TReceiveData_find>(""), TSendDataException);
    EXPECT_THROW(Receiver<TReceiveData_find>(nullptr), TSendDataException);
}

// The default configuration encodes as big-endian words 22000, 19800, 24200 and 5000 (55F0, 4D58,
// 5E88, 1388), followed by the connection type and record type bytes. ltime sends the hour, minute
// and second in BCD, so 49 becomes 0x49. rdat sends the day as one byte and then the minute count
// as a big-endian word, so 1439 becomes 05 9F.
TEST(Requests, PayloadBytesAndValidation) {
    auto payload = [](const TQueryData& q) { return Hex(q.GetData(), size_t(q.GetDataSize())); };
    EXPECT_EQ(payload(TQuery_lcnfg(TConfigRecord{})), "55 F0 4D 58 5E 88 13 88 00 00");
    TConfigRecord three;
    three.Flag_ConnectionType = 1;
    three.Fnom = 6000;
    three.Flag_RecordType = 255;
    EXPECT_EQ(payload(TQuery_lcnfg(three)), "55 F0 4D 58 5E 88 17 70 01 FF");
    EXPECT_EQ(payload(TQuery_ltime(0, 1, 49)), "00 01 49");
    EXPECT_EQ(payload(TQuery_ltime(23, 59, 59)), "23 59 59");
    EXPECT_EQ(payload(TQuery_rdat(1, 1439)), "01 05 9F");
    EXPECT_EQ(payload(TQuery_rdat(7, 0)), "07 00 00");

    // A frequency of 5500, connection type 3 and record type 7 are refused when the query is
    // built, before any payload exists. The same holds for hour 24, a negative second, day 8 and
    // minute 1440.
    TConfigRecord badFnom, badType, badRecord;
    badFnom.Fnom = 5500;
    badType.Flag_ConnectionType = 3;
    badRecord.Flag_RecordType = 7;
    for (const TConfigRecord& c : {badFnom, badType, badRecord}) EXPECT_THROW(TQuery_lcnfg{c}, TSendDataException);
    EXPECT_THROW(TQuery_ltime(24, 0, 0), TSendDataException);
    EXPECT_THROW(TQuery_ltime(0, 0, -1), TSendDataException);
    EXPECT_THROW(TQuery_rdat(8, 0), TSendDataException);
    EXPECT_THROW(TQuery_rdat(0, 1440), TSendDataException);
    EXPECT_THROW(TQuery_rdat(256, 0), TSendDataException);  // not cut to a byte
}

}  // namespace
