// The room link's state machine and the room nickname.
#include <gtest/gtest.h>

#include "plugin/RoomConnection.h"
#include "util/Base64.h"
#include "util/Hash.h"

namespace qfx {
namespace {

constexpr const char* kRoom = "qfx-ft@conference.localhost";

// Fixture that wires one TRoomConnection to a send callback and to the five event callbacks. The
// send callback records each outgoing stanza in sent_ and reports success only while online_ is
// true. Each event callback appends a tagged string to events_, so a test can check both the wire
// traffic and the order of events.
class RoomTest : public ::testing::Test {
  protected:
    RoomTest()
        : room_(kRoom, "NICK", [this](const std::string& s) {
              sent_.push_back(s);
              // What this returns is the send result that Join sees. RefusedJoinStaysOutOfTheRoom
              // sets online_ to false to make the send fail.
              return online_;
          }) {
        room_.onJoined = [this] { events_.push_back("joined"); };
        room_.onLeft = [this] { events_.push_back("left"); };
        room_.onError = [this](const std::string& m) { events_.push_back("error:" + m); };
        room_.onPresence = [this](const std::string& f) { events_.push_back("presence:" + f); };
        room_.onUnavailable = [this](const std::string& f) {
            events_.push_back("unavailable:" + f);
        };
    }

    // Builds a MUC-user presence from the given JID. The type attribute is left out when type is
    // empty, and inner follows the x child. For example, Presence(r + "/bob", "unavailable") gives
    // <presence from='…/bob' type='unavailable'><x …/></presence>.
    static std::string Presence(const std::string& from, const std::string& type = "",
                                const std::string& inner = "") {
        return "<presence from='" + from + "'" + (type.empty() ? "" : " type='" + type + "'") +
               "><x xmlns='http://jabber.org/protocol/muc#user'/>" + inner + "</presence>";
    }

