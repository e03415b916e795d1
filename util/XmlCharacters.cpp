#include "util/XmlCharacters.h"

#include <cstddef>

namespace qfx {
namespace {

// Where the scan is; only content and attribute values read references.
enum class Where { kContent, kTag, kAttribute, kSkipped };

bool IsDigit(char c, bool hex) {
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

std::uint32_t DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint32_t>(c - '0');
    }
    return static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
}

// The reference starting at text[start] ("&#"): "&#" digits ";" or "&#x"
// hex digits ";". Sets `end` past the ';'.
std::optional<XmlParseError> CheckReference(std::string_view text, std::size_t start,
                                            std::size_t& end) {
    std::size_t i = start + 2;
    const bool hex = i < text.size() && text[i] == 'x';
    if (hex) {
        ++i;
    }
    const std::size_t digits = i;
    // Above this any value is out of range; stop growing so nothing overflows.
    constexpr std::uint32_t kCap = 0x110000;
    std::uint32_t value = 0;
    while (i < text.size() && IsDigit(text[i], hex)) {
        value = value * (hex ? 16 : 10) + DigitValue(text[i]);
        if (value > kCap) {
            value = kCap;
        }
        ++i;
    }
    if (i == digits || i == text.size() || text[i] != ';') {
        return XmlParseError{"Malformed character reference", start};
    }
    if (!IsXmlChar(value)) {
        return XmlParseError{"Character reference to a character XML does not allow", start};
    }
    end = i + 1;
    return std::nullopt;
}

// Raw bytes that are not XML characters: C0 controls but tab, LF and CR;
// surrogates (ED A0..BF xx); U+FFFE and U+FFFF (EF BF BE, EF BF BF).
bool IsForbiddenRaw(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    const unsigned c = byte(0);
    if (c < 0x20) {
        return c != '\t' && c != '\n' && c != '\r';
    }
    if (c == 0xED) {
        return byte(1) >= 0xA0 && byte(1) <= 0xBF;
    }
    if (c == 0xEF) {
        return byte(1) == 0xBF && (byte(2) == 0xBE || byte(2) == 0xBF);
    }
    return false;
}

struct Section {
    std::string_view opener, closer;
};
// Text in which XML reads no references.
constexpr Section kSkippedSections[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};

}  // namespace

std::optional<XmlParseError> FindForbiddenXmlCharacter(std::string_view text) {
    Where where = Where::kContent;
    char quote = 0;           // the quote that ends the attribute value
    std::string_view closer;  // what ends the skipped section
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsForbiddenRaw(text, i)) {
            return XmlParseError{"Character XML does not allow", i};
        }
        const std::string_view rest = text.substr(i);
        const char c = text[i];
        switch (where) {
            case Where::kContent:
            case Where::kAttribute:
                if (c == '&' && rest.starts_with("&#")) {
                    std::size_t end = i;
                    if (auto error = CheckReference(text, i, end)) {
                        return error;
                    }
                    i = end;
                    continue;
                }
                if (where == Where::kAttribute) {
                    if (c == quote) {
                        where = Where::kTag;
                    } else if (c == '<') {
                        // Not well-formed; refused here so that no "<!--" in a
                        // value can hide a reference from this scan.
                        return XmlParseError{"'<' in an attribute value", i};
                    }
                } else if (c == '<') {
                    for (const auto& [opener, end] : kSkippedSections) {
                        if (rest.starts_with(opener)) {
                            closer = end;
                            where = Where::kSkipped;
                            i += opener.size();
                            break;
                        }
                    }
                    if (where == Where::kSkipped) {
                        continue;
                    }
                    where = Where::kTag;
                }
                break;
            case Where::kTag:
                if (c == '"' || c == '\'') {
                    quote = c;
                    where = Where::kAttribute;
                } else if (c == '>') {
                    where = Where::kContent;
                }
                break;
            case Where::kSkipped:
                if (rest.starts_with(closer)) {
                    i += closer.size();
                    closer = {};
                    where = Where::kContent;
                    continue;
                }
                break;
        }
        ++i;
    }
    return std::nullopt;
}

}  // namespace qfx
