// Cost of the rate meter's hot path: one Count and one MaySend per block, as
// the senders call them, with the system clock (and, for comparison, with a
// clock that costs nothing, which shows the meter's own share).
#include <chrono>
#include <cstdio>

#include "util/Clock.h"
#include "util/RateMeter.h"

namespace {

using Steady = std::chrono::steady_clock;

void Measure(const char* what, const qfx::IClock& clock) {
    qfx::TRateMeter meter(clock);
    meter.SetLimits(100'000'000, 50'000'000, 50'000'000);
    constexpr long kCalls = 5'000'000;
    long allowed = 0;
    const auto begin = Steady::now();
    for (long i = 0; i < kCalls; ++i) {
        meter.Count(0, 100);
        allowed += meter.MaySend() ? 1 : 0;
    }
    const double seconds = std::chrono::duration<double>(Steady::now() - begin).count();
    std::printf("%-14s %12.0f Count+MaySend/s %7.1f ns each (allowed %ld)\n", what,
                kCalls / seconds, seconds / kCalls * 1e9, allowed);
}

}  // namespace

int main() {
    Measure("system clock", qfx::SystemClock::Instance());
    const qfx::ManualClock fixed;
    Measure("fixed clock", fixed);
    return 0;
}
