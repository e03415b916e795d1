// The rate meter: counts the bytes moving through one channel, answers
// whether the channel may send or receive now without exceeding its limits,
// and reports the recent speed and how much of a limit is in use.
//
// Limits are bytes per second (total, incoming, outgoing; 0 = unlimited).
// A channel that was idle may move one second's worth at once; after that
// each counted byte pushes the channel's next allowed time forward by
// 1/limit s. The meter never waits: callers ask and try again later.
// Speed is measured over a ring of 20 half-second slots (the last 10 s); the
// load percentage over short histories of 0.25 s granularity.
//
// A small value type, embedded by value in its owner; every operation is
// constant-time and allocation-free. Times come from the IClock given at
// construction, which must outlive the meter (and its copies).
//
// Threads: none of its own and no lock; the owner serialises access.
#pragma once

#include <array>
#include <cstdint>

#include "util/Clock.h"

namespace qfx {

class TRateMeter {
  public:
    enum class Kind : int { Total = 0, In = 1, Out = 2 };

    // All limits 0, factor 1.0, then Reset.
    explicit TRateMeter(const IClock& clock = SystemClock::Instance());

    // Counters 0; the next allowed times and the ring start now; slots and
    // histories cleared. Limits and factor stay.
    void Reset();
    void SetLimits(std::uint32_t total, std::uint32_t in, std::uint32_t out);
    // Multiplies the incoming limit only.
    void SetFactor(double factor);

    // Records bytes received (in) and sent (out) now.
    void Count(std::uint32_t in, std::uint32_t out);
    bool MayReceive() const;
    bool MaySend() const;
    // The earliest time MayReceive / MaySend can be true again: the latest
    // next time of the limits that apply (0 when no limit applies).
    DateTime ReceiveAllowedAt() const;
    DateTime SendAllowedAt() const;

    // Bytes per second over the last 10 s (Kind::Total: both directions).
    std::uint64_t Speed(Kind kind);
    // Bytes in the last 10 s.
    std::uint64_t SlotSum(Kind kind);
    // Percentage of the matching limit in use, 0 to 254; 0 when that limit
    // is 0.
    int Load(Kind kind) const;

    std::uint32_t TotalLimit() const { return totalLimit_; }
    std::uint32_t InLimit() const { return inLimit_; }
    std::uint32_t OutLimit() const { return outLimit_; }
    // round(InLimit × Factor): the incoming limit that applies.
    std::uint32_t EffectiveInLimit() const;
    double Factor() const { return factor_; }
    // Bytes since the last reset; 64-bit so that a 4 GiB transfer does not wrap.
    std::uint64_t TotalIn() const { return totalIn_; }
    std::uint64_t TotalOut() const { return totalOut_; }
    DateTime NextTotal() const { return nextTotal_; }
    DateTime NextIn() const { return nextIn_; }
    DateTime NextOut() const { return nextOut_; }

  private:
    static constexpr int kSlots = 20;
    static constexpr int kHistoryEntries = 5;

    struct Entry {
        std::uint64_t bytes = 0;
        DateTime start = 0;  // 0: no start time (cleared)
    };
    struct History {
        std::array<Entry, kHistoryEntries> done;  // oldest first
        Entry current;
    };

    void AdvanceRing(DateTime now);
    static void Add(History& history, std::uint64_t bytes, DateTime now);
    static int LoadOf(const History& history, std::uint32_t limit, DateTime now);
    std::uint64_t Sum(Kind kind) const;

    const IClock* clock_;
    std::uint32_t totalLimit_ = 0;
    std::uint32_t inLimit_ = 0;
    std::uint32_t outLimit_ = 0;
    double factor_ = 1.0;
    std::uint64_t totalIn_ = 0;
    std::uint64_t totalOut_ = 0;
    DateTime nextTotal_ = 0;
    DateTime nextIn_ = 0;
    DateTime nextOut_ = 0;
    int slotIndex_ = 0;
    DateTime slotStart_ = 0;
    std::array<std::uint32_t, kSlots> inSlots_{};
    std::array<std::uint32_t, kSlots> outSlots_{};
    History totalHistory_;
    History inHistory_;
    History outHistory_;
};

}  // namespace qfx
