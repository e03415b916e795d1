/*
 * Builds the presence book from incoming presence. Available presence adds a contact and an online
 * resource. Unavailable presence drops one resource, or every resource when it comes from a bare
 * JID. Lookups use the lower-cased bare JID.
 */
#include "plugin/PresenceBook.h"

#include "util/Jid.h"

namespace qfx {

namespace {

std::string BareKey(std::string_view jid) {
    // Keeps everything before the first slash and lower-cases it: "A@X/r" gives "a@x".
    return LowerCase(jid.substr(0, jid.find('/')));
}

bool HasResource(std::string_view jid) {
    return jid.find('/') != std::string_view::npos;
}

}  // namespace

TPresenceBook::Change TPresenceBook::Apply(std::string_view from, std::string_view type) {
    if (from.empty()) {
        return Change::None;
    }
    const std::string bare = BareKey(from);
    const std::string resource = JidResource(from);
    if (type.empty()) {
        contacts_.insert(bare);
        // insert's second is false for a resource that is already online, so a repeated available
        // presence reports None.
        return online_[bare].insert(resource).second ? Change::CameOnline : Change::None;
    }
    if (type != "unavailable") {
        return Change::None;
    }
    const auto it = online_.find(bare);
    if (it == online_.end()) {
        // Gone before we saw it come: still news for a transfer with it.
        return Change::WentOffline;
    }
    if (HasResource(from)) {
        it->second.erase(resource);
    } else {
        it->second.clear();
    }
    // An emptied entry is erased, so IsOnline's lookup fails for a JID with no resources left.
    if (it->second.empty()) {
        online_.erase(it);
    }
    return Change::WentOffline;
}

bool TPresenceBook::IsContact(std::string_view jid) const {
    return contacts_.contains(BareKey(jid));
}

bool TPresenceBook::IsOnline(std::string_view jid) const {
    const auto it = online_.find(BareKey(jid));
    if (it == online_.end()) {
        return false;
    }
    return !HasResource(jid) || it->second.contains(JidResource(jid));
}

}  // namespace qfx
