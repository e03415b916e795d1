/*
 * Builds one contact's context-menu choices from the plug-in's menu items, keeping an item only if
 * it has the contact flag and, for a contact outside the roster, also the not-in-roster flag.
 */
#include "host/ContactMenu.h"

#include "plugin/vaski.h"

namespace qfx {

std::vector<ContactMenuChoice> ContactMenu(const std::vector<HostObject::MenuEntry>& items,
                                           const Roster::Contact& contact) {
    std::vector<ContactMenuChoice> out;
    for (const HostObject::MenuEntry& item : items) {
        if ((item.mask & vask::kMenuContact) == 0) {
            continue;
        }
        if (!contact.inRoster && (item.mask & vask::kMenuNotInRoster) == 0) {
            continue;
        }
        ContactMenuChoice choice{item.id, item.caption, {}, true};
        // Per-resource items list every resource's full JID and are disabled while that list is
        // empty; other items get one JID: the bare JID while offline, else the first resource's
        // full JID.
        if ((item.mask & vask::kMenuPerResource) != 0) {
            for (const Roster::Resource& r : contact.resources) {
                choice.jids.push_back(contact.FullJid(r));
            }
            choice.enabled = !choice.jids.empty();
        } else if (contact.resources.empty()) {
            choice.jids.push_back(contact.bareJid);
        } else {
            choice.jids.push_back(contact.FullJid(contact.resources.front()));
        }
        out.push_back(std::move(choice));
    }
    return out;
}

}  // namespace qfx
