/*
 * Converts the SOCKS5 speed limits between the stored bytes and the shown unit, and clamps every
 * shown value to 0..1048576. The step field doubles as the unit flag, so each switch acts only
 * when coming from the other unit, and a repeated pick changes nothing.
 */
#include "ui/Socks5SpeedUnits.h"

#include <algorithm>

namespace qfx {

namespace {

std::int64_t Clamp(std::int64_t value) {
    return std::clamp(value, Socks5SpeedUnits::kMin, Socks5SpeedUnits::kMax);
}

}  // namespace

Socks5SpeedUnits Socks5SpeedUnits::FromStored(std::int64_t inBytes, std::int64_t outBytes,
                                              bool inBytesUnit) {
    Socks5SpeedUnits units;
    if (inBytesUnit) {
        units.in = Clamp(inBytes);
        units.out = Clamp(outBytes);
        units.step = kBytesStep;
    } else {
        // Example: 5000 stored bytes show as 4 (5000 / 1024 rounds down), and StoredIn later gives
        // back 4096.
        units.in = Clamp(inBytes / kUnit);
        units.out = Clamp(outBytes / kUnit);
        units.step = kKBytesStep;
    }
    return units;
}

void Socks5SpeedUnits::SwitchToBytes() {
    if (step != kKBytesStep) {
        return;
    }
    in = Clamp(in * kUnit);
    out = Clamp(out * kUnit);
    step = kBytesStep;
}

void Socks5SpeedUnits::SwitchToKBytes() {
    if (step != kBytesStep) {
        return;
    }
    in = Clamp(in / kUnit);
    out = Clamp(out / kUnit);
    step = kKBytesStep;
}

std::int64_t Socks5SpeedUnits::StoredIn() const {
    return InBytes() ? in : in * kUnit;
}

std::int64_t Socks5SpeedUnits::StoredOut() const {
    return InBytes() ? out : out * kUnit;
}

}  // namespace qfx
