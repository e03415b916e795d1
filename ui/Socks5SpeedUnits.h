// The SOCKS5 speed limits as the settings dialog shows them: in bytes (the
// spin edits step by 64) or in units of 1024 bytes (step 1), and the
// conversions between the shown and the stored form. Free of widgets; a plain
// value type: any thread.
#pragma once

#include <cstdint>

namespace qfx {

struct Socks5SpeedUnits {
    static constexpr std::int64_t kMin = 0;
    static constexpr std::int64_t kMax = 1048576;
    static constexpr std::int64_t kUnit = 1024;
    static constexpr int kBytesStep = 64;
    static constexpr int kKBytesStep = 1;

    std::int64_t in = 0;  // shown values
    std::int64_t out = 0;
    int step = kBytesStep;  // the spin edits' step; tells the shown unit

    // Shown form of the stored byte values: as they are when inBytes ("Bytes"),
    // else divided by 1024 (rounding toward zero).
    static Socks5SpeedUnits FromStored(std::int64_t inBytes, std::int64_t outBytes,
                                       bool inBytesUnit);

    bool InBytes() const { return step != kKBytesStep; }
    // "Bytes" picked: only when showing KBytes, multiply both and step by 64.
    void SwitchToBytes();
    // "KBytes" picked: only when showing bytes, divide both and step by 1.
    void SwitchToKBytes();
    // Values to store, in bytes.
    std::int64_t StoredIn() const;
    std::int64_t StoredOut() const;
};

}  // namespace qfx
