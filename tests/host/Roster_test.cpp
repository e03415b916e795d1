/*
 * Exercises the roster model and the contact-menu builder through stanzas parsed with pugixml.
 * RosterTest passes each XML string to Roster::Apply together with the account's own full JID.
 * LoadRoster seeds two roster items so that later presences and pushes act on known contacts. The
 * tests check resource tracking, the choice of best resource, which presences and pushes are taken
 * in or refused, and how item masks decide which menu entries a contact gets and which JIDs each
 * entry carries.
 */
#include "host/Roster.h"

#include <gtest/gtest.h>

#include "host/ContactMenu.h"

namespace qfx {
namespace {

constexpr const char* kOwn = "alice@localhost/pc";

class RosterTest : public testing::Test {
  protected:
    // Parses one stanza and passes its root element on. The result is what Apply reports; in these
    // tests it is true when the stanza changed the roster.
    bool Apply(const char* xml) {
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(xml));
        return roster.Apply(doc.document_element(), kOwn);
    }
    void LoadRoster() {
        Apply(R"(<iq type="result" id="qfxhost-roster"><query xmlns="jabber:iq:roster">
                   <item jid="bob@localhost" name="Bob" subscription="both"/>
                   <item jid="carol@localhost" subscription="to"/></query></iq>)");
    }
    Roster roster;
};

TEST_F(RosterTest, ResourcesComeAndGoWithPresenceAndTheBestIsChosen) {
    LoadRoster();
    ASSERT_EQ(roster.Contacts().size(), 2u);
    EXPECT_EQ(roster.BestJid("bob@localhost"), "bob@localhost");  // offline: the bare JID
    Apply(
        R"(<presence from="bob@localhost/laptop"><priority>1</priority><show>away</show></presence>)");
    // The mixed-case JID lands in bob's entry, as the later count of three resources shows.
    Apply(R"(<presence from="Bob@LocalHost/desk"><priority>1</priority></presence>)");
    Apply(
        R"(<presence from="bob@localhost/phone"><priority>0</priority><show>chat</show></presence>)");
    const Roster::Contact* bob = roster.Find("BOB@localhost");
    ASSERT_NE(bob, nullptr);
    ASSERT_EQ(bob->resources.size(), 3u);
    // Priority first, then availability.
    EXPECT_EQ(roster.BestJid("bob@localhost/any"), "bob@localhost/desk");
    Apply(R"(<presence from="bob@localhost/desk" type="unavailable"/>)");
    // With desk gone, laptop's priority 1 still beats phone's 0 even though laptop is away.
    EXPECT_EQ(roster.BestJid("bob@localhost"), "bob@localhost/laptop");
    // ClearPresence drops every resource but keeps the roster items and their names.
    roster.ClearPresence();
    EXPECT_TRUE(roster.Find("bob@localhost")->resources.empty());
    EXPECT_EQ(roster.Find("bob@localhost")->name, "Bob");
}

TEST_F(RosterTest, StrangersAppearWhileOnlineOnlyAndRoomsOrOwnPresenceNever) {
    LoadRoster();
    // A presence from someone outside the roster adds a temporary entry marked as not in the
    // roster. That contact's unavailable presence removes the entry entirely.
    EXPECT_TRUE(Apply(R"(<presence from="dave@localhost/x"/>)"));
    ASSERT_NE(roster.Find("dave@localhost"), nullptr);
    EXPECT_FALSE(roster.Find("dave@localhost")->inRoster);
    Apply(R"(<presence from="dave@localhost/x" type="unavailable"/>)");
    EXPECT_EQ(roster.Find("dave@localhost"), nullptr);

    // None of these is applied, and none adds a contact: presence from another resource of the own
    // bare JID, presence from a room occupant, or presence of type subscribe.
    EXPECT_FALSE(Apply(R"(<presence from="alice@localhost/other"/>)"));
    EXPECT_FALSE(Apply(R"(<presence from="room@conference.localhost/nick">
        <x xmlns="http://jabber.org/protocol/muc#user"><item role="participant"/></x></presence>)"));
    EXPECT_FALSE(Apply(R"(<presence from="bob@localhost/x" type="subscribe"/>)"));
    EXPECT_EQ(roster.Contacts().size(), 2u);
}

TEST_F(RosterTest, PushesChangeTheRosterButForgedOnesDoNot) {
    LoadRoster();
    // A roster push is accepted only from the own bare JID, so one from another sender leaves bob
    // in place.
    EXPECT_FALSE(Apply(R"(<iq type="set" from="mallory@evil/x"><query xmlns="jabber:iq:roster">
        <item jid="bob@localhost" subscription="remove"/></query></iq>)"));
    EXPECT_NE(roster.Find("bob@localhost"), nullptr);
    // One push can remove an item and add another, and the added item is marked as in the roster.
    EXPECT_TRUE(Apply(R"(<iq type="set" from="alice@localhost"><query xmlns="jabber:iq:roster">
        <item jid="bob@localhost" subscription="remove"/><item jid="erin@localhost" name="Erin"/></query></iq>)"));
    EXPECT_EQ(roster.Find("bob@localhost"), nullptr);
    ASSERT_NE(roster.Find("erin@localhost"), nullptr);
    EXPECT_TRUE(roster.Find("erin@localhost")->inRoster);
}

TEST(ContactMenu, MasksDecideWhereItemsAppearAndWhichJidTheyCarry) {
    const std::vector<HostObject::MenuEntry> items = {
        {1, 0x61, "multi"}, {2, 0xE1, "in-band"}, {3, 0x01, "plain"}, {4, 0x80, "hidden"}};
    Roster::Contact twoResources{
        "bob@localhost", "", "both", true, {{"desk", 1, ""}, {"phone", 0, ""}}};
    Roster::Contact offline{"carol@localhost", "", "both", true, {}};
    Roster::Contact stranger{"dave@localhost", "", "", false, {{"x", 0, ""}}};

    // Bob keeps the three items whose mask includes 0x01. The first item lists every resource,
    // while the plain item carries only the best one, desk, with priority 1.
    const auto bob = ContactMenu(items, twoResources);
    ASSERT_EQ(bob.size(), 3u);  // 0x80 alone lacks 0x01: never shown
    EXPECT_EQ(bob[0].jids, (std::vector<std::string>{"bob@localhost/desk", "bob@localhost/phone"}));
    EXPECT_EQ(bob[2].caption, "plain");
    EXPECT_EQ(bob[2].jids, std::vector<std::string>{"bob@localhost/desk"});

    // With no resources the per-resource item is kept but disabled, and the plain item falls back
    // to the bare JID.
    const auto carol = ContactMenu(items, offline);
    ASSERT_EQ(carol.size(), 3u);
    EXPECT_FALSE(carol[0].enabled);  // per resource, none online
    EXPECT_TRUE(carol[2].enabled);
    EXPECT_EQ(carol[2].jids, std::vector<std::string>{"carol@localhost"});

    // A contact outside the roster with one resource gets that resource's full JID.
    const auto dave = ContactMenu(items, stranger);
    ASSERT_EQ(dave.size(), 1u);  // only the 0x80 item with 0x01
    EXPECT_EQ(dave[0].caption, "in-band");
    EXPECT_EQ(dave[0].jids, std::vector<std::string>{"dave@localhost/x"});
}

}  // namespace
}  // namespace qfx
