/*
 * Checks the reconnect delays from NextDelayMs: they double from 1000 ms up to a ceiling, 30000 ms
 * by default, and Succeeded starts the sequence over.
 */
#include "host/ReconnectPolicy.h"

#include <gtest/gtest.h>

#include <vector>

namespace qfx {
namespace {

std::vector<int> Delays(ReconnectPolicy& p, int n) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(p.NextDelayMs());
    }
    return out;
}

TEST(ReconnectPolicy, DoublesUpToTheCeilingAndStartsOverAfterSuccess) {
    ReconnectPolicy p;
    EXPECT_EQ(Delays(p, 8), (std::vector<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    p.Succeeded();
    EXPECT_EQ(Delays(p, 2), (std::vector<int>{1000, 2000}));
}

TEST(ReconnectPolicy, ASmallCeilingCapsEveryDelay) {
    // With a 2000 ms ceiling, the doubling stops after one step.
    ReconnectPolicy p(2000);
    EXPECT_EQ(Delays(p, 4), (std::vector<int>{1000, 2000, 2000, 2000}));
    ReconnectPolicy tiny(300);
    // A ceiling below the first delay caps even the first one, giving 300 each time.
    EXPECT_EQ(Delays(tiny, 3), (std::vector<int>{300, 300, 300}));
}

}  // namespace
}  // namespace qfx
