/*
 * Builds the room nickname and keeps TRoomConnection's join state (0, 1, 2). Join sends a presence
 * addressed to room/nickname and moves to 1. HandleStanza parses each incoming presence, drops
 * those not from the room, then advances the state or reports through the on* callbacks. Leave
 * sends the unavailable presence and resets to 0. The destructor leaves only when the state is not
 * 0.
 */
#include "plugin/RoomConnection.h"

#include "util/Base64.h"
#include "util/DebugLog.h"
#include "util/Hash.h"
#include "util/HexText.h"
#include "util/Jid.h"
#include "util/Xml.h"

namespace qfx {

namespace {
constexpr std::string_view kClass = "TRoomConnection";
constexpr std::string_view kJoinTemplate =
    "<presence to=\"\"><x xmlns=\"http://jabber.org/protocol/muc\"><history "
    "maxstanzas=\"0\"/></x></presence>";
constexpr std::string_view kLeaveTemplate = "<presence to=\"\" type=\"unavailable\"/>";
constexpr std::string_view kDefaultNickName = "NickName";
}  // namespace

// The function-local static computes the CRC once, on the first call.
std::uint32_t RoomKey() {
    static const std::uint32_t key = Crc32(kRoomKeyText);
    return key;
}

// The result has the form "<8 hex digits>\<Base64 of nickName>\<0 or 1>". Because nickName is
// taken by reference, the caller's string keeps the substituted user part.
std::string RoomNickname(std::string_view accountJid, std::string& nickName,
                         bool hideFromNotRoster) {
    if (nickName.empty() || nickName == kDefaultNickName) {
        nickName = JidNode(accountJid);
    }
    const std::uint32_t id = Crc32(JidBareLowered(accountJid)) ^ RoomKey();
    return IntToHex8(id) + "\\" + Base64Encode(nickName) + "\\" + (hideFromNotRoster ? "1" : "0");
}

TRoomConnection::TRoomConnection(std::string roomJid, std::string nickname, SendFn send)
    : roomJid_(std::move(roomJid)), nickname_(std::move(nickname)), send_(std::move(send)) {}

TRoomConnection::~TRoomConnection() {
    if (state_ != kNotInRoom) {
        Leave();
    }
}

// The state moves to 1 only after the send is accepted. A refused send leaves 0, so the owner can
// call Join again later.
bool TRoomConnection::Join() {
    if (state_ != kNotInRoom) {
        return true;
    }
    XmlDocument doc = LoadXmlTemplate(kJoinTemplate);
    doc.Root().SetAttribute("to", roomJid_ + "/" + nickname_);
    // A missing send function counts as offline, the same as a refused send.
    if (!send_ || !send_(doc.Root().Serialize())) {
        return false;
    }
    Log(kClass, "Join room " + roomJid_);
    state_ = kJoinRequested;
    return true;
}

// The send result is ignored. The state is reset and onLeft fires on every call, even when already
// in state 0.
void TRoomConnection::Leave() {
    if (state_ != kNotInRoom) {
        Log(kClass, "Leave room " + roomJid_);
        XmlDocument doc = LoadXmlTemplate(kLeaveTemplate);
        doc.Root().SetAttribute("to", roomJid_);
        if (send_) {
            send_(doc.Root().Serialize());
        }
    }
    state_ = kNotInRoom;
    if (onLeft) {
        onLeft();
    }
}

bool TRoomConnection::HandleStanza(std::string_view stanza) {
    XmlParseResult parsed = ParseXml(stanza);
    auto* doc = std::get_if<XmlDocument>(&parsed);
    if (doc == nullptr) {
        return false;
    }
    const XmlElement presence = doc->Root();
    if (presence.LocalName() != "presence") {
        return false;
    }
    const std::string from = presence.Attribute("from");
    // The lowered bare JID of the sender is compared with roomJid_ ignoring case. Any resource, or
    // none, matches.
    if (!EqualsIgnoreCase(JidBare(JidBareLowered(from)), roomJid_)) {
        return false;
    }
    // A room presence in state 0 is still claimed (true) but changes nothing.
    if (state_ == kNotInRoom) {
        return true;
    }
    const std::string resource = JidResource(from);
    const std::string type = presence.Attribute("type");
    // Our own available presence completes the join only in state 1. In state 2 it falls through
    // to the onPresence branch below.
    if (type.empty() && resource == nickname_ && state_ == kJoinRequested) {
        state_ = kInRoom;
        if (onJoined) {
            onJoined();
        }
    } else if (type == "error" && state_ == kJoinRequested) {
        state_ = kNotInRoom;
        const XmlElement error = presence.FirstChild("error");
        // The message is the error's text when it holds only text. Otherwise it is the first child
        // element's local name, plus ": " and the text child's text when one exists. It stays
        // "Unknown" when there is no error child or no child element.
        std::string message = "Unknown";
        if (error) {
            if (error.HoldsOnlyText()) {
                message = error.Text();
            } else {
                // A structured error: name its condition rather than nothing.
                const XmlElement condition = error.FirstChildElement();
                message = condition ? condition.LocalName() : "Unknown";
                const XmlElement text = error.FirstChild("text");
                if (text) {
                    message += ": " + text.Text();
                }
            }
        }
        if (onError) {
            onError(message);
        }
    } else if (type == "unavailable" && resource == nickname_) {
        // onLeft fires only when leaving state 1 or 2, so a repeated unavailable does not report
        // twice.
        const bool wasIn = state_ != kNotInRoom;
        state_ = kNotInRoom;
        if (wasIn && onLeft) {
            onLeft();
        }
    } else if (type.empty() && !resource.empty()) {
        if (onPresence) {
            onPresence(from);
        }
    } else if (type == "unavailable") {
        if (onUnavailable) {
            onUnavailable(from);
        }
    }
    return true;
}

}  // namespace qfx
