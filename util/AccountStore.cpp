/*
 * Reads and writes the host's per-account Registry values, storing the user name and password
 * scrambled with a running 16-bit key and then Base64-encoded. WriteHostAccount builds all eight
 * values and writes them in one call under a subkey derived from the JID. ReadHostAccount walks
 * the subkeys, filters each one by its plain resource and host, then decodes and compares the user
 * name. It returns the first entry that also has a non-empty password. Scrambling and unscrambling
 * advance the key on the scrambled byte in both directions, so with the same start key each one
 * undoes the other.
 */
#include "util/AccountStore.h"

#include <vector>

#include "util/Base64.h"
#include "util/Jid.h"
#include "util/Text.h"

namespace qfx {

namespace {

namespace names = host_account;

constexpr std::string_view kTrueText = "1";
constexpr std::string_view kFalseText = "0";

// In 32 bits, (65535 + 255) * 52845 + 22719 is about 3.48e9, which is under 2^32, so nothing wraps
// before the mask keeps the low 16 bits.
std::uint16_t NextKey(std::uint16_t key, unsigned char scrambled) {
    const std::uint32_t next =
        (static_cast<std::uint32_t>(key) + scrambled) * kHostScrambleMultiplier +
        kHostScrambleIncrement;
    return static_cast<std::uint16_t>(next & 0xFFFF);
}

std::string ReadText(Registry& registry, const std::string& key, std::string_view name) {
    const auto value = registry.ReadValue(key, name);
    // A missing value or a non-text value reads as empty, which the callers treat as absent.
    return value && value->kind == Registry::ValueKind::Text ? value->data : std::string();
}

// Booleans of the host's store: any non-zero number is true.
bool ReadFlag(Registry& registry, const std::string& key, std::string_view name) {
    // Missing or unparsable text counts as false.
    return ParseNumber<int>(ReadText(registry, key, name)).value_or(0) != 0;
}

// A missing value decodes to an empty string, and Base64Decode skips stray characters instead of
// failing.
std::string Decode(const std::string& stored, std::uint16_t startKey) {
    return HostUnscramble(Base64Decode(stored), startKey);
}

// Escaping '%' as well keeps the mapping reversible: "a%5C" becomes "a%255C" and cannot collide
// with "a\", which becomes "a%5C". No backslash may reach the key path, where '\' separates the
// parts.
std::string SubkeyName(std::string_view jid) {
    std::string name;
    for (const char c : jid) {
        if (c == '%') {
            name += "%25";
        } else if (c == '\\') {
            name += "%5C";
        } else {
            name += c;
        }
    }
    return name;
}

}  // namespace

std::string HostScramble(std::string_view clear, std::uint16_t startKey) {
    std::string out(clear.size(), '\0');
    std::uint16_t key = startKey;
    for (std::size_t i = 0; i < clear.size(); ++i) {
        const auto scrambled =
            static_cast<unsigned char>(static_cast<unsigned char>(clear[i]) ^ (key >> 8));
        out[i] = static_cast<char>(scrambled);
        // The key advances on the scrambled output byte, which is the same byte the unscrambler
        // reads, so both sides stay in step.
        key = NextKey(key, scrambled);
    }
    return out;
}

std::string HostUnscramble(std::string_view scrambled, std::uint16_t startKey) {
    std::string out(scrambled.size(), '\0');
    std::uint16_t key = startKey;
    for (std::size_t i = 0; i < scrambled.size(); ++i) {
        const auto byte = static_cast<unsigned char>(scrambled[i]);
        out[i] = static_cast<char>(byte ^ (key >> 8));
        // The key advances on the input byte here, not on out[i], mirroring HostScramble.
        key = NextKey(key, byte);
    }
    return out;
}

void WriteHostAccount(Registry& registry, const HostAccountEntry& entry) {
    // An empty serverHost is stored as the JID's domain, so the reader's host match against the
    // JID's server still succeeds.
    const std::string host = entry.serverHost.empty() ? JidDomain(entry.jid) : entry.serverHost;
    const auto text = [](std::string_view name, std::string data) {
        return Registry::NamedValue{std::string(name),
                                    Registry::Value{Registry::ValueKind::Text, std::move(data)}};
    };
    const std::vector<Registry::NamedValue> values = {
        text(names::kUserName, Base64Encode(HostScramble(JidNode(entry.jid), kHostUserNameKey))),
        text(names::kUserPassword, Base64Encode(HostScramble(entry.password, kHostPasswordKey))),
        text(names::kUserResource, JidResource(entry.jid)),
        text(names::kServerHost, host),
        text(names::kServerByIp, std::string(entry.serverIp.empty() ? kFalseText : kTrueText)),
        text(names::kServerIp, entry.serverIp),
        text(names::kServerUseSsl, std::string(entry.useSsl ? kTrueText : kFalseText)),
        text(names::kServerPort, std::to_string(entry.port)),
    };
    // All values go out in a single WriteValues call, under the escaped JID as the subkey.
    registry.WriteValues(std::string(names::kAccountsPath) + "\\" + SubkeyName(entry.jid), values);
}

std::optional<HostAccountInfo> ReadHostAccount(Registry& registry, std::string_view accountJid) {
    const std::string accounts(names::kAccountsPath);
    if (!registry.KeyExists(accounts)) {
        return std::nullopt;
    }
    const std::string user = JidNode(accountJid);
    const std::string server = JidDomain(accountJid);
    const std::string resource = JidResource(accountJid);
    for (const std::string& subkey : registry.ListKeys(accounts)) {
        const std::string key = accounts + "\\" + subkey;
        const std::string storedResource = ReadText(registry, key, names::kUserResource);
        const std::string storedHost = ReadText(registry, key, names::kServerHost);
        // These plain-text values are checked first, so entries for other servers or resources are
        // never decoded.
        if (!EqualsIgnoreCase(storedResource, resource) || !EqualsIgnoreCase(storedHost, server)) {
            continue;
        }
        const std::string name =
            Decode(ReadText(registry, key, names::kUserName), kHostUserNameKey);
        std::string password =
            Decode(ReadText(registry, key, names::kUserPassword), kHostPasswordKey);
        // A matching entry without a password is skipped and the search goes on to later subkeys.
        if (password.empty() || !EqualsIgnoreCase(name, user)) {
            continue;
        }
        HostAccountInfo info;
        info.password = std::move(password);
        info.serverHost = storedHost.empty() ? server : storedHost;
        if (ReadFlag(registry, key, names::kServerByIp)) {
            info.serverIp = ReadText(registry, key, names::kServerIp);
        }
        if (!ReadFlag(registry, key, names::kServerUseSsl)) {
            const auto port = registry.ReadValue(key, names::kServerPort);
            // A missing or non-text port uses the default text; text that does not parse as an int
            // falls back to kDefaultPort.
            const std::string portText = port && port->kind == Registry::ValueKind::Text
                                             ? port->data
                                             : std::string(names::kServerPortDefault);
            info.serverPort = ParseNumber<int>(portText).value_or(names::kDefaultPort);
        } else {
            info.serverPort = names::kDefaultPort;
        }
        return info;
    }
    return std::nullopt;
}

}  // namespace qfx
