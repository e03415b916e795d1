/*
 * Converts between 32-bit numbers and hexadecimal text: parsing with std::from_chars in base 16,
 * and formatting by filling an eight-digit buffer from its right end, which IntToHexText then
 * strips of leading zeros.
 */
#include "util/HexText.h"

#include <charconv>
#include <system_error>

namespace qfx {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::size_t kMaxDigits = 8;

}  // namespace

std::uint32_t HexToInt(std::string_view text) {
    if (text.empty() || text.size() > kMaxDigits) {
        return 0;
    }
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 16);
    // Requiring ptr == end rejects trailing characters, so "1G" and "0x1" both give 0, as does a
    // sign, which from_chars does not accept for unsigned values.
    return ec == std::errc() && ptr == end ? value : 0;
}

std::string IntToHexText(std::uint32_t value) {
    std::string text = IntToHex8(value);
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : text.substr(first);
}

std::string IntToHex8(std::uint32_t value) {
    std::string text(kMaxDigits, '0');
    // Each step writes the low nibble and shifts right by four; e.g. 0x2A gives "0000002A".
    for (std::size_t i = kMaxDigits; i-- > 0; value >>= 4) {
        text[i] = kHexDigits[value & 0xF];
    }
    return text;
}

}  // namespace qfx
