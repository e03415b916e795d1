// Which plug-in menu items a contact's context menu offers, and for which
// JIDs, by the items' masks:
//   0x01  the item is in the context menu of roster contacts;
//   0x80  also in the menu of contacts outside the roster;
//   0x60  (either bit) one entry per online resource: a submenu of full JIDs
//         when the contact has several, disabled while it has none;
//   without 0x60 the item targets the best online resource (the bare JID
//   while the contact is offline).
// Pure function of its inputs; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/HostObject.h"
#include "host/Roster.h"

namespace qfx {

struct ContactMenuChoice {
    std::int32_t itemId;
    std::string caption;
    std::vector<std::string> jids;  // one: a plain entry; several: a submenu
    bool enabled;
};

std::vector<ContactMenuChoice> ContactMenu(const std::vector<HostObject::MenuEntry>& items,
                                           const Roster::Contact& contact);

}  // namespace qfx
