// The base of the transfer sessions of every kind (multi-stream, in-band,
// SOCKS5): the stored record, status, reason, change flags for the window,
// the window link and the stored-form loading and saving. Each kind derives
// from it and fills in its own resume, window and destruction.
//
// Threads: created, loaded, resumed and destroyed on the user-interface
// thread. Status, reason and change flags may be read and set from the
// thread that moves the session's data too; the record's other fields belong
// to the user-interface thread unless a kind says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "plugin/SessionRecord.h"
#include "plugin/SessionTypes.h"
#include "util/XmlElement.h"

namespace qfx {

class TRegFileSettings;
class IClock;
class MainThreadDispatcher;
class TTransferSession;

// A session's window as the session sees it (ui/ implements it).
class ISessionWindow {
  public:
    virtual ~ISessionWindow() = default;
    virtual void ShowAndRaise() = 0;
};

// Creates the window of a session's kind; the session owns the result.
using SessionWindowFactory = std::function<std::unique_ptr<ISessionWindow>(TTransferSession&)>;

// What every session needs from its surroundings; the pointers outlive it.
struct SessionEnvironment {
    TRegFileSettings* store = nullptr;
    std::string accountKey;
    const IClock* clock = nullptr;
    SessionWindowFactory windowFactory;  // may be empty (no windows)
    bool hideFormOnOK = false;           // windows close themselves after OK
    // Hands work done on worker threads back to the user-interface thread;
    // without one, sessions do that work in place.
    MainThreadDispatcher* dispatcher = nullptr;
};

class TTransferSession {
  public:
    // id 0 takes a random id; an empty sid of the in-band and SOCKS5 kinds
    // becomes the id as 8 upper-case hexadecimal digits.
    TTransferSession(SessionKind kind, Direction direction, std::uint32_t id, std::string peer,
                     std::string sid, SessionEnvironment env);
    virtual ~TTransferSession();
    TTransferSession(const TTransferSession&) = delete;
    TTransferSession& operator=(const TTransferSession&) = delete;

    std::uint32_t Id() const { return record_.id; }
    SessionKind Kind() const { return record_.kind; }
    Direction GetDirection() const { return record_.direction; }
    const std::string& Peer() const { return record_.destJid; }
    const std::string& Sid() const { return record_.sid; }
    const std::string& FileName() const { return record_.fileName; }
    std::int64_t FileSize() const { return record_.fileSize; }
    std::int64_t Position() const { return position_.load(); }

    int Status() const { return status_.load(); }
    void SetStatus(int status);
    std::string Reason() const;
    void SetReason(std::string reason);

    // Change flags for the window: set by the session, cleared by the window.
    void MarkChanged(std::uint8_t flags) { changes_.fetch_or(flags); }
    std::uint8_t TakeChanges() { return changes_.exchange(0); }
    std::uint8_t PeekChanges() const { return changes_.load(); }

    // Restarts a session that waits for the connection or is suspended here.
    virtual void Resume() = 0;

    // What the manager asks of every kind, so that it routes and schedules
    // without knowing the kind. The defaults suit a kind that has no such
    // step.
    //
    // A stanza the manager found to belong to this session; length is the
    // size of its text. User-interface thread.
    virtual void ProcessElement(XmlElement stanza, std::size_t length) {
        (void)stanza;
        (void)length;
    }
    // True while the session holds the answer to the request with this id
    // back until work in progress decides it. User-interface thread.
    virtual bool HoldsAnswer(std::string_view id) const {
        (void)id;
        return false;
    }
    // True once the session has ended and only waits to be deleted: it takes
    // no more stanzas. Any thread.
    virtual bool Finished() const { return false; }
    // Stops the transfer so that it can be resumed (Wait), or ends it where
    // there is nothing to resume.
    virtual void Stop(const std::string& reason, bool showMessage, bool sendError) {
        (void)reason;
        (void)showMessage;
        (void)sendError;
    }
    // The version of our extension both sides agreed on; 0 when none (such a
    // session cannot be resumed).
    virtual int Expansion() const { return record_.expansion; }
    // After LoadStored, when the session stays in the list: takes the stored
    // values into the kind's own state.
    virtual void Restored() {}
    // The manager's changed global limits for this kind: the session keeps
    // its own lower limit for its direction and tells the peer what changed.
    virtual void ApplyManagerLimits(const SessionLimits& limits) { (void)limits; }
    // Kinds the in-band scheduler paces (scheduler thread): the bid for the
    // next block, and that block.
    virtual BlockBid SendBid() { return {}; }
    virtual std::string PrepareNextBlock() { return {}; }

