/*
 * Tests ParseHostOptions, which reads the argument list, an environment lookup and a file reader.
 * The Env struct supplies both lookups from maps, so no real variables or files are touched. The
 * tests cover a full set of options, the defaults with a password from the environment, and a list
 * of refused arguments.
 */
#include "host/HostOptions.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace qfx {
namespace {

struct Env {
    std::map<std::string, std::string> vars;
    std::map<std::string, std::string> files;

    HostOptions Parse(const std::vector<std::string>& args) const {
        return ParseHostOptions(
            args,
            [this](const std::string& name) -> std::optional<std::string> {
                const auto it = vars.find(name);
                // An unset variable yields nullopt, which is how a missing password stays empty.
                return it == vars.end() ? std::nullopt : std::optional(it->second);
            },
            [this](const std::string& path) {
                const auto it = files.find(path);
                if (it == files.end()) {
                    // A missing file throws invalid_argument, the same type as the parser's own
                    // errors, so "--password-file /missing" counts among the refusals.
                    throw std::invalid_argument("cannot read " + path);
                }
                return it->second;
            });
    }
};

TEST(HostOptions, ReadsTheAccountConnectionAndProxy) {
    const Env env{{{"QFX_PROXY_PASSWORD", "pp"}}, {{"/run/pw", "s3cret\nignored\n"}}};
    const HostOptions o =
        env.Parse({"--jid", "alice@example.org/pc", "--password-file", "/run/pw", "--server",
                   "xmpp.example.org", "--ip", "10.0.0.5", "--port", "5299", "--direct-tls",
                   "--proxy", "socks5:proxy.lan:1080", "--proxy-user", "me", "--headless",
                   "--reconnect-max", "2", "--no-save"});
    EXPECT_EQ(o.jid, "alice@example.org/pc");
    // Only the password file's first line is used, without its newline.
    EXPECT_EQ(o.password, "s3cret");
    EXPECT_EQ(o.serverHost, "xmpp.example.org");
    EXPECT_EQ(o.serverIp, "10.0.0.5");
    EXPECT_EQ(o.EffectivePort(), 5299);
    EXPECT_TRUE(o.directTls);
    EXPECT_EQ(o.proxy.type, vask::kHostProxySocks5);
    EXPECT_EQ(o.proxy.server, "proxy.lan");
    EXPECT_EQ(o.proxy.port, 1080);
    EXPECT_EQ(o.proxy.userName, "me");
    // The proxy password comes from QFX_PROXY_PASSWORD, since the command line takes no proxy
    // password.
    EXPECT_EQ(o.proxy.password, "pp");
    EXPECT_TRUE(o.headless);
    // Automation is expected on although no option asked for it; --headless is the option given
    // here.
    EXPECT_TRUE(o.automation);
    EXPECT_EQ(o.reconnectMaxSeconds, 2);
    EXPECT_FALSE(o.save);
}

TEST(HostOptions, DefaultsAndThePasswordFromTheEnvironment) {
    const Env env{{{"QFX_PASSWORD", "from-env"}}, {}};
    const HostOptions o = env.Parse({"--jid", "a@b/c"});
    EXPECT_EQ(o.password, "from-env");
    // The port defaults to 5222, or to 5223 when --direct-tls is given without --port.
    EXPECT_EQ(o.EffectivePort(), 5222);
    EXPECT_EQ(o.proxy.type, vask::kHostProxyNone);
    EXPECT_TRUE(o.save);
    EXPECT_FALSE(Env{}.Parse({"--jid", "a@b/c"}).password.has_value());
    EXPECT_EQ(Env{}.Parse({"--direct-tls"}).EffectivePort(), 5223);
}

TEST(HostOptions, RefusesBadOptionsWithAMessage) {
    const Env env;
    const std::vector<std::vector<std::string>> bad = {
        {"--password", "secret"},  // would be visible in ps
        {"--password=secret"},
        {"--port", "0"},
        {"--port", "70000"},
        {"--port", "52x"},
        {"--jid"},
        {"--jid", "no-at-sign"},
        {"--proxy", "socks5:host"},
        {"--proxy", "gopher:h:1"},
        {"--reconnect-max", "0"},
        {"--password-file", "/missing"},
        {"--frobnicate"},
    };
    for (const auto& args : bad) {
        // Printing args[0] names the case that failed to throw.
        EXPECT_THROW(env.Parse(args), std::invalid_argument) << args[0];
    }
}

}  // namespace
}  // namespace qfx
