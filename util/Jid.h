// Splitting JIDs (node@domain/resource) and the case-insensitive forms used to
// compare them. Text is UTF-8; splitting is at the first "@" and the first
// "/", without validation. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qfx {

// Text before the first "@"; the whole text if there is none.
std::string JidNode(std::string_view jid);

// Text between the first "@" and the next "/" (or the end); empty without "@".
std::string JidDomain(std::string_view jid);

// Text after the first "/"; empty if there is none.
std::string JidResource(std::string_view jid);

// Text before the first "/" (the whole text if none), only if it has at least
// 3 characters (UTF-16 units); otherwise empty.
std::string JidBare(std::string_view jid);

// The whole JID with everything before the first "/" lower-cased; the
// resource keeps its case. The form used to compare JIDs.
std::string JidBareLowered(std::string_view jid);

// HexToInt of the resource.
std::uint32_t JidResourceNumber(std::string_view jid);

// Unicode lower case ("ВАСЯ" gives "вася").
std::string LowerCase(std::string_view text);

// Unicode case-insensitive equality.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace qfx
