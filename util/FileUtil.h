// Small file queries. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qfx {

// Size in bytes of the regular file at `path` (UTF-8); 0 if it cannot be
// opened for reading or is not a regular file.
std::int64_t FileSize(const std::string& path);

// $HOME when it is set and not empty, else the home folder of the password
// database; none when neither gives one.
std::optional<std::string> HomeFolder();

}  // namespace qfx
