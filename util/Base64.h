// Base64 with the RFC 4648 alphabet. Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qfx {

// No line breaks; the output is 4 * ceil(n / 3) characters, padded with "=".
std::string Base64Encode(std::string_view bytes);

// Lenient: characters other than the 64 letters and "=" are skipped; letters
// are taken in groups of four; "=" ends the current group early. The output
// holds only the bytes actually decoded (a trailing group of two or three
// letters still gives one or two bytes; a lone letter gives none).
std::string Base64Decode(std::string_view text);

// Strict, for text from a peer: white space (space, tab, CR, LF) is skipped;
// anything else must be whole groups of four letters, "=" only as the
// padding of the last group. Otherwise nothing (std::nullopt).
std::optional<std::string> Base64DecodeStrict(std::string_view text);

}  // namespace qfx
