// Turns the file name a peer offers into a name that is safe to create in the
// download folder: directory parts (either separator) are dropped, and a name
// that is absolute, climbs with "..", or is empty is refused, so that a
// received file never lands outside the folder.
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qfx {

// The bare file name to use, or nullopt when the offered name is refused.
std::optional<std::string> ConfineOfferedName(std::string_view offered);

// folder + "/" + the confined name, or nullopt when the name is refused.
std::optional<std::string> PathInFolder(std::string_view folder, std::string_view offered);

}  // namespace qfx
