/*
 * Turns the host's argument list into a HostOptions value and supplies the usage text.
 * ParseHostOptions walks the arguments once, and each option that takes a value pulls it through a
 * lambda that advances the shared loop index. It then fills the passwords from the injected
 * readFile and getenv, and finally checks the JID's shape. Ports go through ParsePort and proxy
 * types through ParseProxyType. Every rejection throws std::invalid_argument with a message, so
 * the caller gets either a complete value or one error.
 */
#include "host/HostOptions.h"

#include <charconv>
#include <map>
#include <stdexcept>

#include "plugin/vaski.h"

namespace qfx {

namespace {

constexpr int kDefaultPort = 5222;
constexpr int kDefaultDirectTlsPort = 5223;

// Accepts only a whole decimal string in 1..65535. "80x" stops from_chars early and fails the end
// check, "0" and "70000" fail the range check, and an empty string fails with an error code.
int ParsePort(const std::string& text, const std::string& option) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 1 || value > 65535) {
        throw std::invalid_argument(option + ": not a port number: " + text);
    }
    return value;
}

std::int32_t ParseProxyType(const std::string& name) {
    static const std::map<std::string, std::int32_t> kTypes = {
        {"none", vask::kHostProxyNone},     {"https", vask::kHostProxyHttps},
        {"socks4", vask::kHostProxySocks4}, {"socks4a", vask::kHostProxySocks4a},
        {"socks5", vask::kHostProxySocks5},
    };
    const auto it = kTypes.find(name);
    if (it == kTypes.end()) {
        throw std::invalid_argument("--proxy: unknown type " + name);
    }
    return it->second;
}

// Cuts at the first CR or LF, so a file holding "pw\r\n" yields "pw"; text without a line break is
// returned whole.
std::string FirstLine(const std::string& text) {
    const auto end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

// A port of 0 means none was given and resolves to 5223 with directTls, else 5222. Any explicit
// port wins whatever the TLS choice.
int HostOptions::EffectivePort() const {
    if (port != 0) {
        return port;
    }
    return directTls ? kDefaultDirectTlsPort : kDefaultPort;
}

std::string HostUsage() {
    return "usage: qfxhost [--jid JID] [--password-file FILE] [--server HOST] [--ip ADDRESS]\n"
           "               [--port N] [--direct-tls] [--trust-tls] [--proxy TYPE:HOST:PORT]\n"
           "               [--proxy-user NAME] [--plugin PATH | --no-plugin]\n"
           "               [--headless | --automation] [--reconnect-max SECONDS] [--no-save]\n"
           "               [--verbose]\n"
           "The password comes from --password-file or $QFX_PASSWORD (never the command line),\n"
           "the proxy password from $QFX_PROXY_PASSWORD.\n";
}

HostOptions ParseHostOptions(
    const std::vector<std::string>& args,
    const std::function<std::optional<std::string>(const std::string&)>& getenv,
    const std::function<std::string(const std::string&)>& readFile) {
    HostOptions o;
    std::optional<std::string> passwordFile;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Consumes the next argument by advancing the loop's own index, so the loop skips it. An
        // option given last with no value throws "<option> needs a value".
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                throw std::invalid_argument(a + " needs a value");
            }
            return args[++i];
        };
        if (a == "--jid") {
            o.jid = value();
        } else if (a == "--password" || a.rfind("--password=", 0) == 0) {
            throw std::invalid_argument(
                "a password on the command line is visible to every user: use --password-file "
                "FILE or $QFX_PASSWORD");
        } else if (a == "--password-file") {
            passwordFile = value();
        } else if (a == "--server") {
            o.serverHost = value();
        } else if (a == "--ip") {
            o.serverIp = value();
        } else if (a == "--port") {
            o.port = ParsePort(value(), a);
        } else if (a == "--direct-tls") {
            o.directTls = true;
        } else if (a == "--trust-tls") {
            o.trustTls = true;
        } else if (a == "--proxy") {
            const std::string& spec = value();
            // The first and last colons split TYPE:HOST:PORT, so any colons inside HOST stay in
            // it. "socks5:gw:1080" gives type socks5, server "gw" and port 1080, while
            // "socks5:1080" has only one colon and throws.
            const auto first = spec.find(':');
            const auto last = spec.rfind(':');
            if (first == std::string::npos || first == last) {
                throw std::invalid_argument("--proxy: expected TYPE:HOST:PORT, got " + spec);
            }
            o.proxy.type = ParseProxyType(spec.substr(0, first));
            o.proxy.server = spec.substr(first + 1, last - first - 1);
            o.proxy.port = ParsePort(spec.substr(last + 1), a);
        } else if (a == "--proxy-user") {
            o.proxy.userName = value();
        } else if (a == "--plugin") {
            o.pluginPath = value();
        } else if (a == "--no-plugin") {
            o.noPlugin = true;
        } else if (a == "--headless") {
            o.headless = true;
            o.automation = true;
        } else if (a == "--automation") {
            o.automation = true;
        } else if (a == "--reconnect-max") {
            const std::string& v = value();
            int seconds = 0;
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
            if (ec != std::errc{} || end != v.data() + v.size() || seconds < 1) {
                throw std::invalid_argument("--reconnect-max: not a number of seconds: " + v);
            }
            o.reconnectMaxSeconds = seconds;
        } else if (a == "--no-save") {
            o.save = false;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else {
            throw std::invalid_argument("unknown option " + a);
        }
    }
    // A password file takes precedence over $QFX_PASSWORD. With neither, password stays
    // std::nullopt.
    if (passwordFile) {
        o.password = FirstLine(readFile(*passwordFile));
    } else if (auto env = getenv("QFX_PASSWORD")) {
        o.password = *env;
    }
    if (auto env = getenv("QFX_PROXY_PASSWORD")) {
        o.proxy.password = *env;
    }
    // Only a non-empty JID is checked, and only for an '@', so leaving out --jid is allowed here.
    if (!o.jid.empty() && o.jid.find('@') == std::string::npos) {
        throw std::invalid_argument("--jid: expected user@server/resource, got " + o.jid);
    }
    return o;
}

}  // namespace qfx
