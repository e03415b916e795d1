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
        thread_ = std::thread([this] { Loop(); });
    }
}

TInBandScheduler::~TInBandScheduler() {
    {
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopCondition_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TInBandScheduler::Pause() {
    std::unique_lock lock(stateMutex_);
    const int count = ++pauses_;
    if (inRound_ && roundThread_ == std::this_thread::get_id()) {
        return;  // called from inside the round: nothing else runs
    }
    if (!roundDone_.wait_for(lock, pauseBound_, [this] { return !inRound_; })) {
        Log(kClass, "Scheduler pause timed out, pause count " + std::to_string(count));
    }
}

void TInBandScheduler::Resume() {
    std::lock_guard lock(stateMutex_);
    --pauses_;
}

int TInBandScheduler::PauseCount() const {
    std::lock_guard lock(stateMutex_);
    return pauses_;
}

bool TInBandScheduler::RunGuarded() {
    {
        std::lock_guard lock(stateMutex_);
        if (pauses_ > 0 || inRound_) {
            return false;
        }
        inRound_ = true;
        roundThread_ = std::this_thread::get_id();
    }
    ++rounds_;
    try {
        round_();
    } catch (const std::exception& e) {
        Log(kClass, std::string("Scheduler round: ") + e.what());
    } catch (...) {
        Log(kClass, "Scheduler round: unknown exception");
    }
    {
        std::lock_guard lock(stateMutex_);
        inRound_ = false;
    }
    roundDone_.notify_all();
    return true;
}

bool TInBandScheduler::RunRound() {
    return RunGuarded();
}

void TInBandScheduler::Loop() {
    try {
        std::unique_lock lock(stopMutex_);
        while (!stopping_) {
            lock.unlock();
            const bool ran = RunGuarded();
            lock.lock();
            stopCondition_.wait_for(lock, ran ? kRoundInterval : kPausedInterval,
                                    [this] { return stopping_; });
        }
        Log(kClass, "In-band scheduler thread ended");
    } catch (const std::exception& e) {
        Log(kClass, std::string("In-band scheduler thread ended: ") + e.what());
    }
}

}  // namespace qfx
