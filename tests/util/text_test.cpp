/*
 * Checks the text helpers against fixed tables: UTF-8 length of UTF-16 text, conversion in both
 * directions, replacement of broken input, size formatting in binary steps, and password
 * scrambling. Each table-driven test loops over a const array and uses SCOPED_TRACE, so a failing
 * row is named in the log.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "util/Scramble.h"
#include "util/SizeText.h"
#include "util/Utf.h"

namespace qfx {
namespace {

struct Utf8LengthCase {
    std::u16string text;
    std::size_t length;
};

// Rows sit on both sides of each UTF-8 width boundary (7F/80 and 7FF/800). The two-NUL row expects
// 2, so the length is not cut short at a zero unit.
const Utf8LengthCase kUtf8LengthCases[] = {
    {u"", 0},
    {u"abc", 3},
    {u"\u007F", 1},
    {u"\u0080", 2},
    {u"\u07FF", 2},
    {u"\u0800", 3},
    {u"Вася", 8},
    {u"\U0001F600", 6},  // each surrogate half counts 3
    {u"a\U0001F600b", 8},
    {std::u16string(1, u'\xD800'), 3},  // lone surrogate
    {std::u16string(2, u'\0'), 2},
};

TEST(Utf, Utf8Length) {
    for (const auto& c : kUtf8LengthCases) {
        // The trace converts the row back to UTF-8 so that non-ASCII rows stay readable in the
        // failure output.
        SCOPED_TRACE(ToUtf8(c.text));
        EXPECT_EQ(Utf8Length(c.text), c.length);
    }
}

TEST(Utf, ConversionRoundTrip) {
    // The last entry is built with an explicit length of 10, so the embedded NUL stays in the
    // string and the round trip has to carry it.
    const std::string texts[] = {"",
                                 "plain",
                                 "Вася Пупкин",
                                 "日本語",
                                 "emoji \xF0\x9F\x98\x80",
                                 std::string("nul\0inside", 10)};
    for (const auto& utf8 : texts) {
        SCOPED_TRACE(utf8);
        EXPECT_EQ(ToUtf8(ToUtf16(utf8)), utf8);
    }
    EXPECT_EQ(ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
    EXPECT_EQ(ToUtf8(u"Вася"), "Вася");
}

struct Utf16To8Case {
    std::u16string text;
    std::string utf8;
};

// Each unpaired or misordered surrogate half turns into one replacement sequence of its own. The
// two halves in the wrong order therefore give two sequences, and a valid neighbour such as x or a
// is kept.
const Utf16To8Case kUtf16To8Cases[] = {
    {{u'\xDBFF', u'\xDFFF'}, "\xF4\x8F\xBF\xBF"},          // U+10FFFF
    {{u'a', u'\xDC00'}, "a\xEF\xBF\xBD"},                  // lone low half
    {{u'\xD800'}, "\xEF\xBF\xBD"},                         // high half at the end
    {{u'\xDC00', u'\xD800'}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // halves in the wrong order
    {{u'\xD800', u'x'}, "\xEF\xBF\xBDx"},
};

TEST(Utf, InvalidInputBecomesReplacementCharacter) {
    // The literal is split so that the \xFF escape does not absorb the following b as another hex
    // digit.
    EXPECT_EQ(ToUtf16("a\xFF"
                      "b"),
              u"a\uFFFDb");
    for (const auto& c : kUtf16To8Cases) {
        EXPECT_EQ(ToUtf8(c.text), c.utf8);
    }
}

struct SizeTextCase {
    std::int64_t value;
    const char* unit;
    const char* text;
};

const std::int64_t kKi = 1024;
// SizeText divides by 1024 while the value is above the threshold, stopping at G. For example,
// 15667 / 1024 = 15.3 KB, 1000 stays in bytes while 1001 moves up, and the int64 minimum gives
// -2^63 / 1024^3 = -8589934592 GB.
const SizeTextCase kSizeTextCases[] = {
    {0, "B", "0 B"},
    {512, "B", "512 B"},
    {1000, "B", "1000 B"},
    {1001, "B", "1.0 KB"},
    {15667, "B", "15.3 KB"},
    {2048, "B/s", "2.0 KB/s"},
    {1000 * kKi, "B", "1000.0 KB"},  // exactly at the threshold once scaled
    {1000 * kKi + 1, "B", "1.0 MB"},
    {5 * kKi * kKi * kKi, "B", "5.0 GB"},
    {3 * kKi * kKi * kKi * kKi, "B", "3072.0 GB"},  // no step beyond G
    {-512, "B", "-512 B"},
    {-2048, "B", "-2.0 KB"},
    {std::numeric_limits<std::int64_t>::min(), "B", "-8589934592.0 GB"},
};

TEST(SizeText, Steps) {
    for (const auto& c : kSizeTextCases) {
        SCOPED_TRACE(c.value);
        // The second argument is the threshold that every row above assumes; the unit string is
        // appended after the step letter.
        EXPECT_EQ(SizeText(c.value, 1000, c.unit), c.text);
    }
}

TEST(Scramble, KnownBytes) {
    // These bytes fix the exact scrambled output, and an empty password maps to an empty result.
    EXPECT_EQ(ScramblePassword("abc"), "\x9E\x3B\xD7");
    EXPECT_EQ(UnscramblePassword("\x9E\x3B\xD7"), "abc");
    EXPECT_EQ(ScramblePassword(""), "");
}

TEST(Scramble, RoundTrip) {
    // Inputs include multibyte text, an embedded NUL, a 0xFF byte and a 300-byte run.
    const std::string passwords[] = {"abc", "пароль", "密码\xF0\x9F\x94\x91",
                                     std::string("\0\xFF\x01", 3), std::string(300, '\x7F')};
    for (const auto& p : passwords) {
        SCOPED_TRACE(p);
        const std::string scrambled = ScramblePassword(p);
        // Scrambling keeps the length byte for byte, and unscrambling has to restore the exact
        // input.
        EXPECT_EQ(scrambled.size(), p.size());
        EXPECT_EQ(UnscramblePassword(scrambled), p);
    }
}

}  // namespace
}  // namespace qfx
