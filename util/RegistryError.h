// The error a Registry raises when its database cannot be opened, read or
// written (I/O error, a lock held by another process past the busy timeout,
// a corrupt file). Carries SQLite's message; caught at the boundaries like
// every other operation error.
#pragma once

#include <stdexcept>
#include <string>

namespace qfx {

class RegistryError : public std::runtime_error {
  public:
    explicit RegistryError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace qfx
