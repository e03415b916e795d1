// The process-wide list of transfer sessions. Each entry (TSession) holds
// one session object of its kind; the list owns the entries in insertion
// order. Managers create, find and delete sessions through it; the plug-in
// object keeps one notifier per live entry and resumes waiting sessions.
//
// Threads: used from the user-interface thread and from the in-band
// scheduler thread, which walks it to pick the next session to serve. Every
// change and every walk happens under the list's (recursive) mutex; a walker
// that holds Guard() may use the sessions it finds until it releases it. An
// entry removed from the list is destroyed after the mutex is released, on
// the thread that removed it, which must be the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/TransferSession.h"

namespace qfx {

class TRegFileSettings;

class TSession {
  public:
    explicit TSession(SessionKind kind) : kind_(kind) {}
    ~TSession();
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    SessionKind Kind() const { return kind_; }
    void SetObject(std::unique_ptr<TTransferSession> session) { session_ = std::move(session); }
    TTransferSession* Object() const { return session_.get(); }

    std::uint32_t Id() const { return session_ ? session_->Id() : 0; }
    std::string FileName() const { return session_ ? session_->FileName() : std::string(); }
    int Status() const { return session_ ? session_->Status() : kInitialise; }
    std::string Reason() const { return session_ ? session_->Reason() : std::string(); }
    void Resume() {
        if (session_) {
            session_->Resume();
        }
    }
    void ToggleWindow() {
        if (session_) {
            session_->ToggleWindow();
        }
    }

  private:
    SessionKind kind_;
    std::unique_ptr<TTransferSession> session_;
};

class TSessions {
  public:
    TSessions() = default;
    ~TSessions();
    TSessions(const TSessions&) = delete;
    TSessions& operator=(const TSessions&) = delete;

    // Appends a new, empty entry of the kind; the caller places its session.
    TSession& Add(SessionKind kind);
    std::size_t Count() const;
    // The entry at index, or nullptr when out of range.
    TSession* Get(std::size_t index) const;
    TSession* FindById(std::uint32_t id) const;
    // Called with a session that Delete or DeleteById removes (not Clear),
    // just before it is destroyed, outside the list's mutex.
    void SetOnEnded(std::function<void(const TTransferSession&)> fn) { onEnded_ = std::move(fn); }
    // Removes and destroys the entry (and its session); false when out of range.
    bool Delete(std::size_t index);
    bool DeleteById(std::uint32_t id);
    void Clear();

    // Holds the list still for a walk.
    std::unique_lock<std::recursive_mutex> Guard() const {
        return std::unique_lock<std::recursive_mutex>(mutex_);
    }
    // Calls fn for every entry, in order, under the list's mutex.
    void ForEach(const std::function<void(TSession&)>& fn) const;

  private:
    std::unique_ptr<TSession> Extract(std::size_t index);
    void Ended(const TSession* entry) const;
    std::function<void(const TTransferSession&)> onEnded_;

    mutable std::recursive_mutex mutex_;
    std::vector<std::unique_ptr<TSession>> entries_;  // guarded by mutex_
};

// The text shown when an entry of a cancelled session with a reason is
// destroyed.
std::string CancelledMessage(const std::string& fileName, const std::string& reason);

// What a manager supplies to restore its stored sessions.
class IStoredSessionFactory {
  public:
    virtual ~IStoredSessionFactory() = default;
    // A new session object for a stored record, with the manager's current
    // limits and callbacks.
    virtual std::unique_ptr<TTransferSession> CreateStored(SessionKind kind, Direction direction,
                                                           std::uint32_t id,
                                                           const std::string& peer) = 0;
    // The manager's current limit for that direction (0: unlimited).
    virtual std::uint32_t CurrentLimit(SessionKind kind, Direction direction) = 0;
    // A session that stays in the list after loading.
    virtual void Restored(TTransferSession&) {}
};

// Restores the stored sessions of the given kinds for an account: those of
// other kinds are left untouched, a duplicate id is restored once, and a
// session whose status after loading is outside Wait..Suspended is deleted
// again (its own destruction removes its stored key).
void RestoreSessions(TSessions& list, TRegFileSettings& store, const std::string& accountKey,
                     const std::vector<SessionKind>& kinds, IStoredSessionFactory& factory);

}  // namespace qfx
