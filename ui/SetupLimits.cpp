#include "ui/SetupLimits.h"

#include <algorithm>

namespace qfx {

namespace {

std::int64_t Clamp(std::int64_t value) {
    return std::clamp(value, SetupLimits::kSpeedMin, SetupLimits::kSpeedMax);
}

// Step of the rules: the target follows the sum when "Auto" is on, or when
// the sum is below the target.
void Follow(bool always, std::int64_t sum, std::int64_t& target) {
    if (always || sum < target) {
        target = Clamp(sum);
    }
}

}  // namespace

void SetupLimits::Apply() {
    if (maxConnections == 0) {
        useDirectConnect = true;
        useDirectConnectEnabled = false;
    } else {
        useDirectConnectEnabled = true;
    }
    const bool a = autoSummary;
    const std::int64_t n = maxConnections;
    const auto d = [this](std::int64_t value) { return useDirectConnect ? value : 0; };

    Follow(a, perConIn + perConOut, perCon);
    Follow(a, directIn + directOut, direct);
    Follow(a, perConIn * n + d(directIn), maxSpeedIn);
    Follow(a, perConOut * n + d(directOut), maxSpeedOut);
    Follow(a, perCon * n + d(direct), maxSpeed);
    Follow(false, maxSpeedIn + maxSpeedOut + d(direct), maxSpeed);
}

}  // namespace qfx
