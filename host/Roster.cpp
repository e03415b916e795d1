/*
 * Keeps a vector of contacts matched case-insensitively by bare JID. Apply routes presence to
 * ApplyPresence and roster iqs to ApplyRosterQuery. Roster items set inRoster, name and
 * subscription. Presence adds or drops named resources, kept sorted best first, and creates
 * presence-only contacts that vanish with their last resource. ClearPresence empties every
 * resource list and drops contacts outside the roster.
 */
#include "host/Roster.h"

#include <algorithm>
#include <cstdlib>

#include "host/StanzaPattern.h"
#include "util/Jid.h"

namespace qfx {

namespace {

constexpr std::string_view kRosterNamespace = "jabber:iq:roster";
constexpr std::string_view kMucUserNamespace = "http://jabber.org/protocol/muc#user";

std::string BareKey(std::string_view jid) {
    const auto slash = jid.find('/');
    return LowerCase(jid.substr(0, slash));
}

// A lower rank sorts first among equal priorities: chat, then plain online, away, xa, and any
// other value, dnd included, last.
int ShowRank(const std::string& show) {
    if (show == "chat") {
        return 0;
    }
    if (show.empty()) {
        return 1;
    }
    if (show == "away") {
        return 2;
    }
    if (show == "xa") {
        return 3;
    }
    return 4;  // dnd
}

// The contact whose bare JID, lower-cased, is key.
template <typename Contacts>
auto FindKey(Contacts& contacts, const std::string& key) {
    return std::ranges::find(contacts, key,
                             [](const Roster::Contact& c) { return LowerCase(c.bareJid); });
}

}  // namespace

// Matches case-insensitively but stores a new contact with the spelling it was given, outside the
// roster and offline. The reference points into contacts_ and is invalidated by the next change to
// it.
Roster::Contact& Roster::Ensure(const std::string& bareJid) {
    if (const auto it = FindKey(contacts_, LowerCase(bareJid)); it != contacts_.end()) {
        return *it;
    }
    contacts_.push_back(Contact{bareJid, {}, {}, false, {}});
    return contacts_.back();
}

const Roster::Contact* Roster::Find(std::string_view jid) const {
    const auto it = FindKey(contacts_, BareKey(jid));
    return it == contacts_.end() ? nullptr : &*it;
}

std::string Roster::BestJid(std::string_view jid) const {
    const Contact* c = Find(jid);
    if (c == nullptr) {
        return {};
    }
    // resources is kept sorted, so front() is the best: with priorities 5 and 10 the resource with
    // 10 is chosen.
    return c->resources.empty() ? c->bareJid : c->FullJid(c->resources.front());
}

void Roster::SortResources(Contact& contact) {
    // Higher priority comes first, and ties go to the better show; stable_sort keeps arrival order
    // among full ties. Example: (5, away), (5, chat), (10, dnd) sorts to dnd, chat, away.
    std::stable_sort(contact.resources.begin(), contact.resources.end(),
                     [](const Resource& a, const Resource& b) {
                         if (a.priority != b.priority) {
                             return a.priority > b.priority;
                         }
                         return ShowRank(a.show) < ShowRank(b.show);
                     });
}

bool Roster::ApplyRosterQuery(const pugi::xml_node& query, bool replace) {
    // A full roster first marks every contact as outside it; the items that follow mark their own
    // contacts back in.
    if (replace) {
        for (Contact& c : contacts_) {
            c.inRoster = false;
        }
    }
    for (const pugi::xml_node& item : query.children("item")) {
        const std::string jid = item.attribute("jid").value();
        if (jid.empty()) {
            continue;
        }
        const std::string subscription = item.attribute("subscription").value();
        // A removal drops the contact outright, online resources included.
        if (subscription == "remove") {
            const std::string key = LowerCase(jid);
            std::erase_if(contacts_, [&](const Contact& c) { return LowerCase(c.bareJid) == key; });
            continue;
        }
        Contact& c = Ensure(jid);
        c.inRoster = true;
        c.name = item.attribute("name").value();
        c.subscription = subscription;
    }
    // A full roster forgets contacts it no longer has unless they are online.
    if (replace) {
        std::erase_if(contacts_,
                      [](const Contact& c) { return !c.inRoster && c.resources.empty(); });
    }
    // Reports a change for every roster query, even one that altered nothing.
    return true;
}

bool Roster::ApplyPresence(const pugi::xml_node& presence, std::string_view ownJid) {
    const std::string from = presence.attribute("from").value();
    const auto slash = from.find('/');
    // Only a full JID carries a resource to track; a bare from is ignored.
    if (from.empty() || slash == std::string::npos) {
        return false;
    }
    const std::string key = BareKey(from);
    if (key == BareKey(ownJid)) {
        return false;
    }
    if (ChildInNamespace(presence, "x", kMucUserNamespace)) {
        return false;
    }
    const std::string type = presence.attribute("type").value();
    const std::string resource = from.substr(slash + 1);
    if (!type.empty() && type != "unavailable") {
        return false;  // subscription traffic and errors
    }
    if (type == "unavailable") {
        const auto c = FindKey(contacts_, key);
        if (c == contacts_.end()) {
            return false;
        }
        const auto before = c->resources.size();
        std::erase_if(c->resources, [&](const Resource& r) { return r.name == resource; });
        // A presence-only contact disappears with its last resource.
        if (!c->inRoster && c->resources.empty()) {
            contacts_.erase(c);
            return true;
        }
        // False when no resource had that name; names are compared with case.
        return c->resources.size() != before;
    }
    Contact& c = Ensure(from.substr(0, slash));
    // A missing or non-numeric priority comes out as 0 from atoi.
    Resource r{resource, std::atoi(presence.child_value("priority")), presence.child_value("show")};
    const auto it = std::find_if(c.resources.begin(), c.resources.end(),
                                 [&](const Resource& x) { return x.name == resource; });
    // A resource seen again is replaced in place rather than duplicated.
    if (it != c.resources.end()) {
        *it = r;
    } else {
        c.resources.push_back(r);
    }
    SortResources(c);
    return true;
}

bool Roster::Apply(const pugi::xml_node& stanza, std::string_view ownJid) {
    const std::string_view name = stanza.name();
    if (name == "presence") {
        return ApplyPresence(stanza, ownJid);
    }
    if (name != "iq") {
        return false;
    }
    const pugi::xml_node query = ChildInNamespace(stanza, "query", kRosterNamespace);
    if (!query) {
        return false;
    }
    const std::string_view type = stanza.attribute("type").value();
    const std::string from = stanza.attribute("from").value();
    // Pushes come from the account itself (or carry no from); others are forged.
    if (!from.empty() && BareKey(from) != BareKey(ownJid)) {
        return false;
    }
    // A result carries the whole roster and replaces it; a set is a push that changes only the
    // items it names.
    if (type == "result") {
        return ApplyRosterQuery(query, true);
    }
    if (type == "set") {
        return ApplyRosterQuery(query, false);
    }
    return false;
}

void Roster::ClearPresence() {
    for (Contact& c : contacts_) {
        c.resources.clear();
    }
    // Runs after the resources are cleared, so only roster contacts remain.
    std::erase_if(contacts_, [](const Contact& c) { return !c.inRoster; });
}

}  // namespace qfx
