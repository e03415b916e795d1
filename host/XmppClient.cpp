/*
 * Runs the libstrophe connection on a thread started by Start: Run loops over connection attempts,
 * RunConnection builds one connection and polls it until it ends or Stop is called, and the
 * callbacks in StropheCallbacks record the outcome in fields the loop reads afterwards. Outgoing
 * stanzas pass from Send and SetPresence through queue_ under mutex_; FlushQueue on the connection
 * thread hands them to libstrophe and tracks their sizes, so queuedBytes_ falls as libstrophe's
 * send queue empties and blocked senders wake on drained_. An eventfd polled beside the socket
 * wakes the thread, and condition variables serve the waits between attempts.
 */
#include "host/XmppClient.h"

#include <poll.h>
#include <strophe.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/ReconnectPolicy.h"
#include "plugin/vaski.h"

namespace qfx {

namespace {

// Stream management is off for every connection; RunConnection adds the TLS flags the settings ask
// for.
constexpr long kConnectionFlags = XMPP_CONN_FLAG_DISABLE_SM;
constexpr int kDisconnectGraceMs = 1000;
constexpr const char* kRosterRequest =
    "<iq type=\"get\" id=\"qfxhost-roster\"><query xmlns=\"jabber:iq:roster\"/></iq>";

// xmpp_initialize runs once per process, however many clients are built.
std::once_flag g_initialized;

// The socket of the connection being made on this thread: libstrophe tells
// it only to the socket-options callback, which has no user data.
thread_local int t_socket = -1;

// Records the socket for RunOnce's poll, then applies libstrophe's keepalive options and returns
// their result to libstrophe.
int RememberSocket(xmpp_conn_t* conn, void* sock) {
    t_socket = *static_cast<int*>(sock);
    return xmpp_sockopt_cb_keepalive(conn, sock);  // notices a dead peer
}

// Any status without a show value gives nullptr, which PresenceStanza turns into a plain
// "<presence/>".
const char* ShowValue(std::int32_t status) {
    switch (status) {
        case vask::kStatusAway:
            return "away";
        case vask::kStatusChat:
            return "chat";
        case vask::kStatusDnd:
            return "dnd";
        case vask::kStatusXa:
            return "xa";
        default:
            return nullptr;
    }
}

// Text the server sent wins; otherwise a fixed phrase per error type.
std::string StreamErrorText(const xmpp_stream_error_t* e) {
    if (e == nullptr) {
        return {};
    }
    if (e->text != nullptr && *e->text != '\0') {
        return e->text;
    }
    switch (e->type) {
        case XMPP_SE_CONFLICT:
            return "logged in elsewhere with the same resource";
        case XMPP_SE_SYSTEM_SHUTDOWN:
            return "the server shut down";
        case XMPP_SE_NOT_AUTHORIZED:
            return "not authorized";
        case XMPP_SE_HOST_UNKNOWN:
            return "the server does not serve this domain";
        default:
            return "stream error";
    }
}

// Tries every start position with strncasecmp; for example "SASL Auth Failed" contains "auth
// failed" at position 5.
bool ContainsNoCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) {
        return false;
    }
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (strncasecmp(text.data() + i, word.data(), word.size()) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

struct XmppClient::Loop {
    xmpp_ctx_t* ctx = nullptr;
    xmpp_conn_t* conn = nullptr;
};

struct StropheCallbacks {
    // Called by libstrophe on the connection thread, from inside xmpp_run_once.
    static void Connection(xmpp_conn_t* conn, xmpp_conn_event_t event, int error,
                           xmpp_stream_error_t* streamError, void* userdata) {
        auto* self = static_cast<XmppClient*>(userdata);
        if (event == XMPP_CONN_CONNECT) {
            {
                std::lock_guard lock(self->mutex_);
                const char* bound = xmpp_conn_get_bound_jid(conn);
                // Falls back to the configured JID when libstrophe reports no bound one.
                self->boundJid_ = bound != nullptr ? bound : self->settings_.jid;
            }
            xmpp_send_raw(conn, kRosterRequest, std::strlen(kRosterRequest));
            const std::string presence = self->PresenceStanza();
            xmpp_send_raw(conn, presence.data(), presence.size());
            // online_ turns true only after the roster request and presence are written, so Send
            // refuses until then and nothing queued can overtake them.
            self->wasOnline_ = true;
            self->online_ = true;
            self->Emit(XmppClient::State::Online, self->AccountJid());
            return;
        }
        if (event == XMPP_CONN_RAW_CONNECT) {
            return;
        }
        // Any other event ends the attempt; ended_ makes the loop in RunConnection return.
        self->online_ = false;
        self->ended_ = true;
        if (streamError != nullptr && streamError->type == XMPP_SE_NOT_AUTHORIZED) {
            self->authFailed_ = true;
        }
        // A stream error takes precedence over a socket error; with neither, lastError_ keeps what
        // Log may have recorded.
        if (streamError != nullptr) {
            self->lastError_ = StreamErrorText(streamError);
        } else if (error != 0) {
            self->lastError_ = std::strerror(error);
        }
    }

    static int Stanza(xmpp_conn_t* /*conn*/, xmpp_stanza_t* stanza, void* userdata) {
        auto* self = static_cast<XmppClient*>(userdata);
        char* buffer = nullptr;
        size_t length = 0;
        // The text is allocated by libstrophe's context and freed through it right after copying;
        // the copy is then moved into the callback.
        if (xmpp_stanza_to_text(stanza, &buffer, &length) == XMPP_EOK && buffer != nullptr) {
            std::string text(buffer, length);
            xmpp_free(xmpp_stanza_get_context(stanza), buffer);
            if (self->events_.stanza) {
                self->events_.stanza(std::move(text));
            }
        }
        return 1;  // keep the handler
    }

    // libstrophe reports a refused login only in its log.
    static void Log(void* userdata, xmpp_log_level_t level, const char* area, const char* message) {
        auto* self = static_cast<XmppClient*>(userdata);
        // Info and above only; verbose output and the auth-failure check never see debug lines.
        if (level < XMPP_LEVEL_INFO || message == nullptr) {
            return;  // debug lines carry whole stanzas (and the login)
        }
        if (self->settings_.verbose) {
            std::fprintf(stderr, "qfxhost: xmpp %s: %s\n", area != nullptr ? area : "", message);
        }
        const std::string_view text(message);
        // A refused login is recognised by these phrases; authFailed_ makes Run wait for
        // ReconnectNow or Stop instead of retrying on a timer.
        if (ContainsNoCase(text, "auth failed") || ContainsNoCase(text, "authentication failed") ||
            ContainsNoCase(text, "cannot authenticate")) {
            self->authFailed_ = true;
        }
        // Keeps the first error-level message only; the Connection callback later overwrites it
        // when it has a stream error or an errno.
        if (level >= XMPP_LEVEL_ERROR && self->lastError_.empty()) {
            self->lastError_ = message;
        }
    }
};

// If eventfd fails, wakeFd_ stays -1: Wake does nothing and RunOnce falls back to libstrophe's own
// timed wait.
XmppClient::XmppClient(Settings settings, Events events)
    : settings_(std::move(settings)),
      events_(std::move(events)),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    std::call_once(g_initialized, [] { xmpp_initialize(); });
}

XmppClient::~XmppClient() {
    // Stop joins the thread first, so nothing uses wakeFd_ once it is closed.
    Stop();
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

// Each write adds 1 to the eventfd counter and RunOnce's read resets it, so several wakes before
// one poll count as one.
void XmppClient::Wake() {
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        // A full counter already means "wake up".
        [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
    }
}

void XmppClient::Start() {
    // A second Start while the thread runs does nothing.
    if (thread_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        // Send compares against this thread so the owner never blocks on backpressure.
        ownerThread_ = std::this_thread::get_id();
    }
    thread_ = std::thread([this] { Run(); });
}

// Wakes every kind of wait: wake_ between attempts, drained_ for blocked senders, and the eventfd
// for the poll.
void XmppClient::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    drained_.notify_all();
    Wake();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Set during a live connection, the flag stays until the next WaitBeforeRetry, which then returns
// at once.
void XmppClient::ReconnectNow() {
    {
        std::lock_guard lock(mutex_);
        reconnectNow_ = true;
    }
    wake_.notify_all();
}

bool XmppClient::Send(std::string xml) {
    // Checked under the lock: the connection's end clears the queue under
    // it, so nothing queued after that end waits for the next stream.
    std::unique_lock lock(mutex_);
    if (!online_) {
        return false;
    }
    // Example: with 300 KiB pending, a plug-in thread waits up to kSendWaitBound (200 ms) for
    // FlushQueue to report writes; on timeout it queues anyway, so the bound limits the wait, not
    // the queue.
    if (queuedBytes_ >= kHighWaterBytes && std::this_thread::get_id() != ownerThread_) {
        drained_.wait_for(lock, kSendWaitBound, [this] {
            return queuedBytes_ < kHighWaterBytes || stopping_ || !online_;
        });
        if (!online_) {
            return false;
        }
    }
    // Only the first stanza into an empty queue writes the eventfd; later ones ride on that
    // pending wake.
    const bool first = queue_.empty();
    queuedBytes_ += xml.size();
    queue_.push_back(std::move(xml));
    lock.unlock();
    if (first) {
        Wake();
    }
    return true;
}

std::int32_t XmppClient::Status() const {
    // Reports offline while not connected, whatever presence was chosen.
    return online_ ? presence_.load() : vask::kStatusOffline;
}

std::string XmppClient::AccountJid() const {
    std::lock_guard lock(mutex_);
    return boundJid_.empty() ? settings_.jid : boundJid_;
}

void XmppClient::SetPresence(std::int32_t status) {
    // Going offline goes through Stop, not through presence.
    if (status == vask::kStatusOffline) {
        return;
    }
    presence_ = status;
    // Queued without Send's backpressure wait; while offline only presence_ changes, and the
    // presence sent at the next login carries it.
    if (online_) {
        std::string presence = PresenceStanza();
        std::lock_guard lock(mutex_);
        queuedBytes_ += presence.size();
        queue_.push_back(std::move(presence));
    }
    Wake();
}

std::string XmppClient::PresenceStanza() const {
    // Read once, so the stanza reflects a single value even if SetPresence runs at the same time.
    const std::int32_t status = presence_;
    if (status == vask::kStatusInvisible) {
        return "<presence type=\"unavailable\"/>";
    }
    const char* show = ShowValue(status);
    if (show == nullptr) {
        return "<presence/>";
    }
    return std::string("<presence><show>") + show + "</show></presence>";
}

void XmppClient::Emit(State state, const std::string& message) {
    if (events_.stateChanged) {
        events_.stateChanged(state, message);
    }
}

void XmppClient::FlushQueue(Loop& loop) {
    // What libstrophe has written since the last call no longer counts.
    const auto pending = static_cast<std::size_t>(std::max(0, xmpp_conn_send_queue_len(loop.conn)));
    std::size_t written = 0;
    while (inStrophe_.size() > pending) {
        written += inStrophe_.front();
        inStrophe_.pop_front();
    }
    std::vector<std::string> batch;  // polled every kPollMs: empty costs no allocation
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
        queuedBytes_ -= std::min(queuedBytes_, written);
    }
    if (written > 0) {
        drained_.notify_all();
    }
    for (const std::string& xml : batch) {
        xmpp_send_raw(loop.conn, xml.data(), xml.size());
        inStrophe_.push_back(xml.size());
    }
}

void XmppClient::RunOnce(Loop& loop) {
    // Before login, or without a socket or eventfd, libstrophe waits on its own for up to kPollMs.
    if (!online_ || t_socket < 0 || wakeFd_ < 0) {
        xmpp_run_once(loop.ctx, kPollMs);
        return;
    }
    // libstrophe cannot be woken from its own wait, so wait here on its
    // socket and on the wake-up, then let it work without waiting. The
    // bound covers what TLS may hold decrypted but unread.
    pollfd fds[2] = {{t_socket, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (!inStrophe_.empty()) {
        // POLLOUT only while libstrophe still holds unsent data; otherwise an always-writable
        // socket would end every poll at once.
        fds[0].events |= POLLOUT;
    }
    if (poll(fds, 2, kPollMs) > 0 && (fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        // Reading resets the eventfd counter, so the next poll waits again.
        [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
    }
    // Timeout 0 lets libstrophe handle ready input, output and timers without blocking.
    xmpp_run_once(loop.ctx, 0);
}

// Returns false when stopping; consumes any pending reconnectNow_.
bool XmppClient::WaitBeforeRetry(int delayMs) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(delayMs),
                   [&] { return stopping_ || reconnectNow_; });
    reconnectNow_ = false;
    return !stopping_;
}

void XmppClient::RunConnection(Loop& loop) {
    // Reset for each attempt, so Run reads the outcome of this attempt only.
    ended_ = false;
    authFailed_ = false;
    wasOnline_ = false;
    lastError_.clear();
    loop.conn = xmpp_conn_new(loop.ctx);
    long flags = kConnectionFlags;
    if (settings_.directTls) {
        flags |= XMPP_CONN_FLAG_LEGACY_SSL;
    }
    if (settings_.trustTls) {
        flags |= XMPP_CONN_FLAG_TRUST_TLS;
    }
    xmpp_conn_set_flags(loop.conn, flags);
    xmpp_conn_set_jid(loop.conn, settings_.jid.c_str());
    xmpp_conn_set_pass(loop.conn, settings_.password.c_str());
    // Cleared so RunOnce cannot poll an earlier connection's socket before RememberSocket runs.
    t_socket = -1;
    xmpp_conn_set_sockopt_callback(loop.conn, &RememberSocket);
    // With no name, type or namespace given, the handler receives every stanza.
    xmpp_handler_add(loop.conn, &StropheCallbacks::Stanza, nullptr, nullptr, nullptr, this);
    const char* host = settings_.host.empty() ? nullptr : settings_.host.c_str();
    const auto port = static_cast<unsigned short>(settings_.port);
    // An immediate failure sets ended_, so the loop is skipped and Run reports the server as
    // unreachable.
    if (xmpp_connect_client(loop.conn, host, port, &StropheCallbacks::Connection, this) !=
        XMPP_EOK) {
        lastError_ = "cannot start a connection";
        ended_ = true;
    }
    auto stopping = [&] {
        std::lock_guard lock(mutex_);
        return stopping_;
    };
    while (!ended_ && !stopping()) {
        if (online_) {
            FlushQueue(loop);
        }
        RunOnce(loop);
    }
    if (!ended_) {  // stopping: say goodbye properly, briefly
        online_ = false;
        // online_ is cleared first, so Send refuses new stanzas while those already queued are
        // still handed over before the disconnect.
        FlushQueue(loop);
        xmpp_disconnect(loop.conn);
        // At most kDisconnectGraceMs / kPollMs = 200 rounds of up to 5 ms each.
        for (int waited = 0; !ended_ && waited < kDisconnectGraceMs; waited += kPollMs) {
            xmpp_run_once(loop.ctx, kPollMs);
        }
    }
    online_ = false;
    t_socket = -1;
    inStrophe_.clear();
    {
        std::lock_guard lock(mutex_);
        queue_.clear();  // meant for the stream that is gone
        queuedBytes_ = 0;
        boundJid_.clear();
    }
    // Blocked senders wake, find online_ false and return false.
    drained_.notify_all();
    xmpp_conn_release(loop.conn);
    loop.conn = nullptr;
}

void XmppClient::Run() {
    xmpp_log_t log{&StropheCallbacks::Log, this};
    Loop loop;
    loop.ctx = xmpp_ctx_new(nullptr, &log);
    ReconnectPolicy policy(settings_.reconnectMaxDelayMs);
    // Example: empty host, jid "u@s/r" and port 5222 give "the server of u@s/r:5222".
    const std::string where =
        (settings_.host.empty() ? std::string("the server of ") + settings_.jid : settings_.host) +
        (settings_.port != 0 ? ":" + std::to_string(settings_.port) : std::string{});
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                break;
            }
        }
        Emit(State::Connecting, "Connecting to " + where);
        RunConnection(loop);
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                break;
            }
        }
        // A refused login does not retry on a timer; only ReconnectNow or Stop ends this wait.
        if (authFailed_) {
            Emit(State::AuthFailed, "Login refused: wrong user name or password");
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || reconnectNow_; });
            reconnectNow_ = false;
            if (stopping_) {
                break;
            }
            continue;
        }
        std::string message;
        if (wasOnline_) {
            // A connection that reached online calls policy.Succeeded before the next delay is
            // taken.
            policy.Succeeded();
            message = "Connection lost";
        } else {
            message = "Cannot reach " + where;
        }
        if (!lastError_.empty()) {
            message += ": " + lastError_;
        }
        const int delay = policy.NextDelayMs();
        Emit(State::Offline,
             message + "; retrying in " + std::to_string((delay + 999) / 1000) + " s");
        if (!WaitBeforeRetry(delay)) {
            break;
        }
    }
    // Emitted on the connection thread before Stop's join returns, so it is the last callback.
    Emit(State::Offline, "Disconnected");
    xmpp_ctx_free(loop.ctx);
}

}  // namespace qfx
