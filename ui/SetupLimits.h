// The speed-limit rules of the settings dialog, free of widgets so they can be
// checked without a display. The window copies its spin-edit values in, calls
// Apply() and copies the result back. A plain value type: any thread.
#pragma once

#include <cstdint>

namespace qfx {

struct SetupLimits {
    // Range of every in-band speed spin edit (bytes per second).
    static constexpr std::int64_t kSpeedMin = 64;
    static constexpr std::int64_t kSpeedMax = 1048576;
    static constexpr std::int64_t kSpeedStep = 64;
    static constexpr int kConnectionsMin = 0;
    static constexpr int kConnectionsMax = 5;

    // Summary limits over all multi-stream connections.
    std::int64_t maxSpeed = 0;
    std::int64_t maxSpeedIn = 0;
    std::int64_t maxSpeedOut = 0;
    // Limits of each auxiliary connection.
    std::int64_t perCon = 0;
    std::int64_t perConIn = 0;
    std::int64_t perConOut = 0;
    // Limits of the direct connection.
    std::int64_t direct = 0;
    std::int64_t directIn = 0;
    std::int64_t directOut = 0;

    int maxConnections = 0;
    bool autoSummary = false;       // "Auto"
    bool useDirectConnect = false;  // "Use direct connect:" checked
    bool useDirectConnectEnabled = true;

    // With no auxiliary connections the direct one is the only way, so
    // "Use direct connect:" is forced on and locked. Then every total that
    // exceeds what its parts can carry is lowered to their sum; with "Auto"
    // the totals are set to the sums exactly. Results stay within the spin
    // edits' range, as the edits would clamp them.
    void Apply();
};

}  // namespace qfx
