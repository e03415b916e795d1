// TRoomConnection keeps the account present in the common multi-user chat
// room under a nickname that tells who the user is, and reports joining,
// leaving and errors to its owner (the plug-in object), which retries later.
//
// States: 0 not in the room, 1 join requested, 2 in the room.
//
// Threads: the user-interface thread only (stanzas arrive there).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qfx {

// Sends a stanza text on the account's stream; false while offline.
using SendFn = std::function<bool(const std::string&)>;

inline constexpr std::string_view kMucNamespace = "http://jabber.org/protocol/muc";
inline constexpr std::string_view kMucUserNamespace = "http://jabber.org/protocol/muc#user";

// The text whose CRC-32 is the room key.
inline constexpr std::string_view kRoomKeyText =
    "Vokd Ccgoujwi Fbro Xewaegz Sszrldrd 6.4 Dfhamjzavj";
std::uint32_t RoomKey();

// The room nickname: 8 hex digits of CRC-32(bare-lowered account JID) XOR the
// room key, "\", Base64 of the nickname, "\", "1" or "0" for
// HideFromNotRoster. An empty nickname or "NickName" stands for the account's
// user part and is replaced by it in *nickName.
std::string RoomNickname(std::string_view accountJid, std::string& nickName,
                         bool hideFromNotRoster);

class TRoomConnection {
  public:
    enum State : std::uint8_t { kNotInRoom = 0, kJoinRequested = 1, kInRoom = 2 };

    TRoomConnection(std::string roomJid, std::string nickname, SendFn send);
    ~TRoomConnection();
    TRoomConnection(const TRoomConnection&) = delete;
    TRoomConnection& operator=(const TRoomConnection&) = delete;

    std::function<void()> onJoined;
    std::function<void()> onLeft;
    std::function<void(const std::string& message)> onError;
    std::function<void(const std::string& from)> onPresence;
    std::function<void(const std::string& from)> onUnavailable;

    // Sends the join presence in state 0 (true at once in other states);
    // false when the send was refused (offline): the state stays 0.
    bool Join();
    void Leave();
    // True when the presence came from the room.
    bool HandleStanza(std::string_view stanza);

    State GetState() const { return state_; }
    const std::string& RoomJid() const { return roomJid_; }
    const std::string& Nickname() const { return nickname_; }

  private:
    std::string roomJid_;
    std::string nickname_;
    SendFn send_;
    State state_ = kNotInRoom;
};

}  // namespace qfx
