// The host's own account store: one subkey per account under
// "\Software\Orrery software\VASK\Accounts" of the per-user Registry. Our
// host writes it; the plug-in reads the account's password and server from
// it at start and in the settings dialog.
//
// Values of an account: "user/name" and "user/password" (the UTF-8 text
// scrambled with the running 16-bit key below, then Base64), "user/resource",
// "server/host", "server/byip", "server/ip", "server/usessl" (booleans as
// "0"/"1") and "server/port" (decimal text).
//
// The reader matches an entry by "user/resource" and "server/host" against
// the JID's resource and server, then by the user name, all ignoring case:
// an entry whose serverHost differs from the JID's server is never found, so
// a different connect address belongs in serverIp.
//
// Stateless functions; any thread (the Registry serialises itself).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/Registry.h"

namespace qfx {

// Where the host keeps its accounts, and the value names of one account.
namespace host_account {

inline constexpr std::string_view kAccountsPath = "\\Software\\Orrery software\\VASK\\Accounts";

inline constexpr std::string_view kUserName = "user/name";          // Base64, scrambled
inline constexpr std::string_view kUserPassword = "user/password";  // Base64, scrambled
inline constexpr std::string_view kUserResource = "user/resource";
inline constexpr std::string_view kServerHost = "server/host";
inline constexpr std::string_view kServerByIp = "server/byip";  // boolean
inline constexpr std::string_view kServerIp = "server/ip";
inline constexpr std::string_view kServerUseSsl = "server/usessl";  // boolean
inline constexpr std::string_view kServerPort = "server/port";      // decimal text
inline constexpr std::string_view kServerPortDefault = "5222";
inline constexpr int kDefaultPort = 5222;

}  // namespace host_account

// The host's scrambling constants.
inline constexpr std::uint16_t kHostUserNameKey = 0x4B1D;
inline constexpr std::uint16_t kHostPasswordKey = 0x7A35;
inline constexpr std::uint16_t kHostScrambleMultiplier = 52845;
inline constexpr std::uint16_t kHostScrambleIncrement = 22719;

struct HostAccountEntry {      // one account as the host saves it
    std::string jid{};         // user@server/resource
    std::string serverHost{};  // host name to connect to (default: the JID's server)
    std::string serverIp{};    // non-empty: connect by this IP
    int port = 5222;
    bool useSsl = false;     // direct TLS
    std::string password{};  // clear text; the writer scrambles it
};

struct HostAccountInfo {
    std::string password{}, serverHost{}, serverIp{};
    int serverPort = 5222;
};

// Adds the account, or replaces the entry with the same JID (ignoring
// case), in one transaction. The subkey is named after the JID ("\" and "%"
// written as "%5C" and "%25"), so two hosts adding different accounts at
// once cannot pick the same subkey.
void WriteHostAccount(Registry& registry, const HostAccountEntry& entry);

// The first entry, in enumeration order, that matches the JID and has a
// password; none when the accounts key is missing or nothing matches.
std::optional<HostAccountInfo> ReadHostAccount(Registry& registry, std::string_view accountJid);

// Each byte: out = in XOR (key >> 8); then key := (key + scrambled byte) *
// multiplier + increment, modulo 65536.
std::string HostScramble(std::string_view clear, std::uint16_t startKey);
std::string HostUnscramble(std::string_view scrambled, std::uint16_t startKey);

}  // namespace qfx
