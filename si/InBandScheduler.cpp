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
    const int count = ++pauses_;
    if (roundMutex_.try_lock_for(pauseBound_)) {
        roundMutex_.unlock();
    } else {
        Log(kClass, "Scheduler pause timed out, pause count " + std::to_string(count));
    }
}

void TInBandScheduler::Resume() {
    --pauses_;
}

bool TInBandScheduler::RunGuarded() {
    std::lock_guard lock(roundMutex_);
    if (pauses_.load() > 0) {
        return false;
    }
    ++rounds_;
    try {
        round_();
    } catch (const std::exception& e) {
        Log(kClass, std::string("Scheduler round: ") + e.what());
    } catch (...) {
        Log(kClass, "Scheduler round: unknown exception");
    }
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
            const bool ran = pauses_.load() == 0 && RunGuarded();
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
