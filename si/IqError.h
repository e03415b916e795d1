// The error answers the manager gives to requests it refuses itself: offers
// it cannot take (malformed, a profile or methods it does not know, refused
// by the user, too many pending) and in-band stream requests for a stream it
// does not have. Each answer goes to the request's sender with the request's
// id, so the peer's request is not left hanging.
//
// Pure: takes the parsed request, returns the text. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/XmlElement.h"

namespace qfx {

enum class IqRefusal {
    BadRequest,      // 400 modify bad-request: a malformed offer
    BadProfile,      // 400 modify bad-request + si bad-profile
    NoValidStreams,  // 400 cancel bad-request + si no-valid-streams
    Declined,        // 403 cancel forbidden "Offer Declined": the user said no
    Busy,            // 500 wait resource-constraint: too many offers pending
    NoSuchStream,    // 404 cancel item-not-found: no in-band stream by that sid
};

// The iq error answering request for that reason.
std::string IqErrorReply(XmlElement request, IqRefusal refusal);

}  // namespace qfx
