/*
 * Implements the base that every transfer kind shares. The constructor fills the record and picks
 * an id and sid. SetStatus publishes the status through an atomic and flags the change for the
 * window. The stored form is loaded, saved and deleted under the settings store's lock. LoadStored
 * checks what it reads and leaves the session Canceling rather than resume from a vanished or
 * damaged record.
 */
#include "plugin/TransferSession.h"

#include <filesystem>
#include <random>

#include "plugin/RegFileSettings.h"
#include "plugin/StoreLock.h"
#include "util/Clock.h"
#include "util/DebugLog.h"
#include "util/HexText.h"
#include "util/MessageBoxes.h"

namespace qfx {

// One generator serves all callers, so the mutex serialises the draws; zero is drawn again because
// the constructor reads id 0 as a request for a random id.
std::uint32_t NewSessionId() {
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    std::uint32_t id = 0;
    while (id == 0) {
        id = static_cast<std::uint32_t>(generator());
    }
    return id;
}

// Zero means unlimited, so it never wins: SmallerLimit(0, 500) is 500, SmallerLimit(300, 500) is
// 300, and two zeros give 0.
std::uint32_t SmallerLimit(std::uint32_t a, std::uint32_t b) {
    if (a == 0) {
        return b;
    }
    if (b == 0) {
        return a;
    }
    return std::min(a, b);
}

TTransferSession::TTransferSession(SessionKind kind, Direction direction, std::uint32_t id,
                                   std::string peer, std::string sid, SessionEnvironment env)
    : env_(std::move(env)) {
    record_.kind = kind;
    record_.direction = direction;
    record_.id = id != 0 ? id : NewSessionId();
    record_.destJid = std::move(peer);
    record_.sid = std::move(sid);
    if (record_.sid.empty() && kind != SessionKind::MultiStream) {
        record_.sid = IntToHex8(record_.id);
    }
    record_.dateCreate = env_.clock != nullptr ? env_.clock->Now() : SystemClock::Instance().Now();
}

TTransferSession::~TTransferSession() {
    // The report runs from the base destructor, after the kind's destructor has finished; an
    // exception is logged instead of let out, since a throwing destructor would end the program.
    if (endReport_) {
        try {
            endReport_(*this);
        } catch (const std::exception& e) {
            Log("TTransferSession", std::string("Reporting the end: ") + e.what());
        }
    }
}

std::string TTransferSession::SettingsKey() const {
    return SessionKeyPath(env_.accountKey, record_.id);
}

void TTransferSession::SetStatus(int status) {
    // exchange returns the previous value atomically, so only a call that really changes the
    // status marks kChangeStatus, even when two threads race; the record's copy is written every
    // time.
    const int old = status_.exchange(status);
    if (old != status) {
        MarkChanged(kChangeStatus);
        // The "stopped" warning is about the Wait it came with.
        if (old == kWait) {
            CloseOwnedMessages(Id());
        }
    }
    record_.status = status;
}

std::string TTransferSession::Reason() const {
    std::lock_guard lock(reasonMutex_);
    return reason_;
}

void TTransferSession::SetReason(std::string reason) {
    std::lock_guard lock(reasonMutex_);
    reason_ = std::move(reason);
}

void TTransferSession::ToggleWindow() {
    if (window_) {
        window_.reset();
        return;
    }
    if (!env_.windowFactory) {
        return;
    }
    window_ = env_.windowFactory(*this);
    if (window_) {
        window_->ShowAndRaise();
    }
}

void TTransferSession::LoadStored(std::uint32_t managerLimit) {
    // Only a session still in Initialise loads. The lock waits, and a timeout leaves here as the
    // exception from StoreLock's constructor.
    if (Status() != kInitialise || env_.store == nullptr) {
        return;
    }
    TRegFileSettings& store = *env_.store;
    StoreLock lock(store);

    const std::string path = SessionKeyPath(env_.accountKey, record_.id);
    if (!store.OpenKey(path, false)) {
        Log("TTransferSession", "Stored session " + IntToHex8(record_.id) + " has no key");
        SetStatus(kCanceling);
        return;
    }
    record_.fileName = store.ReadString("", stored::kFileName, record_.fileName);
    // Only a sender needs its file to exist; the error_code overload keeps a filesystem error from
    // throwing and counts it as a missing file.
    if (record_.direction == Direction::Send) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(record_.fileName, ec)) {
            Log("TTransferSession",
                "Stored session " + IntToHex8(record_.id) + ": file is gone: " + record_.fileName);
            SetStatus(kCanceling);
            return;
        }
    }
    ReadSessionValues(store, record_);
    if (record_.fileSize < 0 || record_.filePos < 0 || record_.filePos > record_.fileSize) {
        // Damaged: resuming would claim bytes the file does not have.
        Log("TTransferSession", "Stored session " + IntToHex8(record_.id) + ": position " +
                                    std::to_string(record_.filePos) + " outside the file's size " +
                                    std::to_string(record_.fileSize));
        SetStatus(kCanceling);
        return;
    }
    record_.maxSpeed = SmallerLimit(record_.maxSpeed, managerLimit);
    if (record_.kind == SessionKind::MultiStream) {
        // Both masks become their intersection: 0b0110 and 0b0011 leave 0b0010 in each.
        record_.sendMask &= record_.receiveMask;
        record_.receiveMask = record_.sendMask;
    }
    int status = record_.status;
    // Any stored status outside the range Wait..Suspended is loaded as Wait.
    if (status < kWait || status > kSuspended) {
        status = kWait;
    }
    // The position is stored before the status, so a thread that sees the new status also sees the
    // loaded position.
    position_.store(record_.filePos);
    SetStatus(status);
    if (record_.kind != SessionKind::Socks5) {
        MarkChanged(kChangeFile | kChangeLimits | kChangeProgress | kChangeStatus);
    }
}

void TTransferSession::SaveFull() {
    if (env_.store != nullptr) {
        SaveSessionFull(*env_.store, env_.accountKey, record_);
    }
}

bool TTransferSession::SaveProgress(bool wait) {
    return env_.store != nullptr &&
           SaveSessionProgress(*env_.store, env_.accountKey, record_, wait);
}

void TTransferSession::DeleteStored() {
    if (env_.store == nullptr) {
        return;
    }
    TRegFileSettings& store = *env_.store;
    StoreLock lock(store);
    store.DeleteKey(SessionKeyPath(env_.accountKey, record_.id));
}

}  // namespace qfx
