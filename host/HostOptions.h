// The host's command line. Passwords never come from it (any user can read
// a command line): they come from --password-file or $QFX_PASSWORD, the
// proxy password from $QFX_PROXY_PASSWORD.
//
//   --jid JID               account, user@server/resource
//   --password-file FILE    first line of FILE is the password
//   --server HOST           host name to connect to (default: the JID's server)
//   --ip ADDRESS            connect to this address instead of the host name
//   --port N                port (default 5222; 5223 with --direct-tls)
//   --direct-tls            TLS from the first byte instead of STARTTLS
//   --trust-tls             accept any server certificate
//   --proxy TYPE:HOST:PORT  the proxy plug-ins are told about (https, socks4,
//   --proxy-user NAME        socks4a, socks5)
//   --plugin PATH           plug-in library (default: the one built beside the host)
//   --no-plugin             run without a plug-in
//   --automation            JSON commands on stdin, events on stdout (on the
//                           Qt platform $QT_QPA_PLATFORM names, else offscreen)
//   --headless              the same, always without a display
//   --reconnect-max SECONDS longest wait between reconnect attempts (default 30)
//   --no-save               do not write the account to the store
//   --verbose               connection diagnostics on stderr
//
// A plain value; ParseHostOptions is a pure function of its inputs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/ProxySettings.h"

namespace qfx {

struct HostOptions {
    std::string jid;
    std::optional<std::string> password;
    std::string serverHost;
    std::string serverIp;
    int port = 0;  // 0: the default for the TLS choice
    bool directTls = false;
    bool trustTls = false;
    ProxySettings proxy;
    std::string pluginPath;  // empty: the default
    bool noPlugin = false;
    bool automation = false;
    bool headless = false;  // implies automation
    int reconnectMaxSeconds = 30;
    bool save = true;
    bool verbose = false;
    bool help = false;

    // The port to connect to and to save.
    int EffectivePort() const;
};

// args without the program name. getenv answers environment lookups and
// readFile the password file (both injectable for tests). Throws
// std::invalid_argument with a message for people.
HostOptions ParseHostOptions(
    const std::vector<std::string>& args,
    const std::function<std::optional<std::string>(const std::string&)>& getenv,
    const std::function<std::string(const std::string&)>& readFile);

// The text --help prints.
std::string HostUsage();

}  // namespace qfx
