/*
 * Escapes UTF-8 for element content or double-quoted attribute values in one pass. A 256-entry
 * table marks the bytes that need a look, and the other bytes are copied in runs. A marked byte
 * becomes an entity or character reference, passes as part of a valid UTF-8 sequence, or becomes
 * U+FFFD. Both modes share AppendEscaped and differ only in the table.
 */
#include "util/XmlEscape.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace qfx {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence starting at text[i] (a byte >=
// 0x80), or 0 when it is malformed (encoded surrogates included).
std::size_t SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
    const auto cont = [&](std::size_t k) {
        return i + k < text.size() && (byte(k) & 0xC0) == 0x80;
    };
    const std::uint8_t lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) {
        return cont(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!cont(1) || !cont(2)) {
            return 0;
        }
        const std::uint8_t second = byte(1);
        if (lead == 0xE0 && second < 0xA0) {
            return 0;  // overlong
        }
        if (lead == 0xED && second > 0x9F) {
            return 0;  // surrogate
        }
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) {
            return 0;
        }
        const std::uint8_t second = byte(1);
        if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
            return 0;  // overlong or above U+10FFFF
        }
        return 4;
    }
    return 0;
}

// Bytes that need a look: markup, controls, and every non-ASCII byte (to
// check its sequence). Text and attribute values differ in ", tab and LF.
struct SpecialBytes {
    std::array<bool, 256> text{};
    std::array<bool, 256> attribute{};
    constexpr SpecialBytes() {
        // Built at compile time. CR is below 0x20, so it is marked in both tables, while tab and
        // LF are marked only for attributes.
        for (int c = 0; c < 256; ++c) {
            const bool common = c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '>';
            text[c] = common && c != '\t' && c != '\n';
            attribute[c] = common || c == '"';
        }
    }
};
constexpr SpecialBytes kSpecial;

void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
    const std::array<bool, 256>& special = attribute ? kSpecial.attribute : kSpecial.text;
    std::size_t plain = 0;  // start of the run not yet copied
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && !special[static_cast<unsigned char>(text[i])]) {
            ++i;
        }
        if (i == text.size()) {
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        std::string_view replacement = kReplacement;
        std::size_t length = 1;
        // EF BF BE and EF BF BF are well-formed three-byte sequences, so they are checked apart
        // from SequenceLength.
        if (c >= 0x80) {
            length = SequenceLength(text, i);
            // U+FFFE and U+FFFF are well-formed but not XML characters.
            const bool nonCharacter = length == 3 && c == 0xEF && text[i + 1] == '\xBF' &&
                                      (text[i + 2] == '\xBE' || text[i + 2] == '\xBF');
            if (length != 0 && !nonCharacter) {
                i += length;
                continue;
            }
            // A malformed sequence replaces one byte and resumes at the next, so "\xC3(" gives
            // U+FFFD then "(". A noncharacter replaces all three bytes with one U+FFFD.
            length = std::max<std::size_t>(length, 1);
        } else {
            // In text mode '"', tab and LF never reach here, since that table does not mark them.
            // Any other control keeps kReplacement.
            switch (c) {
                case '&':
                    replacement = "&amp;";
                    break;
                case '<':
                    replacement = "&lt;";
                    break;
                case '>':
                    replacement = "&gt;";
                    break;
                case '"':
                    replacement = "&quot;";
                    break;
                case '\r':
                    replacement = "&#13;";
                    break;
                case '\n':
                    replacement = "&#10;";
                    break;
                case '\t':
                    replacement = "&#9;";
                    break;
                default:
                    break;  // a control character XML 1.0 does not allow
            }
        }
        // Flushes the pending run before the replacement, then restarts the run after it.
        out.append(text.substr(plain, i - plain));
        out.append(replacement);
        i += length;
        plain = i;
    }
    out.append(text.substr(plain));
}

}  // namespace

void AppendXmlText(std::string& out, std::string_view text) {
    AppendEscaped(out, text, false);
}

void AppendXmlAttributeValue(std::string& out, std::string_view value) {
    AppendEscaped(out, value, true);
}

std::string EscapeXmlText(std::string_view text) {
    std::string out;
    // Output is never shorter than the input, since each replacement is at least as long as the
    // bytes it replaces.
    out.reserve(text.size());
    AppendXmlText(out, text);
    return out;
}

std::string EscapeXmlAttributeValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    AppendXmlAttributeValue(out, value);
    return out;
}

}  // namespace qfx
