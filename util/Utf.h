// Conversions between the internal UTF-8 text and the UTF-16 text of the host
// boundary, and the UTF-8 byte count of UTF-16 text. Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qfx {

// Invalid UTF-8 sequences become U+FFFD.
std::u16string ToUtf16(std::string_view utf8);

// Unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view utf16);

// UTF-8 bytes the text takes, counted per UTF-16 unit: 1 below 128, 2 below
// 2048, 3 otherwise (so each half of a surrogate pair counts 3).
std::size_t Utf8Length(std::u16string_view utf16);

}  // namespace qfx
