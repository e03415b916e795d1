/*
 * Sets or unsets an environment variable for a scope: the constructor saves any previous value in
 * old_, and the destructor restores it or unsets the variable.
 */
#include "plugin/store_fixture.h"

#include <cstdlib>

namespace qfx::testing {

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        old_ = old;
    }
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace qfx::testing
