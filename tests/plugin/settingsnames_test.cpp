// Checks on the settings' names and ranges that every reader shares.
#include "plugin/SettingsNames.h"

#include <gtest/gtest.h>

#include <climits>

namespace qfx::settings {
namespace {

namespace ft = file_transfer;

// Regression: a stored "PaketSize" was used as read: 0 cancelled every send
// and values above 65535 wrapped in a session's record.
TEST(SettingsNamesTest, PaketSizeIsKeptInTheDialogsRange) {
    struct Case {
        int stored;
        int used;
    };
    const Case cases[] = {{INT_MIN, 1024}, {-1, 1024},    {0, 1024},     {1, 1024},
                          {1023, 1024},    {1024, 1024},  {3000, 3000},  {5120, 5120},
                          {5121, 5120},    {65535, 5120}, {65536, 5120}, {INT_MAX, 5120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(ft::ClampPaketSize(c.stored), c.used);
    }
    static_assert(ft::ClampPaketSize(ft::kPaketSizeDefault) == ft::kPaketSizeDefault);
    static_assert(ft::ClampPaketSize(ft::kPaketSizeDialog) == ft::kPaketSizeDialog);
}

}  // namespace
}  // namespace qfx::settings
