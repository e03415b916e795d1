// Wire names the plug-in frame uses: stream-method namespaces and the stanza
// patterns it registers with the host.
#pragma once

#include <string_view>

namespace qfx::protocol {

// Holds the stream-method namespaces as narrow views and the handler patterns as UTF-16 arrays,
// the form in which the plug-in registers them with the host.
inline constexpr std::string_view kNsBytestreams = "http://jabber.org/protocol/bytestreams";
inline constexpr std::string_view kNsIbb = "http://jabber.org/protocol/ibb";
inline constexpr std::string_view kNsMultiStreamFt = "kvn:bs:ft";
inline constexpr std::string_view kNsEngine = "kvn:bs";

// kPatternIq and kPatternPresence carry no child condition. Each of the other patterns adds a
// child x or data element with a fixed xmlns.
inline constexpr char16_t kPatternEngine[] = u"/iq[]/x[@xmlns=\"kvn:bs\"]";
inline constexpr char16_t kPatternMultiStream[] = u"/iq[]/x[@xmlns=\"kvn:bs:ft\"]";
inline constexpr char16_t kPatternIbbData[] =
    u"/message[]/data[@xmlns=\"http://jabber.org/protocol/ibb\"]";
inline constexpr char16_t kPatternIq[] = u"/iq[]";
inline constexpr char16_t kPatternPresence[] = u"/presence[]";
inline constexpr char16_t kPatternRoom[] =
    u"/presence[]/x[@xmlns=\"http://jabber.org/protocol/muc\"]";
inline constexpr char16_t kPatternRoomUser[] =
    u"/presence[]/x[@xmlns=\"http://jabber.org/protocol/muc#user\"]";

}  // namespace qfx::protocol
