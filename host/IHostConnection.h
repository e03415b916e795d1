// What the host object needs from the account's XMPP connection.
//
// Threads: Send and Status may be called from any thread (the plug-in sends
// from its worker threads); AccountJid on the user-interface thread.
#pragma once

#include <cstdint>
#include <string>

namespace qfx {

class IHostConnection {
  public:
    virtual ~IHostConnection() = default;

    // Queues one stanza (UTF-8 XML text) for sending, in call order; never
    // blocks long. False, and nothing queued, while offline.
    virtual bool Send(std::string xml) = 0;
    // One of the vask::kStatus* values; kStatusOffline unless logged in.
    virtual std::int32_t Status() const = 0;
    // The bound full JID, or the configured one while not bound.
    virtual std::string AccountJid() const = 0;
};

}  // namespace qfx
