/*
 * Keeps three views of one channel's traffic, all fed by Count: next-allowed times that throttle
 * each direction, a ring of half-second byte slots summed for speed, and short histories of
 * quarter-second entries from which load is computed. Count advances the ring before adding to the
 * current slot. SlotSum and Speed call Count(0, 0) only to roll stale slots out before summing.
 */
#include "util/RateMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qfx {
namespace {

constexpr double kSlotSeconds = 0.5;
constexpr double kRingSeconds = 10.0;
constexpr double kEntrySeconds = 0.25;
constexpr double kCreditSeconds = 1.0;  // an idle channel may move 1 s worth at once
constexpr double kMaxLoad = 254.0;

// sum bytes against limit bytes/s over `seconds`; an empty interval counts
// as full when anything was moved in it.
double Ratio(std::uint64_t sum, std::uint32_t limit, double seconds) {
    // For example, 1000 bytes against 500 B/s over 4 s give 0.5.
    if (seconds <= 0) {
        return sum > 0 ? 1.0 : 0.0;
    }
    return static_cast<double>(sum) / (static_cast<double>(limit) * seconds);
}

}  // namespace

TRateMeter::TRateMeter(const IClock& clock) : clock_(&clock) {
    Reset();
}

void TRateMeter::Reset() {
    const DateTime now = clock_->Now();
    totalIn_ = 0;
    totalOut_ = 0;
    nextTotal_ = now;
    nextIn_ = now;
    nextOut_ = now;
    slotIndex_ = 0;
    slotStart_ = now;
    inSlots_.fill(0);
    outSlots_.fill(0);
    totalHistory_ = {};
    inHistory_ = {};
    outHistory_ = {};
}

void TRateMeter::SetLimits(std::uint32_t total, std::uint32_t in, std::uint32_t out) {
    totalLimit_ = total;
    inLimit_ = in;
    outLimit_ = out;
}

void TRateMeter::SetFactor(double factor) {
    factor_ = factor;
}

std::uint32_t TRateMeter::EffectiveInLimit() const {
    const double limit = std::round(static_cast<double>(inLimit_) * factor_);
    // Negative products give 0 too. For example, inLimit 1000 with factor 0.5 gives 500.
    if (!(limit > 0)) {
        return 0;  // also NaN
    }
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    return limit >= static_cast<double>(kMax) ? kMax : static_cast<std::uint32_t>(limit);
}

void TRateMeter::AdvanceRing(DateTime now) {
    // After 10 s or more every slot is stale, so the whole ring is cleared instead of stepped.
    if (ToSeconds(now - slotStart_) >= kRingSeconds) {
        inSlots_.fill(0);
        outSlots_.fill(0);
        slotIndex_ = 0;
        slotStart_ = now;
        return;
    }
    // Each step enters the next slot and zeroes it. slotStart_ moves by exactly 0.5 s, so slot
    // borders do not drift with call times.
    while (ToSeconds(now - slotStart_) > kSlotSeconds) {
        slotIndex_ = (slotIndex_ + 1) % kSlots;
        inSlots_[slotIndex_] = 0;
        outSlots_[slotIndex_] = 0;
        slotStart_ += Seconds(kSlotSeconds);
    }
}

void TRateMeter::Add(History& history, std::uint64_t bytes, DateTime now) {
    // An entry older than 0.25 s closes: the oldest done entry shifts out and the new bytes open a
    // fresh entry. A cleared entry (start 0) shifts in too, and LoadOf skips it.
    if (ToSeconds(now - history.current.start) > kEntrySeconds) {
        std::copy(history.done.begin() + 1, history.done.end(), history.done.begin());
        history.done.back() = history.current;
        history.current = Entry{bytes, now};
    } else {
        history.current.bytes += bytes;
    }
}

void TRateMeter::Count(std::uint32_t in, std::uint32_t out) {
    const DateTime now = clock_->Now();
    AdvanceRing(now);
    // Taking max(next, now − 1 s) banks at most one second of idle credit. With a 1000 B/s limit
    // after a long idle, Count(500) at t sets nextIn_ to t − 0.5 s, so receiving stays allowed;
    // 1000 more bytes push it to t + 0.5 s.
    const DateTime base = now - Seconds(kCreditSeconds);
    if (in > 0 && EffectiveInLimit() != 0) {
        Add(inHistory_, in, now);
        nextIn_ = std::max(nextIn_, base) +
                  Seconds(static_cast<double>(in) / (static_cast<double>(inLimit_) * factor_));
    }
    if (out > 0 && outLimit_ != 0) {
        Add(outHistory_, out, now);
        nextOut_ = std::max(nextOut_, base) + Seconds(static_cast<double>(out) / outLimit_);
    }
    const std::uint64_t both = std::uint64_t{in} + out;
    if (both > 0 && totalLimit_ != 0) {
        Add(totalHistory_, both, now);
        nextTotal_ = std::max(nextTotal_, base) + Seconds(static_cast<double>(both) / totalLimit_);
    }
    totalIn_ += in;
    totalOut_ += out;
    inSlots_[slotIndex_] += in;
    outSlots_[slotIndex_] += out;
}

