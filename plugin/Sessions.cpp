/*
 * Holds the transfer session entries in a mutex-guarded list and restores stored sessions for an
 * account. Removal moves an entry out under the mutex, reports its end through onEnded_, then
 * destroys it outside the mutex. A TSession's destruction shows a message when its session was
 * cancelled with a reason. RestoreSessions reads each stored record's header under a short lock
 * and builds the session through the factory. It then loads the session and drops it, from both
 * list and store, unless its status is Wait, Suspend or Suspended.
 */
#include "plugin/Sessions.h"

#include <algorithm>
#include <filesystem>

#include "plugin/RegFileSettings.h"
#include "plugin/SettingsNames.h"
#include "plugin/StoreLock.h"
#include "util/DebugLog.h"
#include "util/HexText.h"
#include "util/MessageBoxes.h"

namespace qfx {

std::string CancelledMessage(const std::string& fileName, const std::string& reason) {
    // Only the file's last path component is shown; for example, "dir/a.txt" gives "a.txt".
    const std::string name = std::filesystem::path(fileName).filename().string();
    return "Transfering of a file \"" + name + "\" is cancelled\n\r\n\r" + reason;
}

TSession::~TSession() {
    if (!session_) {
        return;
    }
    const int status = session_->Status();
    const std::string reason = session_->Reason();
    // The message is shown only for status 8 or 9 with a non-empty reason. The session object is
    // released after that.
    if ((status == kCanceling || status == kCanceled) && !reason.empty()) {
        ShowMessage(MessageKind::Error, CancelledMessage(session_->FileName(), reason),
                    static_cast<MessageButtons>(MessageButton::Ok));
    }
    session_.reset();
}

TSessions::~TSessions() {
    Clear();
}

TSession& TSessions::Add(SessionKind kind) {
    std::lock_guard lock(mutex_);
    // Entries are unique_ptrs, so the returned reference stays valid as the vector grows, until
    // the entry is removed.
    entries_.push_back(std::make_unique<TSession>(kind));
    return *entries_.back();
}

std::size_t TSessions::Count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

TSession* TSessions::Get(std::size_t index) const {
    std::lock_guard lock(mutex_);
    // An out-of-range index gives null. The pointer outlives the mutex and is valid only until
    // that entry is removed.
    return index < entries_.size() ? entries_[index].get() : nullptr;
}

TSession* TSessions::FindById(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
        // Entries without a session object are never matched.
        if (entry->Object() != nullptr && entry->Id() == id) {
            return entry.get();
        }
    }
    return nullptr;
}

std::unique_ptr<TSession> TSessions::Extract(std::size_t index) {
    std::lock_guard lock(mutex_);
    if (index >= entries_.size()) {
        return nullptr;
    }
    // Ownership moves to the caller, and every later entry's index drops by one.
    auto entry = std::move(entries_[index]);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    return entry;
}

bool TSessions::Delete(std::size_t index) {
    // An out-of-range index yields null, which Ended ignores, and false is returned.
    auto entry = Extract(index);
    // Destroyed outside the mutex: a session's destruction may take the
    // store lock or wait for its thread.
    Ended(entry.get());
    return entry != nullptr;
}

void TSessions::Ended(const TSession* entry) const {
    // Reported once the session has settled, when the caller drops the entry:
    // a received file has its final name (or its failure its reason) by then,
    // and nothing between taking it off the list and settling runs the loop.
    if (entry != nullptr && entry->Object() != nullptr && onEnded_) {
        entry->Object()->ReportEndTo(onEnded_);
    }
}

bool TSessions::DeleteById(std::uint32_t id) {
    std::unique_ptr<TSession> entry;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(entries_.begin(), entries_.end(), [id](const auto& e) {
            return e->Object() != nullptr && e->Id() == id;
        });
        if (it == entries_.end()) {
            return false;
        }
        // The entry is moved out under the mutex, then reported and destroyed after the block
        // releases it.
        entry = std::move(*it);
        entries_.erase(it);
    }
    Ended(entry.get());
    return true;
}

void TSessions::Clear() {
    // Sessions cleared with the list (stopping) have not ended: no report.
    while (Extract(0) != nullptr) {
    }
}

// fn runs with the mutex held. Calling another TSessions member from fn would lock the same
// non-recursive mutex again.
void TSessions::ForEach(const std::function<void(TSession&)>& fn) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
        fn(*entry);
    }
}

void RestoreSessions(TSessions& list, TRegFileSettings& store, const std::string& accountKey,
                     const std::vector<SessionKind>& kinds, IStoredSessionFactory& factory) {
    const std::string sessionsPath = accountKey + std::string(settings::kSessionsKey);
    std::vector<std::string> keys;
    {
        // The key list is taken under one lock. Each record is then read under its own lock, which
        // is released before any factory call.
        StoreLock lock(store);
        // The sessions key is created when missing. If it cannot be opened, nothing is restored.
        if (!store.OpenKey(sessionsPath, true)) {
            return;
        }
        store.ListKeys(keys);
    }
    for (const std::string& key : keys) {
        const std::string path = sessionsPath + "\\" + key;
        int kindValue = 0;
        std::uint32_t id = 0;
        std::string peer;
        int type = 0;
        {
            StoreLock lock(store);
            // A key removed between listing and opening is skipped.
            if (!store.OpenKey(path, false)) {
                continue;
            }
            // A record without SessionKind reads as 0, MultiStream. Records of kinds not in
            // `kinds` are left in the store untouched.
            kindValue = store.ReadInteger("", stored::kSessionKind, 0);
            const bool ours = std::any_of(kinds.begin(), kinds.end(), [&](SessionKind k) {
                return static_cast<int>(k) == kindValue;
            });
            if (!ours) {
                continue;
            }
            // A record without a usable SessionId is still named by its id.
            id = store.ReadCardinal("", stored::kSessionId, HexToInt(key));
            peer = store.ReadString("", stored::kDestJid, "");
            type = store.ReadInteger("", stored::kSessionType, 0);
        }
        // An id already in the list is not restored a second time.
        if (list.FindById(id) != nullptr) {
            continue;
        }
        const auto kind = static_cast<SessionKind>(kindValue);
        // Any SessionType other than 1 is treated as Send.
        const auto direction = type == 1 ? Direction::Receive : Direction::Send;
        auto session = factory.CreateStored(kind, direction, id, peer);
        if (!session) {
            continue;
        }
        // The raw pointer is kept before ownership moves into the list. It stays valid while the
        // entry remains there.
        TTransferSession* object = session.get();
        list.Add(kind).SetObject(std::move(session));
        try {
            object->LoadStored(factory.CurrentLimit(kind, direction));
        } catch (const std::exception& e) {
            Log("TSessions", "Stored session " + key + ": " + e.what());
            // A failed load marks the session cancelling, so the status check below removes it.
            object->SetStatus(kCanceling);
        }
        const int status = object->Status();
        // Only statuses 5 to 7 are kept. For example, a Finished (4) or Canceled (9) record is
        // dropped from the list, with its end reported, and its key is deleted.
        if (status < kWait || status > kSuspended) {
            list.DeleteById(object->Id());
            StoreLock lock(store);
            store.DeleteKey(path);
        } else {
            factory.Restored(*object);
        }
    }
}

}  // namespace qfx
