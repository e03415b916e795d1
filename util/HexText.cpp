#include "util/HexText.h"

namespace qfx {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::size_t kMaxDigits = 8;

int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

}  // namespace

std::uint32_t HexToInt(std::string_view text) {
    if (text.empty() || text.size() > kMaxDigits) {
        return 0;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        const int digit = DigitValue(c);
        if (digit < 0) {
            return 0;
        }
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

std::string IntToHexText(std::uint32_t value) {
    std::string text = IntToHex8(value);
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : text.substr(first);
}

std::string IntToHex8(std::uint32_t value) {
    std::string text(kMaxDigits, '0');
    for (std::size_t i = kMaxDigits; i-- > 0; value >>= 4) {
        text[i] = kHexDigits[value & 0xF];
    }
    return text;
}

}  // namespace qfx
