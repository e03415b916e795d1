// TransferFormKind: what the transfer windows of the three session kinds do
// differently (captions, spin and track-bar ranges, tick divisor, extra
// controls, what Apply sends). One constant row per kind; the window picks
// its row by the session's kind and is otherwise the same for all three.
//
// The rows are compile-time constants: any thread may read them.
#pragma once

#include <string_view>

#include "plugin/SessionTypes.h"

namespace qfx {

struct TransferFormKind {
    SessionKind kind;
    // The window class of this kind, as the debug log names it.
    std::string_view className;

    std::string_view destJidInitial;  // lblDestJid before the first refresh
    std::string_view sendCaption;     // lblDestJid when this side sends
    std::string_view receiveCaption;  // lblDestJid when this side receives

    std::string_view speedCaption;  // lblSpeed
    bool twoSpeeds;                 // sttSpeed: file speed | all-traffic speed

    int spinMinimum;    // speMaxSpeed
    int spinValue;      // speMaxSpeed before the first refresh
    int trackMinimum;   // trbMaxSpeed
    int trackPosition;  // trbMaxSpeed before the first refresh
    int tickDivisor;    // tick frequency = track-bar range / divisor

    // gbxTransferParams enabled only while the spin maximum is not 0.
    bool limitGatesParams;
    bool showInfo;         // sttInfo: the session's InfoText, every tick
    bool showConnections;  // sttConnections every tick, sttDestMaxSpeed with the limits
    bool showStatusLabel;  // lblStatus
    // Apply in Progress tells the peer the changed limit (SendParams).
    bool applySendsParams;
    // Ends the warning about a missing file to send.
    std::string_view notFoundSuffix;

    // The row of a kind.
    static const TransferFormKind& Of(SessionKind kind);
};

}  // namespace qfx