    // online_ is declared ahead of room_, so it is already constructed when room_'s constructor
    // takes the lambda. The lambda reads it only when it is called.
    bool online_ = true;
    std::vector<std::string> sent_;
    std::vector<std::string> events_;
    TRoomConnection room_;
};

// A second Join while the first is pending sends nothing. Exactly one presence goes out, addressed
// to room/nickname and asking for zero history stanzas.
TEST_F(RoomTest, JoinSendsPresenceWithoutHistoryAndOnlyOnce) {
    EXPECT_TRUE(room_.Join());
    EXPECT_TRUE(room_.Join());
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(
        sent_[0],
        "<presence to=\"qfx-ft@conference.localhost/NICK\"><x "
        "xmlns=\"http://jabber.org/protocol/muc\"><history maxstanzas=\"0\"/></x></presence>");
    EXPECT_EQ(room_.GetState(), TRoomConnection::kJoinRequested);
}

// When the send reports failure, Join returns false and the state stays at kNotInRoom.
TEST_F(RoomTest, RefusedJoinStaysOutOfTheRoom) {
    online_ = false;
    EXPECT_FALSE(room_.Join());
    EXPECT_EQ(room_.GetState(), TRoomConnection::kNotInRoom);
}

// Each case records three things: what HandleStanza returns (fromRoom), the state afterwards, and
// the events fired in order.
TEST_F(RoomTest, PresenceTable) {
    struct Case {
        const char* name;
        std::string stanza;
        bool fromRoom;
        TRoomConnection::State after;
        std::vector<std::string> events;
    };
    // Our own occupant JID in the room: the room JID, a slash, then our nickname.
    const std::string own = std::string(kRoom) + "/NICK";
    // The room part is matched without regard to case, so the mixed-case echo still joins. Our
    // nickname on another room, or on a user JID, is not from the room. An error with no error
    // child is reported as Unknown. A member leaving fires onUnavailable but leaves our state at
    // kJoinRequested.
    const Case cases[] = {
        {"another room",
         Presence("other@conference.localhost/NICK"),
         false,
         TRoomConnection::kJoinRequested,
         {}},
        {"a user JID", Presence("bob@localhost/NICK"), false, TRoomConnection::kJoinRequested, {}},
        {"not xml", "<presence", false, TRoomConnection::kJoinRequested, {}},
        {"another member",
         Presence(std::string(kRoom) + "/bob"),
         true,
         TRoomConnection::kJoinRequested,
         {"presence:" + std::string(kRoom) + "/bob"}},
        {"our echo, room JID in other case",
         Presence("QFX-FT@Conference.localhost/NICK"),
         true,
         TRoomConnection::kInRoom,
         {"joined"}},
        {"error with text",
         Presence(own, "error", "<error>banned</error>"),
         true,
         TRoomConnection::kNotInRoom,
         {"error:banned"}},
        {"error without error child",
         Presence(own, "error"),
         true,
         TRoomConnection::kNotInRoom,
         {"error:Unknown"}},
        {"our unavailable",
         Presence(own, "unavailable"),
         true,
         TRoomConnection::kNotInRoom,
         {"left"}},
        {"member leaves",
         Presence(std::string(kRoom) + "/bob", "unavailable"),
         true,
         TRoomConnection::kJoinRequested,
         {"unavailable:" + std::string(kRoom) + "/bob"}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh room whose send always succeeds, so Join puts it in
        // kJoinRequested before the stanza is handled. No case sees state left by another.
        TRoomConnection room(kRoom, "NICK", [](const std::string&) { return true; });
        std::vector<std::string> events;
        room.onJoined = [&] { events.push_back("joined"); };
        room.onLeft = [&] { events.push_back("left"); };
        room.onError = [&](const std::string& m) { events.push_back("error:" + m); };
        room.onPresence = [&](const std::string& f) { events.push_back("presence:" + f); };
        room.onUnavailable = [&](const std::string& f) { events.push_back("unavailable:" + f); };
        ASSERT_TRUE(room.Join());
        EXPECT_EQ(room.HandleStanza(c.stanza), c.fromRoom) << c.name;
        EXPECT_EQ(room.GetState(), c.after) << c.name;
        EXPECT_EQ(events, c.events) << c.name;
        // events is declared after room and is destroyed first. Clearing onLeft keeps any onLeft
        // call made while room is destroyed from touching it.
        room.onLeft = nullptr;
    }
}

// The error is named by the element inside the error child, "forbidden", rather than by text. Only
// one event fires.
TEST_F(RoomTest, StructuredErrorNamesItsCondition) {
    room_.Join();
    room_.HandleStanza(Presence(std::string(kRoom) + "/NICK", "error",
                                "<error type='auth'><forbidden "
                                "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"));
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0], "error:forbidden");
}

// Before Join, our own presence still counts as from the room, but it changes no state and fires
// nothing. Leave from kNotInRoom sends no stanza yet still fires onLeft.
TEST_F(RoomTest, NothingHappensOutsideTheRoomAndLeaveNotifiesInEveryState) {
    EXPECT_TRUE(room_.HandleStanza(Presence(std::string(kRoom) + "/NICK")));
    EXPECT_EQ(room_.GetState(), TRoomConnection::kNotInRoom);
    EXPECT_TRUE(events_.empty());
    room_.Leave();
    EXPECT_TRUE(sent_.empty()) << "no unavailable presence when not in the room";
    EXPECT_EQ(events_, std::vector<std::string>{"left"});
}

// The name has three parts joined by backslashes. The first is eight upper-case hex digits of a
// CRC-32 XOR: the account's CRC is taken with node and domain lower-cased but the resource case
// kept, and it is XORed with the CRC of a fixed string. The second is the Base64 of the nickname.
// The third is 1 for a true flag.
TEST(RoomNickname, EncodesTheAccountTheNicknameAndTheFlag) {
    std::string nick = "Вася";
    const std::string name = RoomNickname("Alice@LocalHost/Home", nick, true);
    const std::uint32_t expected =
        Crc32("alice@localhost/Home") ^ Crc32("Vokd Ccgoujwi Fbro Xewaegz Sszrldrd 6.4 Dfhamjzavj");
    // Nine bytes hold the eight hex digits plus the terminating null that snprintf writes.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", expected);
    EXPECT_EQ(name, std::string(hex) + "\\" + Base64Encode("Вася") + "\\1");
}

// The nickname is passed by non-const reference. The "NickName" placeholder is rewritten in place
// to the JID's user part "alice", and the empty nickname gives the same name, which ends in \0 for
// a false flag.
TEST(RoomNickname, PlaceholderAndEmptyNicknameBothMeanTheUserPart) {
    std::string empty;
    std::string placeholder = "NickName";
    const std::string a = RoomNickname("alice@localhost/home", empty, false);
    const std::string b = RoomNickname("alice@localhost/home", placeholder, false);
    EXPECT_EQ(a, b);
    EXPECT_EQ(placeholder, "alice");
    EXPECT_NE(a.find("\\" + Base64Encode("alice") + "\\0"), std::string::npos);
}

}  // namespace
}  // namespace qfx
