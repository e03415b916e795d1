// TransferUpdate: what one refresh of a transfer window changes, as computed
// by TransferView from the session's change flags. A member that is empty
// (nullopt) leaves its control as it is; the window assigns the others in
// member order and only where they differ from what is shown.
//
// Plain value type; made and used on the user-interface thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qfx {

// speMaxSpeed and trbMaxSpeed after a limits refresh.
struct TransferLimits {
    int spinMinimum = 0;
    int trackMinimum = 0;
    int maximum = 0;  // both controls
    int value = 0;    // spin value and track-bar position
    int tickInterval = 0;
    bool groupEnabled = true;  // gbxTransferParams
};

// spbSuspendResume.
struct SuspendButtonState {
    std::string caption;
    bool enabled = false;
};

struct TransferUpdate {
    // Peer and direction.
    std::optional<std::string> direction;  // lblDestJid
    std::optional<std::string> peer;       // sttDestJid
    std::optional<int> priority;           // cmbPriority selection

    // File.
    std::optional<std::string> fileName;     // edtFileName
    std::optional<std::string> description;  // edtFileDescription
    std::optional<std::string> shortName;    // sttFileName
    std::optional<std::string> sizeText;     // sttFileSize
    std::optional<std::int64_t> gaugeMaximum;

    // Limits.
    std::optional<TransferLimits> limits;
    std::optional<std::string> peerLimitText;  // sttDestMaxSpeed

    // Progress.
    std::optional<std::string> bytesText;  // sttBytesPassed
    std::optional<std::int64_t> gaugeProgress;
    std::optional<std::string> remainingText;  // sttTimeRemained

    // Status.
    std::optional<std::string> statusText;  // sttStatus
    std::optional<bool> fileButtonEnabled;  // spbFileName
    std::optional<bool> hideEnabled;        // spbHide
    std::optional<SuspendButtonState> suspendButton;
    std::optional<std::string> okCaption;  // bbnOK

    // Set by the peer and by the status refresh (the later one wins).
    std::optional<bool> descriptionReadOnly;
    // Set by the file and status refreshes and, while transferring, on every
    // tick (the last one wins).
    std::optional<std::string> caption;
    // The limits or the status changed: re-run the priority-change rules.
    bool runPriorityHandler = false;

    // Every tick.
    std::string speedText;                       // sttSpeed
    std::string elapsedText;                     // sttTimePassed
    std::optional<std::string> infoText;         // sttInfo
    std::optional<std::string> connectionsText;  // sttConnections
};

}  // namespace qfx
