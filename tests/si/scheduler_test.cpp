// The in-band scheduler's pause handshake and thread, and the choice of the
// next sender by bytes sent and priority.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "plugin/SessionTypes.h"
#include "si/InBandScheduler.h"
#include "si/SendChoice.h"

namespace qfx {
namespace {

using namespace std::chrono_literals;

// With the second constructor argument false, the test drives every round itself, and RunRound
// reports whether one ran. Two Pause calls need two Resume calls, so only the first and last
// RunRound reach the callback, giving two rounds.
TEST(SchedulerTest, NoRoundRunsWhilePaused) {
    int rounds = 0;
    TInBandScheduler scheduler(
        [&]() -> TInBandScheduler::Next {
            ++rounds;
            return std::nullopt;
        },
        false);
    EXPECT_TRUE(scheduler.RunRound());
    scheduler.Pause();
    scheduler.Pause();
    EXPECT_FALSE(scheduler.RunRound());
    scheduler.Resume();
    EXPECT_FALSE(scheduler.RunRound()) << "pauses nest";
    scheduler.Resume();
    EXPECT_TRUE(scheduler.RunRound());
    EXPECT_EQ(rounds, 2);
}

// The scheduler's thread enters round one and blocks in it. Pause, called from another thread,
// must not return until that round ends.
TEST(SchedulerTest, PauseWaitsForTheRoundInProgress) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> roundOver{false};
    std::atomic<int> rounds{0};
    TInBandScheduler scheduler(
        [&]() -> TInBandScheduler::Next {
            if (++rounds == 1) {
                entered.set_value();
                released.wait();
                roundOver = true;
            }
            // A zero delay asks for the next round at once, so the thread keeps running rounds.
            return std::chrono::microseconds(0);
        },
        true);
    entered.get_future().wait();

    auto pause = std::async(std::launch::async, [&] {
        scheduler.Pause();
        return roundOver.load();
    });
    // A nonzero PauseCount shows Pause has registered, so the check below sees a blocked Pause
    // rather than one not yet started.
    while (scheduler.PauseCount() == 0) {
        std::this_thread::yield();
    }
    EXPECT_NE(pause.wait_for(0ms), std::future_status::ready);
    release.set_value();
    EXPECT_TRUE(pause.get()) << "Pause returned while the round was still running";

    // Once Pause has returned, no round may start, either on the thread or through RunRound.
    const int during = rounds.load();
    EXPECT_FALSE(scheduler.RunRound());
    EXPECT_EQ(rounds.load(), during);
    scheduler.Resume();
}

// The third argument bounds Pause's wait for a running round. The round here stays stuck, so Pause
// returns after about 20 ms with the pause still counted.
TEST(SchedulerTest, PauseGivesUpAfterItsBound) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool first = true;
    TInBandScheduler scheduler(
        [&]() -> TInBandScheduler::Next {
            if (first) {
                first = false;
                entered.set_value();
                released.wait();
            }
            return std::nullopt;
        },
        true, 20ms);
    entered.get_future().wait();
    scheduler.Pause();  // returns although the round is stuck
    EXPECT_EQ(scheduler.PauseCount(), 1);
    // The release comes before Resume so the thread can finish its round and the scheduler can be
    // destroyed.
    release.set_value();
    scheduler.Resume();
}

// A Pause made by the callback itself cannot wait for its own round. It returns at once, yet the
// request is recorded.
TEST(SchedulerTest, PauseFromInsideARoundReturnsAtOnce) {
    bool paused = false;
    TInBandScheduler* self = nullptr;
    TInBandScheduler scheduler(
        [&]() -> TInBandScheduler::Next {
            self->Pause();
            paused = self->PauseRequested();
            self->Resume();
            return std::nullopt;
        },
        false);
    self = &scheduler;
    EXPECT_TRUE(scheduler.RunRound());
    EXPECT_TRUE(paused);
}

// Rounds one and two throw. The thread survives and starts round three without any Wake.
TEST(SchedulerTest, ARoundThatThrowsDoesNotEndTheThread) {
    std::atomic<int> rounds{0};
    std::promise<void> third;
    TInBandScheduler scheduler(
        [&]() -> TInBandScheduler::Next {
            const int n = ++rounds;
            if (n == 3) {
                third.set_value();
            }
            if (n <= 2) {
                throw std::runtime_error("round failed");
            }
            return std::nullopt;
        },
        true);
    EXPECT_EQ(third.get_future().wait_for(10s), std::future_status::ready);
}