    // The peer is not among the account's contacts; the window says so.
    // User-interface thread.
    void SetPeerUnlisted(bool unlisted) { peerUnlisted_ = unlisted; }
    bool PeerUnlisted() const { return peerUnlisted_; }

    // What the transfer window calls (user-interface thread). Each kind fills
    // these in; the defaults do nothing.
    //
    // Sends the offer (sender) or the acceptance (receiver).
    virtual void Start() {}
    virtual void Cancel(const std::string& reason, bool keepReason) {
        (void)reason;
        (void)keepReason;
    }
    virtual void Suspend() {}
    // Tells the peer this side's changed limits (mask: 1 total, 2 in, 4 out).
    virtual void SendParams(int mask) { (void)mask; }
    // Only while Initialise; a sender also takes the size from the file.
    virtual void SetFileName(const std::string& path) { record_.fileName = path; }
    virtual void SetFileDescription(const std::string& text) { record_.fileDescription = text; }
    virtual void SetPriority(int priority) { record_.priority = priority; }
    int GetPriority() const { return record_.priority; }
    const std::string& FileDescription() const { return record_.fileDescription; }
    // kind 1 total, 2 incoming, 4 outgoing; bytes per second, 0 unlimited.
    virtual std::uint32_t GetSpeedLimit(int kind) const {
        (void)kind;
        return 0;
    }
    virtual void SetSpeedLimit(int kind, std::uint32_t value) {
        (void)kind;
        (void)value;
    }
    // The manager's global limit for this session's direction: the most the
    // window offers.
    virtual std::uint32_t GlobalLimit() const { return 0; }
    // Bytes per second over the last 10 s: file bytes, and all stanza bytes.
    virtual std::uint32_t FileSpeed() { return 0; }
    virtual std::uint32_t TotalSpeed() { return 0; }
    // Seconds spent transferring, and the estimate of what is left.
    virtual double ElapsedSeconds() const { return 0; }
    virtual double RemainingSeconds() { return 0; }
    // An extra line of information the window shows (SOCKS5 sessions).
    virtual std::string InfoText() const { return {}; }
    // Multi-stream sessions: the engine's number of connections, and the
    // peer's limit for this session's direction (bytes per second).
    virtual int ConnectionCount() const { return 0; }
    virtual std::uint32_t PeerSpeedLimit() const { return 0; }
    // The window's stored position lives under this key (relative to the
    // store root).
    std::string SettingsKey() const;

    // Closes and forgets the window if there is one; otherwise creates,
    // shows and raises it.
    void ToggleWindow();
    bool HasWindow() const { return window_ != nullptr; }
    void CloseWindow() { window_.reset(); }
    ISessionWindow* Window() const { return window_.get(); }

    // Loads the stored form (only while the status is still Initialise).
    // managerLimit is the manager's current limit for the session's
    // direction (0: unlimited). A vanished key or, for a sender, a vanished
    // file leaves the session Canceling.
    void LoadStored(std::uint32_t managerLimit);
    void SaveFull();
    // wait false: the try-lock; returns whether the values were written.
    bool SaveProgress(bool wait);
    // Removes the stored form.
    void DeleteStored();

    // Called with the session once it has settled (its kind's destructor has
    // renamed, kept or removed its files and record), from the base
    // destructor: only the base's members may be read then.
    void ReportEndTo(std::function<void(const TTransferSession&)> report) {
        endReport_ = std::move(report);
    }

    const SessionRecord& Record() const { return record_; }
    SessionRecord& MutableRecord() { return record_; }
    const SessionEnvironment& Environment() const { return env_; }

  protected:
    // Kept in step with the record's filePos by kinds that move data on a
    // thread of their own.
    void SetPosition(std::int64_t pos) {
        record_.filePos = pos;
        position_.store(pos);
    }

    SessionRecord record_;
    SessionEnvironment env_;

  private:
    std::atomic<int> status_{kInitialise};
    std::atomic<std::int64_t> position_{0};
    std::atomic<std::uint8_t> changes_{0};
    mutable std::mutex reasonMutex_;
    std::string reason_;  // guarded by reasonMutex_
    std::unique_ptr<ISessionWindow> window_;
    bool peerUnlisted_ = false;
    std::function<void(const TTransferSession&)> endReport_;
};

// A random session id (never 0).
std::uint32_t NewSessionId();

// The smaller of two limits where 0 means unlimited.
std::uint32_t SmallerLimit(std::uint32_t a, std::uint32_t b);

}  // namespace qfx
