// The frame buffer, its appenders, the reply buffer and the text helpers.
#include <gtest/gtest.h>

#include "driver/packet.h"

using namespace CMD;

namespace {

// Copies the packet's bytes into a vector so that a failed comparison prints every byte.
std::vector<uint8_t> Bytes(const Packet& p) { return {p.GetData(), p.GetData() + p.GetSize()}; }

TEST(Packet, AppendersChainLeastSignificantByteFirst) {
    Packet p;
    // The appenders return the packet they were given, which lets calls nest. The word 0x0107 is
    // stored low byte first: 07, then 01.
    AppendByte(AppendWord(p, 0x0107), 0xFA);
    EXPECT_EQ(Bytes(p), (std::vector<uint8_t>{0x07, 0x01, 0xFA}));

    Packet q;
    // AppendHex accepts both letter cases. It appends the bytes in text order, so "a0B1" gives A0
    // B1 and is not reversed like the numeric appenders.
    AppendHex(AppendDword(q, 0x11223344), "a0B1");
    AppendPacket(q, p);
    EXPECT_EQ(Bytes(q), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0xA0, 0xB1, 0x07, 0x01, 0xFA}));
    EXPECT_EQ(q.ToHex(), "44332211A0B10701FA");
}

TEST(Packet, InsertAndCopyOutStayInsideTheBuffer) {
    Packet p;
    AppendWord(p, 0x0201);
    const uint8_t mid[] = {0xAA, 0xBB};
    // Inserting at offset 1 shifts the old second byte to the end. The buffer grows from 2 to 4
    // bytes.
    p.Insert(1, mid, 2);
    EXPECT_EQ(Bytes(p), (std::vector<uint8_t>{0x01, 0xAA, 0xBB, 0x02}));
    uint8_t out[2] = {};
    p.CopyOut(2, out, 2);
    EXPECT_EQ(out[0], 0xBB);
    EXPECT_EQ(out[1], 0x02);
    // Copying from offset 3 would need bytes 3 and 4, but the buffer holds only 4 bytes (0 to 3).
    // Both copying and inserting past the end throw instead of clipping.
    EXPECT_THROW(p.CopyOut(3, out, 2), std::out_of_range);
    EXPECT_THROW(p.Insert(5, mid, 1), std::out_of_range);
    Packet copy = p;
    p.Clear();
    EXPECT_EQ(p.GetSize(), 0u);
    EXPECT_EQ(copy.GetSize(), 4u);  // copies are deep
}

TEST(ReplyBuffer, IsZeroFilled) {
    ReplyBuffer b(300);
    // Every one of the 300 bytes is checked, and the failing index is printed.
    for (size_t i = 0; i < b.Size(); ++i) ASSERT_EQ(b.Get()[i], 0) << i;
}

TEST(TextHelpers, Split) {
    struct Case {
        std::string text, delim;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,b,", ",", {"a", "b", ""}},
        {"", ",", {}},
        {"xaby", "ab", {"x", "y"}},
        {",", ",", {"", ""}},
        {"abc", ";", {"abc"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Split(c.text, c.delim), c.pieces) << c.text;
}

TEST(TextHelpers, TrimAndCaseTouchOnlyAscii) {
    struct Case {
        std::string in, trim, upper, lower;
    } cases[] = {
        {"   ", "", "   ", "   "},
        {"", "", "", ""},
        {" \t\r\n\v\fKey = v\r\n", "Key = v", " \t\r\n\v\fKEY = V\r\n", " \t\r\n\v\fkey = v\r\n"},
        // UTF-8 Cyrillic and a Windows-1251 byte 0xA0 (no-break space there) are not white space
        // and have no case here.
        {"\xA0 \xD0\x9F\xD1\x80\xD0\xB8 x\xA0", "\xA0 \xD0\x9F\xD1\x80\xD0\xB8 x\xA0",
         "\xA0 \xD0\x9F\xD1\x80\xD0\xB8 X\xA0", "\xA0 \xD0\x9F\xD1\x80\xD0\xB8 x\xA0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Trim(c.in), c.trim);
        EXPECT_EQ(ToUpper(c.in), c.upper);
        EXPECT_EQ(ToLower(c.in), c.lower);
    }
    // The one-sided trims leave the other side's spaces in place.
    EXPECT_EQ(TrimLeft("  a "), "a ");
    EXPECT_EQ(TrimRight("  a "), "  a");
}

TEST(TextHelpers, Hex) {
    const uint8_t b[] = {0x00, 0x9F};
    EXPECT_EQ(BytesToHex(b, 2), "009F");
    EXPECT_EQ(HexToBytes("1a2B"), (std::vector<uint8_t>{0x1A, 0x2B}));
    // With odd length, the last nibble is dropped: "ABC" gives the single byte AB.
    EXPECT_EQ(HexToBytes("ABC"), (std::vector<uint8_t>{0xAB}));
    EXPECT_EQ(HexToBytes(""), std::vector<uint8_t>{});
    EXPECT_THROW(HexToBytes("0G"), HexFormatError);
    // Bytes above 0x7F are rejected like any other non-hex character.
    EXPECT_THROW(HexToBytes("\xC3\xA9"), HexFormatError);
    Packet p;
    EXPECT_THROW(AppendHex(p, "zz"), HexFormatError);
    // A rejected hex string leaves the packet unchanged, so nothing is appended before the text is
    // checked.
    EXPECT_EQ(p.GetSize(), 0u);
}

}  // namespace
