#include "util/Clock.h"

#include <chrono>
#include <ctime>

namespace qfx {

namespace {

// The local offset from UTC, looked up once a minute per thread: localtime_r
// is most of the cost of a reading otherwise, and meters read the clock on
// every block.
long LocalOffsetSeconds(std::time_t secs) {
    thread_local std::time_t cachedMinute = -1;
    thread_local long cachedOffset = 0;
    const std::time_t minute = secs / 60;
    if (minute != cachedMinute) {
        std::tm local{};
        localtime_r(&secs, &local);
        cachedOffset = local.tm_gmtoff;
        cachedMinute = minute;
    }
    return cachedOffset;
}

}  // namespace

DateTime SystemClock::Now() const {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(micros / 1000000);
    return FromLocalUnixSeconds(static_cast<double>(micros) / 1e6 + LocalOffsetSeconds(secs));
}

const SystemClock& SystemClock::Instance() {
    static const SystemClock clock;
    return clock;
}

}  // namespace qfx