bool TRateMeter::MayReceive() const {
    const DateTime now = clock_->Now();
    // Refused while any applicable limit's next time is still ahead; a 0 limit never blocks.
    return !((now < nextIn_ && EffectiveInLimit() != 0) || (now < nextTotal_ && totalLimit_ != 0));
}

bool TRateMeter::MaySend() const {
    const DateTime now = clock_->Now();
    return !((now < nextOut_ && outLimit_ != 0) || (now < nextTotal_ && totalLimit_ != 0));
}

DateTime TRateMeter::ReceiveAllowedAt() const {
    DateTime at = 0;
    if (EffectiveInLimit() != 0) {
        at = nextIn_;
    }
    if (totalLimit_ != 0) {
        at = std::max(at, nextTotal_);
    }
    return at;
}

DateTime TRateMeter::SendAllowedAt() const {
    DateTime at = 0;
    if (outLimit_ != 0) {
        at = nextOut_;
    }
    if (totalLimit_ != 0) {
        at = std::max(at, nextTotal_);
    }
    return at;
}

std::uint64_t TRateMeter::Sum(Kind kind) const {
    std::uint64_t sum = 0;
    for (int i = 0; i < kSlots; ++i) {
        if (kind != Kind::Out) {
            sum += inSlots_[i];
        }
        if (kind != Kind::In) {
            sum += outSlots_[i];
        }
    }
    return sum;
}

std::uint64_t TRateMeter::SlotSum(Kind kind) {
    Count(0, 0);
    return Sum(kind);
}

std::uint64_t TRateMeter::Speed(Kind kind) {
    // round(sum / 10) over the 10 s the ring covers.
    return (SlotSum(kind) + 5) / 10;
}

int TRateMeter::LoadOf(const History& history, std::uint32_t limit, DateTime now) {
    if (limit == 0) {
        return 0;
    }
    // Entries before the last one without a start time are not history yet.
    int first = 0;
    for (int i = 0; i < kHistoryEntries; ++i) {
        if (history.done[i].start == 0) {
            first = i + 1;
        }
    }
    const Entry& current = history.current;
    double ratio = 0;
    if (first < kHistoryEntries) {
        std::uint64_t sum = 0;
        for (int i = first; i < kHistoryEntries; ++i) {
            sum += history.done[i].bytes;
        }
        const DateTime firstStart = history.done[first].start;
        const double span = ToSeconds(current.start - firstStart);
        const double meanDuration = span / (kHistoryEntries - first);
        // While the current entry started within twice the mean entry length, it counts as still
        // filling and is left out. For example, with first = 1, four done entries spanning 1 s
        // with 800 bytes at 1000 B/s give 80.
        if (ToSeconds(now - current.start) <= 2 * meanDuration) {
            ratio = Ratio(sum, limit, span);
        } else {
            // The current entry went quiet: count it and let the load decay.
            ratio = Ratio(sum + current.bytes, limit, ToSeconds(now - firstStart));
        }
    } else {
        // With no finished entry, only the current one is measured, capped at 100.
        const double interval = ToSeconds(now - current.start);
        ratio = interval <= 0 ? (current.bytes > 0 ? 1.0 : 0.0)
                              : std::min(1.0, Ratio(current.bytes, limit, interval));
    }
    return static_cast<int>(std::min(kMaxLoad, std::round(ratio * 100.0)));
}

int TRateMeter::Load(Kind kind) const {
    const DateTime now = clock_->Now();
    switch (kind) {
        case Kind::Total:
            return LoadOf(totalHistory_, totalLimit_, now);
        case Kind::In:
            return LoadOf(inHistory_, EffectiveInLimit(), now);
        case Kind::Out:
            return LoadOf(outHistory_, outLimit_, now);
    }
    return 0;
}

}  // namespace qfx
