// What an in-band session needs from the manager that owns it: the send
// path, the method settings, the global limits and the finish callback.
// TJ96Manager implements it; tests may put a fake in its place.
//
// Threads: SendXml and WakeScheduler may be called from the user-interface
// thread and from the scheduler thread; SessionFinished too (with the session's lock held: it
// must only note the session for deletion later, never destroy it or call
// back into it). The rest on the user-interface thread.
#pragma once

#include <cstdint>
#include <string>

namespace qfx {

class TTransferSession;

class IIbbOwner {
  public:
    virtual ~IIbbOwner() = default;
    // Sends through the host; false while inactive or offline.
    virtual bool SendXml(const std::string& xml) = 0;
    // "PaketSize": block size of new sending sessions.
    virtual int PaketSize() const = 0;
    // "SendFileHash": offer the digest, and check it on receipt.
    virtual bool SendFileHash() const = 0;
    // The global limits by mask (64 in-band total, 128 in, 256 out; 1, 2, 4
    // for SOCKS5); 0 is unlimited.
    virtual std::uint32_t GetLimit(int mask) const = 0;
    // The session has ended: delete it once no call of it is on the stack.
    virtual void SessionFinished(TTransferSession& session) = 0;
    // The session may send sooner than the scheduler expects (its limits
    // rose): the scheduler looks again. Any thread.
    virtual void WakeScheduler() = 0;
    // The global SOCKS5 meter, which every SOCKS5 session's chunks go
    // through: whether it lets a chunk move now in that direction, and the
    // bytes that moved. Any thread.
    virtual bool Socks5MayMove(bool sending) const = 0;
    virtual void CountSocks5(std::uint32_t in, std::uint32_t out) = 0;
};

}  // namespace qfx
