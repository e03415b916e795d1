// Small file queries. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qfx {

// Size in bytes of the regular file at `path` (UTF-8); 0 if it cannot be
// opened for reading or is not a regular file.
std::int64_t FileSize(const std::string& path);

// Creates the folder at `path` and any missing parents with mode 0700, for
// files other users must not read. An existing folder that belongs to this
// user loses any group and other permission, unless it has the sticky bit
// (a folder shared by design, such as /tmp). False, with errno set, when the
// folder cannot be made or `path` is not a folder.
bool MakePrivateFolder(const std::string& path);

// $HOME when it is set and not empty, else the home folder of the password
// database; none when neither gives one.
std::optional<std::string> HomeFolder();

}  // namespace qfx
