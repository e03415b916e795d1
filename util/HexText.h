// Hexadecimal text of 32-bit numbers: session ids, engine handles, resource
// numbers. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qfx {

// 1 to 8 hexadecimal digits, either case, most significant first. Empty text,
// more than 8 characters or any other character gives 0.
std::uint32_t HexToInt(std::string_view text);

// Shortest upper-case form without padding ("0" for 0).
std::string IntToHexText(std::uint32_t value);

// Exactly 8 upper-case digits with leading zeros (session ids, the room key).
std::string IntToHex8(std::uint32_t value);

}  // namespace qfx
