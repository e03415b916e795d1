// The characters XML 1.0 allows, checked in text from outside before the
// parser sees it.
//
// pugixml checks neither raw characters nor the value of a character
// reference: "&#0;" would end a value early, "&#1;" or "&#xD800;" would put a
// character into the tree that no XML peer may receive. XmlDocument::Load
// refuses such input like any other malformed text.
//
// Pure function; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/XmlError.h"

namespace qfx {

// XML 1.0's Char: tab, LF, CR, U+0020..U+D7FF, U+E000..U+FFFD,
// U+10000..U+10FFFF.
constexpr bool IsXmlChar(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The first place where `text` (UTF-8) holds a raw control character, an
// encoded surrogate, U+FFFE or U+FFFF, a malformed character reference or
// one to a character outside Char; none when there is no such place.
// References are looked for only where XML reads them (element content and
// attribute values), not in comments, CDATA sections or processing
// instructions.
std::optional<XmlParseError> FindForbiddenXmlCharacter(std::string_view text);

}  // namespace qfx
