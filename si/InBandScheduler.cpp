/*
 * Implements the scheduler thread's loop and the pause and wake handshake around one round
 * callback. All state shared between the user-interface thread and the scheduler thread is guarded
 * by stateMutex_. changed_ is notified on each change a waiter may wait for: a round ending, a
 * resume, a wake or a stop. RunGuarded is the only place a round starts, for the thread and for
 * RunRound alike, so the pause check and the running mark always happen together under the mutex.
 */
#include "si/InBandScheduler.h"

#include <exception>
#include <string>

#include "util/DebugLog.h"

namespace qfx {

namespace {
constexpr std::string_view kClass = "TJ96Manager";
}

TInBandScheduler::TInBandScheduler(Round round, bool startThread,
                                   std::chrono::milliseconds pauseBound)
    : round_(std::move(round)), pauseBound_(pauseBound) {
    if (startThread) {
        Start();
    }
}

TInBandScheduler::~TInBandScheduler() {
    Stop();
}

void TInBandScheduler::Start() {
    // While a thread exists, a second Start does nothing.
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { Loop(); });
    }
}

void TInBandScheduler::Stop() {
    {
        std::lock_guard lock(stateMutex_);
        // Set under the mutex, so a Loop between its check and its wait cannot miss the notify.
        stopping_ = true;
    }
    changed_.notify_all();
    // Also works with no thread. The join waits for a running round to end, because Loop checks
    // stopping_ only between rounds.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TInBandScheduler::Pause() {
    std::unique_lock lock(stateMutex_);
    const int count = ++pauses_;
    // Waiting here would deadlock: the round cannot end while its own thread waits for it. The
    // counter is still raised, so no new round starts.
    if (inRound_ && roundThread_ == std::this_thread::get_id()) {
        return;  // called from inside the round: nothing else runs
    }
    // On timeout the counter stays raised, so no further round starts, but the overrunning round
    // may still be running when Pause returns.
    if (!changed_.wait_for(lock, pauseBound_, [this] { return !inRound_; })) {
        Log(kClass, "Scheduler pause timed out, pause count " + std::to_string(count));
    }
}

void TInBandScheduler::Resume() {
    {
        std::lock_guard lock(stateMutex_);
        // Each Resume must pair with an earlier Pause: the counter is not clamped at zero.
        --pauses_;
        // What was changed meanwhile (a session added or resumed) may be
        // ready: a round looks.
        ++wakes_;
    }
    changed_.notify_all();
}

int TInBandScheduler::PauseCount() const {
    std::lock_guard lock(stateMutex_);
    return pauses_;
}

bool TInBandScheduler::PauseRequested() const {
    std::lock_guard lock(stateMutex_);
    return pauses_ > 0 || stopping_;
}

void TInBandScheduler::WaitRoundOver() {
    std::unique_lock lock(stateMutex_);
    if (inRound_ && roundThread_ == std::this_thread::get_id()) {
        return;
    }
    // No bound: used by callers that will destroy what the round uses.
    changed_.wait(lock, [this] { return !inRound_; });
}

void TInBandScheduler::Wake() {
    {
        std::lock_guard lock(stateMutex_);
        ++wakes_;
    }
    changed_.notify_all();
}

bool TInBandScheduler::Idle() const {
    std::lock_guard lock(stateMutex_);
    return idle_;
}

std::optional<TInBandScheduler::Next> TInBandScheduler::RunGuarded() {
    {
        std::lock_guard lock(stateMutex_);
        // Refuses while paused and also while another thread's round runs, for example RunRound
        // called while the thread is mid-round.
        if (pauses_ > 0 || inRound_) {
            return std::nullopt;
        }
        inRound_ = true;
        roundThread_ = std::this_thread::get_id();
        // Snapshot of the wake counter at the round's start; Loop compares against it to learn
        // whether a Wake came during the round.
        wakesSeen_ = wakes_;
    }
    ++rounds_;
    // Used only when the round throws: the next round comes after kRetryInterval.
    Next next = std::chrono::microseconds(kRetryInterval);
    try {
        next = round_();
    } catch (const std::exception& e) {
        Log(kClass, std::string("Scheduler round: ") + e.what());
    } catch (...) {
        Log(kClass, "Scheduler round: unknown exception");
    }
    {
        std::lock_guard lock(stateMutex_);
        // Cleared on the exception path too, so Pause and WaitRoundOver waiters are always
        // released.
        inRound_ = false;
    }
    changed_.notify_all();
    return next;
}

bool TInBandScheduler::RunRound() {
    return RunGuarded().has_value();
}

void TInBandScheduler::Loop() {
    try {
        for (;;) {
            const std::optional<Next> ran = RunGuarded();
            std::unique_lock lock(stateMutex_);
            // Checked under the lock after every round, so Stop takes effect before any further
            // wait or round.
            if (stopping_) {
                break;
            }
            if (!ran) {
                // Paused: on at the matching Resume.
                changed_.wait(lock, [this] { return stopping_ || pauses_ == 0; });
                continue;
            }
            // A Wake since the round began may concern what it already saw
            // as not ready: run again rather than sleep over it.
            const auto woken = [this] { return stopping_ || wakes_ != wakesSeen_; };
            // nullopt: sleep until a Wake or Stop, and report Idle meanwhile. A zero delay skips
            // waiting and runs the next round at once.
            if (!*ran) {
                idle_ = true;
                changed_.wait(lock, woken);
                idle_ = false;
            } else if ((*ran)->count() > 0) {
                // Capped at kMaxDelay. Example: a round asking for 5 s sleeps 1 s; one asking for
                // 300 µs sleeps 300 µs unless woken sooner.
                const auto delay = std::min<std::chrono::microseconds>(**ran, kMaxDelay);
                changed_.wait_for(lock, delay, woken);
            }
        }
        Log(kClass, "In-band scheduler thread ended");
    } catch (const std::exception& e) {
        Log(kClass, std::string("In-band scheduler thread ended: ") + e.what());
    }
}

}  // namespace qfx
