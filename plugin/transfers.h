// An extra host interface: what became of the transfer a notifier item
// stands for, so that the host can show an offer as such and keep a finished
// transfer's entry (with its outcome and, for a received file, its path)
// after the plug-in removes the item. A plug-in asks for it with
// QueryInterface on the host object in Init; a host without it gets plain
// notifier items. The numbered interfaces of vaski.h stay as they are.
//
// Threads: user-interface thread only, like every host call.
#pragma once

#include <cstdint>

#include "plugin/vaski.h"

namespace qfx {

enum class TransferState : std::int32_t {
    Offered = 0,    // an incoming offer waits for the user
    Active = 1,     // started: requesting, moving, paused or stopped
    Received = 2,   // final: the file is complete here (path says where)
    Sent = 3,       // final
    Cancelled = 4,  // final: detail says by whom
    Failed = 5,     // final: detail says why
};

constexpr bool IsFinal(TransferState state) {
    return state != TransferState::Offered && state != TransferState::Active;
}

class IQfxTransferNotes : public vask::IUnknown {
  public:
    // Sent for a notifier item when its state changes, and once with the
    // final state just before the item is removed. detail: the session's
    // reason text (may be empty); path: the local file (may be empty).
    virtual void NotifierTransfer(std::int32_t notifierId, std::int32_t state,
                                  const char16_t* detail, const char16_t* path) = 0;  // 1

  protected:
    ~IQfxTransferNotes() = default;
};

inline constexpr vask::Iid IID_IQfxTransferNotes{
    0x5A1E0202, 0x7F3C, 0x4B21, {0x9A, 0x10, 0x51, 0x46, 0x58, 0x41, 0x53, 0x4B}};

}  // namespace qfx
