/*
 * Holds one compile-time row per session kind and maps a kind to its row. The window reads its row
 * and takes every per-kind difference from it, so a caption, range or flag changed here changes
 * only that kind's window.
 */
#include "ui/TransferFormKind.h"

namespace qfx {

namespace {

// Two speeds shown; spin starts at 1024 with minimum 64; track bar runs from 0 starting at 64,
// ticks every range/5; Apply sends the changed limit.
constexpr TransferFormKind kInBand{
    .kind = SessionKind::InBand,
    .className = "TfrmIBBFTSForm",
    .destJidInitial = "Single in-band stream",
    .sendCaption = "Sending file over single in-band stream to:",
    .receiveCaption = "Receiving file over single in-band stream from:",
    .speedCaption = "Speed F|All:",
    .twoSpeeds = true,
    .spinMinimum = 64,
    .spinValue = 1024,
    .trackMinimum = 0,
    .trackPosition = 64,
    .tickDivisor = 5,
    .limitGatesParams = false,
    .showInfo = false,
    .showConnections = false,
    .showStatusLabel = true,
    .applySendsParams = true,
    .notFoundSuffix = " not found",
};

// One speed, spin and track at 0; gbxTransferParams gated by a non-zero spin maximum; sttInfo
// refreshed every tick; Apply sends nothing.
constexpr TransferFormKind kSocks5{
    .kind = SessionKind::Socks5,
    .className = "TfrmS5BFTSForm",
    .destJidInitial = "Sending/Receiving file to/from:",
    .sendCaption = "Sending file over socks5 stream to:",
    .receiveCaption = "Receiving file over socks5 stream from:",
    .speedCaption = "Speed:",
    .twoSpeeds = false,
    .spinMinimum = 0,
    .spinValue = 0,
    .trackMinimum = 0,
    .trackPosition = 0,
    .tickDivisor = 5,
    .limitGatesParams = true,
    .showInfo = true,
    .showConnections = false,
    .showStatusLabel = true,
    .applySendsParams = false,
    .notFoundSuffix = " not found",
};

// Track bar also starts at 64, ticks every range/10; shows connections and hides lblStatus.
constexpr TransferFormKind kMultiStream{
    .kind = SessionKind::MultiStream,
    .className = "TfrmBSFTSForm",
    .destJidInitial = "Multi in-bamd stream",
    .sendCaption = "Sending file over multi in-band stream to:",
    .receiveCaption = "Receiving file over multi in-band stream from:",
    .speedCaption = "Speed F|All:",
    .twoSpeeds = true,
    .spinMinimum = 64,
    .spinValue = 1024,
    .trackMinimum = 64,
    .trackPosition = 64,
    .tickDivisor = 10,
    .limitGatesParams = false,
    .showInfo = false,
    .showConnections = true,
    .showStatusLabel = false,
    .applySendsParams = true,
    .notFoundSuffix = " not fount",
};

}  // namespace

// InBand, and any value outside the listed enumerators, falls through to the in-band row, so every
// kind gets a row.
const TransferFormKind& TransferFormKind::Of(SessionKind kind) {
    switch (kind) {
        case SessionKind::Socks5:
            return kSocks5;
        case SessionKind::MultiStream:
            return kMultiStream;
        case SessionKind::InBand:
            break;
    }
    return kInBand;
}

}  // namespace qfx
