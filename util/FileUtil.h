// Small file queries. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace qfx {

// Size in bytes of the regular file at `path` (UTF-8); 0 if it cannot be
// opened for reading or is not a regular file.
std::int64_t FileSize(const std::string& path);

}  // namespace qfx
