/*
 * Implements the recording host and the hand-driven event loop that plug-in tests run against.
 * FakeHost hands out ids from one counter, starting at 100, for menu items, stanza handlers,
 * notifiers and drop-handler registrations, so ids of different kinds never collide. Tests read
 * the public maps, set status, and call Deliver to push stanzas into whatever handlers are
 * registered. SendXml is the only host entry that takes a lock, because plug-in code may send from
 * other threads. ManualEventLoop keeps timers and posted work until the test calls FireTimers or
 * RunPosted; only the post queue is guarded.
 */
#include "plugin/fakehost_fixture.h"

#include <thread>

#include "util/Utf.h"

namespace qfx::testing {

namespace {
// Thread id taken during static initialization; IsMainThread compares against it, so the thread
// that runs the tests counts as the main thread.
const std::thread::id kMainThread = std::this_thread::get_id();
}

vask::HResult FakeHost::QueryInterface(const vask::Iid& iid, void** out) {
    // IUnknown and IVASK share one base; the v2 and v5 interfaces are answered only while their
    // offer flags are set, which lets a test act as an older host.
    if (iid == vask::IID_IVASK || iid == vask::IID_IUnknown) {
        *out = static_cast<vask::IVASK*>(this);
    } else if (iid == vask::IID_IVASKv2 && offerV2) {
        *out = static_cast<vask::IVASKv2*>(this);
    } else if (iid == vask::IID_IVASKv5 && offerV5) {
        *out = static_cast<vask::IVASKv5*>(this);
    } else {
        *out = nullptr;
        return vask::kNoInterface;
    }
    // A successful query adds a reference, as callers release what they receive; the count does
    // not control lifetime here.
    AddRef();
    return vask::kOk;
}

std::vector<std::string> FakeHost::Sent() {
    std::lock_guard lock(sentMutex_);
    // Returns a copy, so the test can inspect it while other threads keep appending.
    return sent_;
}

void FakeHost::ClearSent() {
    std::lock_guard lock(sentMutex_);
    sent_.clear();
}

bool FakeHost::SendXml(const char16_t* xml) {
    std::lock_guard lock(sentMutex_);
    sent_.push_back(ToUtf8(xml));
    // The stanza is recorded even while offline; only the return value tells the sender it was
    // refused.
    return status.load() != vask::kStatusOffline;
}

std::int32_t FakeHost::AddMenuItem(std::uint32_t mask, std::int32_t, const char16_t* caption,
                                   vask::IVASKMenuHandler* handler) {
    menuItems[nextId_] = {mask, caption, handler};
    // The counter is shared with the other registrations: if the first menu item gets 100, the
    // next handler gets 101.
    return nextId_++;
}

std::int32_t FakeHost::RegisterHandler(const char16_t* pattern, vask::IVASKStanzaHandler* handler) {
    handlers[nextId_] = {pattern, handler};
    return nextId_++;
}

std::int32_t FakeHost::AddNotifier(const char16_t* text, std::int32_t) {
    notifiers[nextId_] = text;
    return nextId_++;
}

std::int32_t FakeHost::RegisterDropHandler(vask::IVASKDropHandler* handler, std::int32_t) {
    dropHandler = handler;
    // A second registration replaces the stored pointer but still uses up a fresh id.
    return nextId_++;
}

void FakeHost::RemoveNotifier(std::int32_t id, vask::IVASKNotifierHandler*) {
    // Removing a notifier also forgets its attached handler; erasing an unknown id does nothing.
    notifiers.erase(id);
    attached.erase(id);
}

std::int32_t FakeHost::HandlerId(std::u16string_view pattern) const {
    // Scans in ascending id order, so the lowest id whose pattern matches exactly wins; -1 when
    // none does.
    for (const auto& [id, h] : handlers) {
        if (h.pattern == pattern) {
            return id;
        }
    }
    return -1;
}

std::optional<std::int32_t> FakeHost::Deliver(std::u16string_view pattern, const std::string& xml) {
    std::optional<std::int32_t> result;
    const std::u16string text = ToUtf16(xml);
    // Copy: a handler may unregister handlers while it runs.
    const auto snapshot = handlers;
    for (const auto& [id, h] : snapshot) {
        if (h.pattern == pattern) {
            // With several matches, each handler runs and the result of the highest id is
            // returned.
            result = h.handler->HandleStanza(id, text.c_str());
        }
    }
    return result;
}

IEventLoop::TimerId ManualEventLoop::StartTimer(int, std::function<void()> callback) {
    // The interval is ignored; callbacks run only from FireTimers.
    timers_[next_] = std::move(callback);
    return next_++;
}

void ManualEventLoop::PostToMain(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
}

bool ManualEventLoop::IsMainThread() const {
    return std::this_thread::get_id() == kMainThread;
}

void ManualEventLoop::FireTimers() {
    // Iterates a copy so callbacks may start or stop timers; the count check skips a timer that an
    // earlier callback stopped in the same pass, and timers added during the pass wait for the
    // next call.
    const auto snapshot = timers_;
    for (const auto& [id, cb] : snapshot) {
        if (timers_.count(id) != 0) {
            cb();
        }
    }
}

int ManualEventLoop::RunPosted() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // The queue is swapped out under the lock and run outside it, so a posted function can
        // post again (its work lands in the next batch) and posting threads are not blocked while
        // functions run.
        batch.swap(posted_);
    }
    for (auto& fn : batch) {
        fn();
    }
    return static_cast<int>(batch.size());
}

}  // namespace qfx::testing