// Waits (without a deadline of its own: ctest's timeout ends a hang) until
// the scheduler's thread sleeps until woken.
void WaitUntilIdle(const TInBandScheduler& scheduler) {
    while (!scheduler.Idle()) {
        std::this_thread::yield();
    }
}

// The thread polled every 10 ms whether or not anything was ready.
TEST(SchedulerTest, IdleSchedulerRunsNoRoundUntilWoken) {
    // The start-up round finds nothing and the thread goes idle. Only Wake brings a further round,
    // so the count goes from one to two.
    TInBandScheduler scheduler([]() -> TInBandScheduler::Next { return std::nullopt; }, true);
    WaitUntilIdle(scheduler);
    EXPECT_EQ(scheduler.Rounds(), 1u);
    scheduler.Wake();
    while (scheduler.Rounds() < 2) {
        std::this_thread::yield();
    }
    WaitUntilIdle(scheduler);
    EXPECT_EQ(scheduler.Rounds(), 2u);
}

// A session that becomes ready while a round runs wakes the scheduler during
// that round; the round, which found nothing, must not put that wake to sleep.
TEST(SchedulerTest, WakeDuringARoundIsNotLost) {
    TInBandScheduler* self = nullptr;
    std::atomic<int> rounds{0};
    std::promise<void> created;
    std::shared_future<void> ready = created.get_future().share();
    TInBandScheduler scheduler(
        [&]() -> TInBandScheduler::Next {
            // This wait is needed because self is set only after the constructor has started the
            // thread.
            ready.wait();
            // Only round one wakes. A second round shows that wake was kept, and a count of two
            // shows that nothing followed it.
            if (++rounds == 1) {
                self->Wake();
            }
            return std::nullopt;
        },
        true);
    self = &scheduler;
    created.set_value();
    while (rounds.load() < 2) {
        std::this_thread::yield();
    }
    WaitUntilIdle(scheduler);
    EXPECT_EQ(rounds.load(), 2);
}

// Resume must run a round even when the scheduler was idle, taking the count from the start-up
// round to two.
TEST(SchedulerTest, PausedSchedulerRunsAgainOnResume) {
    std::atomic<int> rounds{0};
    TInBandScheduler scheduler(
        [&]() -> TInBandScheduler::Next {
            ++rounds;
            return std::nullopt;
        },
        true);
    WaitUntilIdle(scheduler);
    scheduler.Pause();
    scheduler.Resume();
    while (rounds.load() < 2) {
        std::this_thread::yield();
    }
    WaitUntilIdle(scheduler);
    EXPECT_EQ(rounds.load(), 2);
}

// The score is bytes sent times PriorityWeight; the smallest wins, ties go to the earlier index,
// and an empty list gives nullopt. Examples: 600·4=2400 against 2000·1 picks 1; 2000 against
// 400·4=1600 picks 1; 1000·2 ties 2000·1, so 0; priority 7 weighs 2, and 2000 against 999·2=1998
// gives 1; zero bytes scores 0.
TEST(SendChoiceTest, SmallestWeightedSumWins) {
    struct Case {
        const char* what;
        std::vector<SendCandidate> candidates;
        std::optional<std::size_t> winner;
    };
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"one", {{5000, kPriorityLow}}, 0},
        {"High that sent 2000 before Low that sent 600",
         {{600, kPriorityLow}, {2000, kPriorityHigh}},
         1},
        {"Low that sent 400 before High that sent 2000",
         {{2000, kPriorityHigh}, {400, kPriorityLow}},
         1},
        {"equal products: the earlier", {{1000, kPriorityMidle}, {2000, kPriorityHigh}}, 0},
        {"unknown priority weighs as Midle", {{1000, 7}, {999, kPriorityMidle}}, 1},
        {"nothing sent yet", {{100, kPriorityHigh}, {0, kPriorityLow}}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseSender(c.candidates), c.winner) << c.what;
    }
    EXPECT_EQ(PriorityWeight(kPriorityLow), 4);
    EXPECT_EQ(PriorityWeight(kPriorityMidle), 2);
    EXPECT_EQ(PriorityWeight(kPriorityHigh), 1);
    // Values outside the three priorities, such as 7 and -1, weigh as Midle.
    EXPECT_EQ(PriorityWeight(-1), 2);
}

}  // namespace
}  // namespace qfx
