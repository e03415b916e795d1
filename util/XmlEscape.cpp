#include "util/XmlEscape.h"

#include <algorithm>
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

void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
    std::size_t plain = 0;  // start of the run not yet copied
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::string_view replacement;
        std::size_t length = 1;
        if (c >= 0x80) {
            length = SequenceLength(text, i);
            // U+FFFE and U+FFFF are well-formed but not XML characters.
            const bool nonCharacter = length == 3 && c == 0xEF && text[i + 1] == '\xBF' &&
                                      (text[i + 2] == '\xBE' || text[i + 2] == '\xBF');
            if (length != 0 && !nonCharacter) {
                i += length;
                continue;
            }
            length = std::max<std::size_t>(length, 1);
            replacement = kReplacement;
        } else {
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
                    if (!attribute) {
                        ++i;
                        continue;
                    }
                    replacement = "&quot;";
                    break;
                case '\r':
                    replacement = "&#13;";
                    break;
                case '\n':
                case '\t':
                    if (!attribute) {
                        ++i;
                        continue;
                    }
                    replacement = c == '\n' ? "&#10;" : "&#9;";
                    break;
                default:
                    if (c >= 0x20) {
                        ++i;
                        continue;
                    }
                    replacement = kReplacement;
            }
        }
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
