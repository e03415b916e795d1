// Time sources. Production code asks an IClock for "now"; tests inject a
// ManualClock and move time by hand, so nothing in a test ever sleeps.
//
// Times are date-time values: days since 1899-12-30, the fraction being the
// time of day (the stored and compared form throughout the system).
#pragma once

#include <atomic>

namespace qfx {

using DateTime = double;

inline constexpr double kSecondsPerDay = 86400.0;
inline constexpr DateTime Seconds(double s) {
    return s / kSecondsPerDay;
}
inline constexpr double ToSeconds(DateTime d) {
    return d * kSecondsPerDay;
}
// Unix day 0 (1970-01-01) is day 25569 of the 1899-12-30 epoch.
inline constexpr DateTime kUnixEpochDay = 25569.0;
// Seconds since 1970-01-01 of local time as a date-time.
inline constexpr DateTime FromLocalUnixSeconds(double seconds) {
    return kUnixEpochDay + seconds / kSecondsPerDay;
}

class IClock {
  public:
    virtual ~IClock() = default;
    virtual DateTime Now() const = 0;
};

// Wall clock in local time (what the user sees in logs and stored sessions).
class SystemClock final : public IClock {
  public:
    DateTime Now() const override;
    static const SystemClock& Instance();
};

// A clock that moves only when told. Safe to read from any thread.
class ManualClock final : public IClock {
  public:
    explicit ManualClock(DateTime start = 46000.0) : now_(start) {}
    DateTime Now() const override { return now_.load(); }
    void Set(DateTime t) { now_.store(t); }
    void AdvanceSeconds(double s) { now_.store(now_.load() + Seconds(s)); }

  private:
    std::atomic<DateTime> now_;
};

}  // namespace qfx
