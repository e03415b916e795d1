// Values shared by the transfer sessions of every kind: kinds, directions,
// status codes, change flags and priorities. Their numbers are stored and
// shown, so they never change.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/Clock.h"

namespace qfx {

enum class SessionKind : int { MultiStream = 0, InBand = 1, Socks5 = 2 };

// Direction: 0 this side sends, 1 this side receives (stored SessionType).
enum class Direction : int { Send = 0, Receive = 1 };

enum SessionStatus : std::uint8_t {
    kInitialise = 0,
    kRequest = 1,
    kProgress = 2,
    kFinishing = 3,
    kFinished = 4,
    kWait = 5,
    kSuspend = 6,
    kSuspended = 7,
    kCanceling = 8,
    kCanceled = 9,
};

inline constexpr std::string_view kStatusNames[] = {
    "Initialise", "Request", "Progress",  "Finishing", "Finished",
    "Wait",       "Suspend", "Suspended", "Canceling", "Canceled"};

inline std::string_view StatusName(int status) {
    return status >= 0 && status <= 9 ? kStatusNames[status] : std::string_view("Unknown");
}

// Change flags a session sets for its window; the window clears them.
enum ChangeFlag : std::uint8_t {
    kChangePeer = 1,
    kChangeFile = 2,
    kChangeLimits = 4,
    kChangeProgress = 8,
    kChangeStatus = 16,
};

// A paced session's bid for the next block (the in-band scheduler chooses
// among them, si/SendChoice.h).
struct SendCandidate {
    std::uint64_t slotSum = 0;  // stanza bytes sent in the last 10 s
    int priority = 1;
};

// What a paced session answers the scheduler: a candidate when it may send
// now; when it has a block ready but a meter holds it back, the time that
// meter allows it again (the scheduler sleeps until the earliest such time).
struct BlockBid {
    std::optional<SendCandidate> candidate;
    std::optional<DateTime> heldUntil;
};

// A session's three limits (bytes per second, 0 unlimited).
struct SessionLimits {
    std::uint32_t total = 0;
    std::uint32_t in = 0;
    std::uint32_t out = 0;
};

enum Priority : int { kPriorityLow = 0, kPriorityMidle = 1, kPriorityHigh = 2 };
inline constexpr std::string_view kPriorityNames[] = {"Low", "Midle", "High"};

}  // namespace qfx
