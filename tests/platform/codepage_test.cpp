/*
 * Checks conversions between UTF-8 and the Windows-1251 and CP866 code pages: each Windows-1251
 * case must convert both ways, and characters a page lacks, or broken UTF-8, become '?'.
 */
#include <gtest/gtest.h>

#include "platform/codepage.h"

using namespace platform;

TEST(Codepage, Windows1251BothWays) {
    struct Case { const char* utf8; std::string bytes; } cases[] = {
        {"Да", "\xC4\xE0"}, {"Нет", "\xCD\xE5\xF2"}, {"ё", "\xB8"}, {"Ё", "\xA8"}, {"№", "\xB9"},
        {"abc", "abc"}, {"", ""}, {"Мастер поверки ТЛ3.14К", "\xCC\xE0\xF1\xF2\xE5\xF0 \xEF\xEE\xE2\xE5\xF0\xEA\xE8 \xD2\xCB" "3.14\xCA"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(Utf8ToCp1251(c.utf8), c.bytes) << c.utf8;
        EXPECT_EQ(Cp1251ToUtf8(c.bytes), c.utf8) << c.utf8;
    }
}

TEST(Codepage, MissingCharactersBecomeQuestionMarks) {
    EXPECT_EQ(Utf8ToCp1251("φ=1"), "?=1");
    // The literal is split so that 'b', itself a hex digit, is not read into the \xFF escape.
    EXPECT_EQ(Utf8ToCp1251("a\xFF" "b"), "a?b");  // broken UTF-8
    EXPECT_EQ(Utf8ToCp1251("€"), "\x88");
}

TEST(Codepage, Cp866) {
    EXPECT_EQ(Cp866ToUtf8("\x80\xA0"), "Аа");
    EXPECT_EQ(Cp866ToCp1251("\x80\xA0\xE0"), "\xC0\xE0\xF0");
    EXPECT_EQ(Utf8ToCp866("Я"), "\x9F");
}
