// The thread that paces all in-band sending of one manager: every 10 ms it
// runs one round (pick a session, have it build its next block, send it),
// unless the scheduler is paused.
//
// The pause handshake is exact: a round starts only after checking, under the
// state mutex, that the pause counter is 0, and marks itself running there;
// Pause raises the counter under the same mutex and then waits until no round
// is running. So when Pause returns no round is in progress and none starts
// until the matching Resume. Pause gives up waiting after a bound (1 s) and
// goes on, logging it, as a round never waits for the user-interface thread
// and a stuck one must not freeze the user interface.
//
// Without a thread (tests) the owner runs rounds with RunRound.
//
// Threads: Pause, Resume and RunRound from the user-interface thread (Pause
// from inside a round also returns at once); the round function runs on the
// scheduler thread or in RunRound; no exception leaves it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qfx {

class TInBandScheduler {
  public:
    using Round = std::function<void()>;

    static constexpr std::chrono::milliseconds kRoundInterval{10};
    static constexpr std::chrono::milliseconds kPausedInterval{5};
    static constexpr std::chrono::milliseconds kPauseBound{1000};

    // round must outlive the scheduler. startThread false: no thread; rounds
    // run only through RunRound.
    TInBandScheduler(Round round, bool startThread,
                     std::chrono::milliseconds pauseBound = kPauseBound);
    // Stops and joins the thread (promptly: its sleeps wake on stop).
    ~TInBandScheduler();
    TInBandScheduler(const TInBandScheduler&) = delete;
    TInBandScheduler& operator=(const TInBandScheduler&) = delete;

    void Pause();
    void Resume();
    int PauseCount() const;

    // One round now on the calling thread; false (nothing run) while paused.
    bool RunRound();

    std::uint64_t Rounds() const { return rounds_.load(); }

  private:
    void Loop();
    bool RunGuarded();

    Round round_;
    std::chrono::milliseconds pauseBound_;
    std::atomic<std::uint64_t> rounds_{0};

    mutable std::mutex stateMutex_;
    std::condition_variable roundDone_;
    int pauses_ = 0;               // guarded by stateMutex_
    bool inRound_ = false;         // guarded by stateMutex_
    std::thread::id roundThread_;  // guarded by stateMutex_

    std::mutex stopMutex_;
    std::condition_variable stopCondition_;
    bool stopping_ = false;  // guarded by stopMutex_
    std::thread thread_;
};

}  // namespace qfx
