#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "util/Base64.h"
#include "util/HexText.h"

namespace qfx {
namespace {

struct Base64Pair {
    const char* bytes;
    const char* text;
};

// RFC 4648 section 10.
const Base64Pair kRfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, RfcVectorsBothWays) {
    for (const auto& v : kRfcVectors) {
        SCOPED_TRACE(v.bytes);
        EXPECT_EQ(Base64Encode(v.bytes), v.text);
        EXPECT_EQ(Base64Decode(v.text), v.bytes);
    }
}

struct LenientCase {
    const char* text;
    std::string bytes;
};

// Decoding skips foreign characters, lets "=" end a group early and keeps
// only the bytes actually decoded.
const LenientCase kLenientCases[] = {
    {"YW Jj\r\n", "abc"},
    {"Zm9v\nYmFy", "foobar"},
    {"Z\tm 9 v\r\nY m F y", "foobar"},
    {"Zm9vYg", "foob"},  // no padding: three letters give two bytes
    {"Zm9vYmE", "fooba"},
    {"Z", ""},                        // a lone letter is not a byte
    {"Zg==Zm8=", "ffo"},              // concatenated padded texts
    {"Zm=9v", std::string("f\xF6")},  // "=" ends the group after two letters
    {"====", ""},
    {"!*Zg=*=!", "f"},
    {"", ""},
    {"\xD0\x96Zm9v", "foo"},  // non-ASCII bytes are skipped too
};

TEST(Base64, LenientDecoding) {
    for (const auto& c : kLenientCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Base64Decode(c.text), c.bytes);
    }
}

// What a peer sends: white space is skipped, anything else outside whole
// padded groups of the alphabet refuses the text.
TEST(Base64, StrictDecoding) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Zm9vYmFy", "foobar"},
        {" Zm9v\r\nYmFy\t", "foobar"},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"", ""},
        {"\r\n", ""},
        {"!!!!@@@@", std::nullopt},
        {"Zm9v*", std::nullopt},
        {"Zm9vYg", std::nullopt},  // no padding
        {"Z", std::nullopt},
        {"Zg==Zm8=", std::nullopt},  // "=" inside
        {"Zm=9", std::nullopt},
        {"Z===", std::nullopt},
        {"====", std::nullopt},
        {"\xD0\x96Zm9v", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Base64DecodeStrict(text), bytes);
    }
    for (std::size_t n = 0; n < 40; ++n) {
        const std::string data(n, static_cast<char>(0xA5 + n));
        EXPECT_EQ(Base64DecodeStrict(Base64Encode(data)), data) << n;
    }
}

// Every length and byte value, decoded both from the clean text (whole groups)
// and from the text broken into lines (groups straddling the breaks).
TEST(Base64, RoundTripAllLengthsAndBreaks) {
    std::mt19937 rng(7);
    for (std::size_t n = 0; n < 300; ++n) {
        std::string bytes(n, '\0');
        for (auto& b : bytes) {
            b = static_cast<char>(rng());
        }
        const std::string text = Base64Encode(bytes);
        ASSERT_EQ(text.size(), (n + 2) / 3 * 4) << n;
        ASSERT_EQ(text.find_first_of("\r\n"), std::string::npos);
        ASSERT_EQ(Base64Decode(text), bytes) << n;
        std::string broken;
        for (std::size_t i = 0; i < text.size(); ++i) {
            broken += text[i];
            if (i % 7 == 6) {
                broken += "\r\n";
            }
        }
        ASSERT_EQ(Base64Decode(broken), bytes) << n;
    }
}

struct HexToIntCase {
    const char* text;
    std::uint32_t value;
};

const HexToIntCase kHexToIntCases[] = {
    {"FFFFFFFF", 4294967295u},
    {"123456789", 0},  // nine digits
    {"12G4", 0},
    {"", 0},
    {"0", 0},
    {"ff", 255},
    {"aBcD", 0xABCD},
    {"00000001", 1},
    {"DEADbeef", 0xDEADBEEF},
    {" 1", 0},
    {"1 ", 0},
    {"-1", 0},
    {"+1", 0},
    {"0x1", 0},
};

TEST(HexText, HexToInt) {
    for (const auto& c : kHexToIntCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HexToInt(c.text), c.value);
    }
}

struct IntToHexCase {
    std::uint32_t value;
    const char* shortest;
    const char* fixed;
};

const IntToHexCase kIntToHexCases[] = {
    {0, "0", "00000000"},
    {0xAB, "AB", "000000AB"},
    {0x1000, "1000", "00001000"},
    {0xDEADBEEF, "DEADBEEF", "DEADBEEF"},
    {0xFFFFFFFF, "FFFFFFFF", "FFFFFFFF"},
};

TEST(HexText, IntToHex) {
    for (const auto& c : kIntToHexCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(IntToHexText(c.value), c.shortest);
        EXPECT_EQ(IntToHex8(c.value), c.fixed);
        EXPECT_EQ(HexToInt(c.shortest), c.value);
        EXPECT_EQ(HexToInt(c.fixed), c.value);
    }
}

}  // namespace
}  // namespace qfx
