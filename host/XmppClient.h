// The account's XMPP connection through libstrophe (TLS when the server
// offers it or directly, SASL, resource binding), run on a thread of its own
// because libstrophe has none: the thread owns the libstrophe context and
// connection, polls them (wakes at least every kPollMs, and at once when Send
// queues a stanza), sends what Send queued, requests the roster and sends
// presence after login, and reconnects
// after a lost connection with the delays of ReconnectPolicy. A wrong user
// name or password stops the attempts (retrying cannot help).
//
// Backpressure: while more than kHighWaterBytes wait to be written, Send
// from a thread other than the owner's (a plug-in's sending thread) waits
// until the connection has drained below it, at most kSendWaitBound, so a
// sender never outruns the connection by more than that. The owner's thread
// never waits.
//
// Threads: Send, Status, SetPresence and AccountJid from any thread; Start
// and Stop from the owner's thread. The Events callbacks run on the
// connection thread, in order; the owner posts them to its own loop. Stop
// (or destruction) joins the thread; no callback runs after it returns.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/IHostConnection.h"

namespace qfx {

class XmppClient final : public IHostConnection {
  public:
    static constexpr int kPollMs = 5;
    static constexpr std::size_t kHighWaterBytes = 256 * 1024;
    static constexpr std::chrono::milliseconds kSendWaitBound{200};

    enum class State { Connecting, Online, Offline, AuthFailed };

    struct Settings {
        std::string jid;       // user@server/resource
        std::string password;  // clear text, kept in memory only
        std::string host;      // empty: the JID's server (SRV lookup)
        int port = 0;          // 0: the default port
        bool directTls = false;
        bool trustTls = false;  // accept any certificate (private test servers)
        int reconnectMaxDelayMs = 30000;
        bool verbose = false;  // libstrophe's notices and errors on stderr
    };

    struct Events {
        // State and a message for people ("Connection refused", ...).
        std::function<void(State, const std::string&)> stateChanged;
        // Every incoming stanza as XML text (handed over, not copied).
        std::function<void(std::string)> stanza;
    };

    XmppClient(Settings settings, Events events);
    ~XmppClient() override;
    XmppClient(const XmppClient&) = delete;
    XmppClient& operator=(const XmppClient&) = delete;

    void Start();
    void Stop();
    // Skips the wait before the next attempt (a person pressed "Connect").
    void ReconnectNow();

    bool Send(std::string xml) override;
    std::int32_t Status() const override;
    std::string AccountJid() const override;
    // A vask::kStatus* value other than offline: the presence to show.
    void SetPresence(std::int32_t status);

  private:
    struct Loop;  // the libstrophe objects of one connection attempt

    void Run();
    void RunConnection(Loop& loop);
    void Emit(State state, const std::string& message);
    void FlushQueue(Loop& loop);
    // Waits for the socket or a wake-up, then lets libstrophe work.
    void RunOnce(Loop& loop);
    void Wake();
    std::string PresenceStanza() const;
    bool WaitBeforeRetry(int delayMs);

    friend struct StropheCallbacks;  // libstrophe's C callbacks, in the source file

    const Settings settings_;
    const Events events_;
    std::thread thread_;

    std::atomic<bool> online_{false};
    std::atomic<std::int32_t> presence_{0};

    mutable std::mutex mutex_;
    std::condition_variable wake_;     // guarded by mutex_
    bool stopping_ = false;            // guarded by mutex_
    bool reconnectNow_ = false;        // guarded by mutex_
    std::vector<std::string> queue_;   // guarded by mutex_
    std::size_t queuedBytes_ = 0;      // in queue_ and libstrophe's; guarded by mutex_
    std::condition_variable drained_;  // queuedBytes_ fell below the high water
    std::thread::id ownerThread_;      // set by Start
    int wakeFd_ = -1;                  // eventfd: Send wakes the connection thread
    std::string boundJid_;             // guarded by mutex_

    // Connection thread only.
    std::deque<std::size_t> inStrophe_;  // sizes handed to libstrophe, oldest first
    bool ended_ = false;
    bool authFailed_ = false;
    bool wasOnline_ = false;
    std::string lastError_;
};

}  // namespace qfx
