/*
 * Runs closures on the main thread through IEventLoop, dropping them once the dispatcher has shut
 * down or their Receiver has been revoked. Each side holds a WaiterList: its closed flag gates
 * execution, and its weak list of Waiters lets shutdown or revocation wake each worker blocked in
 * PostAndWait with false. Each posted closure owns a shared Request that checks both lists through
 * weak pointers when it runs. The Request reports to its waiter from Run or, if it never runs,
 * from its destructor. A Waiter finishes once, so whichever comes first decides the result.
 */
#include "util/MainThreadDispatcher.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace qfx {

namespace {

// Completion shared by a waiting worker and the request it posted.
struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool ran = false;

    void Finish(bool didRun) {
        std::lock_guard lock(mutex);
        if (!finished) {
            finished = true;
            ran = didRun;
            done.notify_all();
        }
    }
};

// Waiters to release when their receiver or the dispatcher goes away.
class WaiterList {
  public:
    bool Add(const std::shared_ptr<Waiter>& waiter) {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return false;
        }
        // Expired entries are pruned on each Add, so the list holds only waiters that are still
        // alive.
        std::erase_if(waiters_, [](const auto& w) { return w.expired(); });
        waiters_.push_back(waiter);
        return true;
    }
    void ReleaseAll() {
        // closed_ is set first, so later Adds fail; the waiters are finished outside mutex_, so no
        // Waiter mutex is taken while it is held.
        std::vector<std::weak_ptr<Waiter>> waiters;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            waiters.swap(waiters_);
        }
        for (const auto& w : waiters) {
            if (auto waiter = w.lock()) {
                waiter->Finish(false);
            }
        }
    }
    bool Closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

  private:
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::vector<std::weak_ptr<Waiter>> waiters_;
};

}  // namespace

struct MainThreadDispatcher::State : WaiterList {};
struct MainThreadDispatcher::Receiver::Waiters : WaiterList {};

MainThreadDispatcher::Receiver::Receiver() : alive_(std::make_shared<Waiters>()) {}
MainThreadDispatcher::Receiver::~Receiver() {
    Revoke();
}
void MainThreadDispatcher::Receiver::Revoke() {
    alive_->ReleaseAll();
}

namespace {

// Runs the request unless the receiver or the dispatcher is gone; always
// reports the outcome to a waiter, also when the posted closure is destroyed
// without ever running (a loop torn down with requests still queued).
class Request {
  public:
    Request(std::weak_ptr<const WaiterList> state, std::weak_ptr<const WaiterList> receiver,
            std::function<void()> fn, std::shared_ptr<Waiter> waiter)
        : state_(std::move(state)),
          receiver_(std::move(receiver)),
          fn_(std::move(fn)),
          waiter_(std::move(waiter)) {}
    ~Request() {
        if (waiter_) {
            waiter_->Finish(false);
        }
    }

    void Run() {
        bool ran = false;
        const auto state = state_.lock();
        const auto receiver = receiver_.lock();
        // Checked on the main thread just before running, so a revoke or shutdown after posting
        // still stops fn_; a destroyed Receiver or dispatcher fails the lock and counts as closed.
        if (state && !state->Closed() && receiver && !receiver->Closed()) {
            fn_();
            ran = true;
        }
        if (waiter_) {
            waiter_->Finish(ran);
            waiter_.reset();
        }
    }

  private:
    std::weak_ptr<const WaiterList> state_;
    std::weak_ptr<const WaiterList> receiver_;
    std::function<void()> fn_;
    std::shared_ptr<Waiter> waiter_;
};

}  // namespace

MainThreadDispatcher::MainThreadDispatcher(IEventLoop& loop)
    : loop_(loop), state_(std::make_shared<State>()) {}

MainThreadDispatcher::~MainThreadDispatcher() {
    Shutdown();
}

void MainThreadDispatcher::Shutdown() {
    state_->ReleaseAll();
}

void MainThreadDispatcher::Post(const Receiver& receiver, std::function<void()> fn) {
    if (state_->Closed()) {
        return;
    }
    // The closure passed to the loop holds the only strong reference to the Request.
    auto request = std::make_shared<Request>(state_, receiver.alive_, std::move(fn), nullptr);
    loop_.PostToMain([request] { request->Run(); });
}

bool MainThreadDispatcher::PostAndWait(const Receiver& receiver, std::function<void()> fn) {
    if (state_->Closed() || receiver.alive_->Closed()) {
        return false;
    }
    // On the main thread fn runs directly: waiting for the loop from its own thread would never
    // finish.
    if (loop_.IsMainThread()) {
        fn();
        return true;
    }
    auto waiter = std::make_shared<Waiter>();
    // Registered with both lists so that either shutdown or revocation ends the wait; if one list
    // closed after the check above, nothing is posted.
    if (!state_->Add(waiter) || !receiver.alive_->Add(waiter)) {
        return false;
    }
    auto request = std::make_shared<Request>(state_, receiver.alive_, std::move(fn), waiter);
    loop_.PostToMain([request] { request->Run(); });
    // The loop's copy is now the only owner, so a queued closure destroyed without running calls
    // ~Request, which finishes the waiter with false instead of leaving this thread blocked.
    request.reset();
    std::unique_lock lock(waiter->mutex);
    // The predicate covers spurious wakeups and a Finish that happened before the wait began.
    waiter->done.wait(lock, [&] { return waiter->finished; });
    return waiter->ran;
}

}  // namespace qfx
