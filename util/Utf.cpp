/*
 * Converts between UTF-8 and UTF-16. The UTF-8 to UTF-16 direction goes through QString, while
 * UTF-16 to UTF-8 joins surrogate pairs by hand and encodes each code point in one to four bytes.
 */
#include "util/Utf.h"

#include <QString>

namespace qfx {

namespace {
constexpr char32_t kReplacementCharacter = 0xFFFD;
}  // namespace

std::u16string ToUtf16(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU16String();
}

// By hand rather than through QString: Qt writes "?" for a lone surrogate.
std::string ToUtf8(std::u16string_view utf16) {
    std::string out;
    // Utf8Length counts 3 per surrogate half, so 6 per pair, which only over-reserves for the 4
    // bytes written.
    out.reserve(Utf8Length(utf16));
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A high surrogate pairs only with a directly following low one, so a lone low half or
            // a trailing high half becomes U+FFFD.
            const bool paired = cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
                                utf16[i + 1] <= 0xDFFF;
            if (paired) {
                // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and ++i
                // consumes the low half.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
            } else {
                cp = kReplacementCharacter;
            }
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::size_t Utf8Length(std::u16string_view utf16) {
    std::size_t n = 0;
    for (const char16_t unit : utf16) {
        n += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    }
    return n;
}

}  // namespace qfx
