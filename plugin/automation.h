// An extra interface a plug-in object may offer for automated tests and
// demos: the host's automation asks for it with QueryInterface and reports
// "not supported by plug-in" when it is missing.
//
// GetSessionsJson returns a JSON array, one object per live transfer
// session: {"id": "8 hex digits", "kind": "in-band"|"socks5"|"multi-stream",
// "direction": 0 sends | 1 receives, "status": 0..9, "statusText": "Progress",
// "position": bytes, "size": bytes, "sid": stream id, "reason": why it was
// cancelled or stopped, "file": path, "peer": full JID,
// "window": objectName of its window or ""}.
//
// Threads: user-interface thread only, like every host call.
#pragma once

#include <string>

#include "plugin/vaski.h"

namespace qfx {

class IQfxAutomation : public vask::IUnknown {
  public:
    virtual std::u16string GetSessionsJson() = 0;  // 1

  protected:
    ~IQfxAutomation() = default;
};

inline constexpr vask::Iid IID_IQfxAutomation{
    0x5A1E0200, 0x7F3C, 0x4B21, {0x9A, 0x10, 0x51, 0x46, 0x58, 0x41, 0x53, 0x4B}};

}  // namespace qfx
