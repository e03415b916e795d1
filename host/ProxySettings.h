// The host's own connection proxy as plug-ins read it through the proxy
// getters. A plain value; type is one of vask::kHostProxy*.
#pragma once

#include <cstdint>
#include <string>

#include "plugin/vaski.h"

namespace qfx {

struct ProxySettings {
    std::int32_t type = vask::kHostProxyNone;
    std::string server;
    int port = 0;
    std::string userName;
    std::string password;
};

}  // namespace qfx
