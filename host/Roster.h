// The contacts the host shows: roster items (from the roster result and
// pushes) and the online resources of each (from presence), plus contacts
// seen only through presence, marked as not in the roster. Presence of
// conference-room occupants is left out. JIDs are compared bare and
// lower-cased.
//
// A plain model; the user-interface thread owns it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace qfx {

class Roster {
  public:
    struct Resource {
        std::string name;
        int priority = 0;
        std::string show;  // "", "chat", "away", "xa", "dnd"
    };
    struct Contact {
        std::string bareJid;
        std::string name;
        std::string subscription;
        bool inRoster = false;
        std::vector<Resource> resources;  // online ones, best first
        std::string FullJid(const Resource& r) const { return bareJid + "/" + r.name; }
    };

    // Takes what the stanza says about contacts; true if anything changed.
    // ownJid: the account's JID (its own presence is not a contact).
    bool Apply(const pugi::xml_node& stanza, std::string_view ownJid);
    // Offline: every resource is gone; contacts outside the roster too.
    void ClearPresence();

    const std::vector<Contact>& Contacts() const { return contacts_; }
    const Contact* Find(std::string_view jid) const;  // bare or full JID
    // The full JID of the contact's best online resource; the bare JID when
    // none is online; empty for an unknown contact.
    std::string BestJid(std::string_view jid) const;

  private:
    Contact& Ensure(const std::string& bareJid);
    bool ApplyRosterQuery(const pugi::xml_node& query, bool replace);
    bool ApplyPresence(const pugi::xml_node& presence, std::string_view ownJid);
    static void SortResources(Contact& contact);

    std::vector<Contact> contacts_;
};

}  // namespace qfx
