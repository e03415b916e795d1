#include "util/Clock.h"

#include <chrono>
#include <ctime>

namespace qfx {

DateTime SystemClock::Now() const {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto secs = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&secs, &local);
    const double frac = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000 / 1e6;
    // Unix day 0 (1970-01-01) is day 25569 of the 1899-12-30 epoch.
    const double localSecs = static_cast<double>(secs) + local.tm_gmtoff + frac;
    return 25569.0 + localSecs / kSecondsPerDay;
}

const SystemClock& SystemClock::Instance() {
    static const SystemClock clock;
    return clock;
}

}  // namespace qfx
