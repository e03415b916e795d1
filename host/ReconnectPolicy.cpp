/*
 * Hands out reconnect delays that double from at most 1000 ms up to a ceiling clamped to at least
 * 1 ms.
 */
#include "host/ReconnectPolicy.h"

#include <algorithm>

namespace qfx {

ReconnectPolicy::ReconnectPolicy(int maxDelayMs)
    : first_(std::min(kFirstDelayMs, std::max(maxDelayMs, 1))),
      max_(std::max(maxDelayMs, 1)),
      next_(first_) {}

int ReconnectPolicy::NextDelayMs() {
    const int delay = next_;
    // Past half the ceiling it jumps straight to the ceiling, so next_ * 2 is then never computed.
    next_ = std::min(max_, next_ > max_ / 2 ? max_ : next_ * 2);
    return delay;
}

}  // namespace qfx
