// The error the settings store raises, carrying the store's own texts
// ("Cant open key %s", "Settings lock faild", ...). Raised inside
// operations; caught at the boundary that started the work.
#pragma once

#include <stdexcept>
#include <string>

namespace qfx {

class SettingsError : public std::runtime_error {
  public:
    explicit SettingsError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace qfx
