/*
 * Base64 encoding through OpenSSL's EVP_EncodeBlock, and decoding through a hand-built lookup
 * table. The encoder sizes its output once and feeds OpenSSL chunks small enough for its int
 * interface. Base64Decode is lenient: it skips characters outside the alphabet, ends the current
 * group at '=' and keeps decoding, and drops a lone trailing letter. Base64DecodeStrict checks the
 * shape first and then hands the letters to the same decoder.
 */
#include "util/Base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace qfx {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr std::uint8_t kSkip = 0xFF;
constexpr std::uint8_t kEnd = 0xFE;  // the pad character

// Each alphabet letter maps to its index 0..63, '=' maps to kEnd and every other byte to kSkip.
// Both markers are 64 or above, so one "< 64" test separates letters from everything else.
constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) {
        entry = kSkip;
    }
    for (std::uint8_t i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
    table[static_cast<unsigned char>(kPad)] = kEnd;
    return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = MakeDecodeTable();

// Appends the whole bytes held by `count` (2..4) letters accumulated in `bits`.
char* FlushGroup(char* out, std::uint32_t bits, int count) {
    // For example, with count 2 the 12 bits are shifted left by 12 and yield one byte; with count
    // 3 the 18 bits are shifted left by 6 and yield two bytes.
    bits <<= 6 * (4 - count);
    *out++ = static_cast<char>(bits >> 16);
    if (count > 2) {
        *out++ = static_cast<char>(bits >> 8);
    }
    if (count > 3) {
        *out++ = static_cast<char>(bits);
    }
    return out;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    // EVP_EncodeBlock takes and returns an int: whole groups of three at a
    // time, few enough that their text fits. The NUL it writes after each
    // chunk lands on the next one's first letter or on the string's own NUL.
    constexpr std::size_t kChunk = std::size_t{3} << 28;
    // For example, 4 bytes give (4 + 2) / 3 * 4 = 8 letters, and empty input gives an empty
    // string.
    std::string text((bytes.size() + 2) / 3 * 4, kPad);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    auto* out = reinterpret_cast<unsigned char*>(text.data());
    for (std::size_t left = bytes.size(); left > 0;) {
        const std::size_t n = std::min(left, kChunk);
        // EVP_EncodeBlock returns the number of letters it wrote, including its own '=' padding on
        // the last partial group.
        out += EVP_EncodeBlock(out, in, static_cast<int>(n));
        in += n;
        left -= n;
    }
    return text;
}

std::string Base64Decode(std::string_view text) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // This is an upper bound: every four letters give at most three bytes, and the extra 3 covers
    // a trailing partial group. The string is trimmed to the real length at the end.
    std::string bytes(n / 4 * 3 + 3, '\0');
    char* const begin = bytes.data();
    char* out = begin;
    std::uint32_t bits = 0;
    int count = 0;
    std::size_t i = 0;
    while (i < n) {
        // Fast path: a whole group of four letters at a group boundary.
        if (count == 0 && i + 4 <= n) {
            const std::uint8_t a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]],
                               d = kDecode[in[i + 3]];
            // The OR is below 64 only when all four values are letters; any skip or pad marker
            // sends the group to the slow path.
            if ((a | b | c | d) < 64) {
                const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) |
                                        (std::uint32_t{c} << 6) | d;
                out[0] = static_cast<char>(v >> 16);
                out[1] = static_cast<char>(v >> 8);
                out[2] = static_cast<char>(v);
                out += 3;
                i += 4;
                continue;
            }
        }
        const std::uint8_t v = kDecode[in[i++]];
        if (v == kSkip) {
            continue;
        }
        // Two or three pending letters are flushed, a single one is dropped, and decoding
        // continues, so concatenated padded texts decode one after another.
        if (v == kEnd) {
            if (count >= 2) {
                out = FlushGroup(out, bits, count);
            }
            bits = 0;
            count = 0;
            continue;
        }
        bits = (bits << 6) | v;
        if (++count == 4) {
            out = FlushGroup(out, bits, 4);
            bits = 0;
            count = 0;
        }
    }
    // Unpadded input still yields its last one or two bytes from two or three leftover letters.
    if (count >= 2) {
        out = FlushGroup(out, bits, count);
    }
    bytes.resize(static_cast<std::size_t>(out - begin));
    return bytes;
}

std::optional<std::string> Base64DecodeStrict(std::string_view text) {
    std::string letters;
    letters.reserve(text.size());
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            letters.push_back(c);
        }
    }
    // After whitespace is removed, the length must be a multiple of four; for example, six letters
    // give nullopt.
    if (letters.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t pad = 0;
    // Up to two trailing '=' are allowed, and every character before them must be in the alphabet,
    // so "ab=c" fails at its '='. Empty input passes every check and decodes to empty.
    while (pad < 2 && pad < letters.size() && letters[letters.size() - 1 - pad] == kPad) {
        ++pad;
    }
    for (std::size_t i = 0; i + pad < letters.size(); ++i) {
        if (kDecode[static_cast<unsigned char>(letters[i])] >= 64) {
            return std::nullopt;
        }
    }
    return Base64Decode(letters);
}

}  // namespace qfx
