// Helpers for the settings store tests: a temporary folder (TempFolder.h) and
// a scoped environment variable.
#pragma once

#include <optional>
#include <string>

#include "TempFolder.h"

namespace qfx::testing {

// Sets (or with nullopt unsets) a variable; restores the old value on exit.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace qfx::testing
