// The thread that paces all in-band sending of one manager. A round sends
// as many blocks as the meters allow (up to a bound, and ending early when a
// pause is requested) and tells the thread when to run the next one: at
// once, after a delay (a meter holds every ready session back until then),
// or not until Wake (nothing is ready). So an idle scheduler does not poll.
//
// Resume counts as a wake. Wake is exact: it raises a counter under the state mutex; a round that
// began before the last Wake is followed by another at once, so a session
// that became ready while a round ran is not left waiting.
//
// The pause handshake is exact: a round starts only after checking, under the
// state mutex, that the pause counter is 0, and marks itself running there;
// Pause raises the counter under the same mutex and then waits until no round
// is running. So when Pause returns no round is in progress and none starts
// until the matching Resume. Pause gives up waiting after a bound (1 s) and
// goes on, logging it, as a round never waits for the user-interface thread
// and a stuck one must not freeze the user interface; WaitRoundOver waits
// without a bound, for callers that are about to destroy what a round uses.
// A round checks PauseRequested between blocks.
//
// Without a thread (tests) the owner runs rounds with RunRound.
//
// Threads: Pause, Resume, WaitRoundOver and RunRound from the user-interface
// thread (Pause and WaitRoundOver from inside a round also return at once);
// Wake and PauseRequested from any thread; the round function runs on the
// scheduler thread or in RunRound; no exception leaves it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace qfx {

class TInBandScheduler {
  public:
    // What a round asks for next: the delay until the next round (zero: at
    // once), or nullopt: nothing to do until Wake.
    using Next = std::optional<std::chrono::microseconds>;
    using Round = std::function<Next()>;

    // After a round that threw, and the longest sleep of a throttled
    // scheduler (limits may change, clocks may jump).
    static constexpr std::chrono::milliseconds kRetryInterval{10};
    static constexpr std::chrono::milliseconds kMaxDelay{1000};
    static constexpr std::chrono::milliseconds kPauseBound{1000};

    // round must outlive the scheduler. startThread false: no thread until
    // Start; rounds run only through RunRound.
    TInBandScheduler(Round round, bool startThread,
                     std::chrono::milliseconds pauseBound = kPauseBound);
    // Stop.
    ~TInBandScheduler();
    TInBandScheduler(const TInBandScheduler&) = delete;
    TInBandScheduler& operator=(const TInBandScheduler&) = delete;

    // Starts the thread (once the round's owner is complete); once only.
    void Start();
    // Stops and joins the thread (promptly: its sleeps wake on stop); the
    // round is not called again from it.
    void Stop();

    void Pause();
    void Resume();
    int PauseCount() const;
    bool PauseRequested() const;
    // Waits until no round runs (no bound).
    void WaitRoundOver();

    // Something may have become ready: run a round soon.
    void Wake();

    // One round now on the calling thread; false (nothing run) while paused.
    bool RunRound();

    std::uint64_t Rounds() const { return rounds_.load(); }
    // The thread sleeps until Wake (nothing was ready after its last round).
    bool Idle() const;

  private:
    void Loop();
    // Runs a round unless paused or one runs; the round's answer, if it ran.
    std::optional<Next> RunGuarded();

    Round round_;
    std::chrono::milliseconds pauseBound_;
    std::atomic<std::uint64_t> rounds_{0};

    mutable std::mutex stateMutex_;
    std::condition_variable changed_;  // round over, resume, wake or stop
    int pauses_ = 0;                   // guarded by stateMutex_
    bool inRound_ = false;             // guarded by stateMutex_
    std::thread::id roundThread_;      // guarded by stateMutex_
    std::uint64_t wakes_ = 0;          // guarded by stateMutex_
    std::uint64_t wakesSeen_ = 0;      // at the last round's start; stateMutex_
    bool idle_ = false;                // guarded by stateMutex_
    bool stopping_ = false;            // guarded by stateMutex_
    std::thread thread_;
};

}  // namespace qfx
