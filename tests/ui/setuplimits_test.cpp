// The settings dialog's rules without widgets: the speed-limit rules, the
// SOCKS5 unit switch and the proxy list editing.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "ui/ProxyListModel.h"
#include "ui/SetupLimits.h"
#include "ui/Socks5SpeedUnits.h"

namespace qfx {
namespace {

// The dialog's defaults with "Auto" and "Use direct connect:" off.
SetupLimits Defaults() {
    // Each pair is consistent with its total: 6144 + 3072 = 9216, 2048 + 1024 = 3072 and 1024 +
    // 256 = 1280, so Apply leaves these values unchanged unless a case edits them.
    SetupLimits l;
    l.maxSpeed = 9216;
    l.maxSpeedIn = 6144;
    l.maxSpeedOut = 3072;
    l.perCon = 3072;
    l.perConIn = 2048;
    l.perConOut = 1024;
    l.direct = 1280;
    l.directIn = 1024;
    l.directOut = 256;
    l.maxConnections = 5;
    return l;
}

// Only these five totals are compared; the in and out parts of the per-connection and direct
// limits are never checked after Apply.
struct Totals {
    std::int64_t maxSpeed, maxSpeedIn, maxSpeedOut, perCon, direct;
};

// A case starts from Defaults(), edits it through change, runs Apply and then compares the five
// totals with expected.
struct LimitCase {
    const char* name;
    void (*change)(SetupLimits&);
    Totals expected;
};

const LimitCase kLimitCases[] = {
    {"defaults already consistent", [](SetupLimits&) {}, {9216, 6144, 3072, 3072, 1280}},
    {"auto sets totals to the sums",
     [](SetupLimits& l) { l.autoSummary = true; },
     {15360, 10240, 5120, 3072, 1280}},
    {"auto with direct connect adds the direct limits",
     [](SetupLimits& l) {
         // Auto sums are the per-connection limits times 5 connections plus the direct limits:
         // 15360 + 1280, 10240 + 1024 and 5120 + 256.
         l.autoSummary = true;
         l.useDirectConnect = true;
     },
     {15360 + 1280, 10240 + 1024, 5120 + 256, 3072, 1280}},
    {"auto raises a total above its sum back down",
     [](SetupLimits& l) {
         // Both totals start above their in + out parts and come back down to 2048 + 1024 = 3072
         // and 1024 + 256 = 1280. The summary is then computed from those lowered values.
         l.autoSummary = true;
         l.perCon = 65536;
         l.direct = 65536;
     },
     {15360, 10240, 5120, 3072, 1280}},
    {"per-connection total lowered to in + out, summary follows",
     [](SetupLimits& l) {
         // The per-connection total drops to 512 + 512 = 1024. Without auto, each summary value
         // above its per-connection product is lowered: 512 * 2 = 1024 in, 1024 out and 2048 in
         // total.
         l.perConIn = 512;
         l.perConOut = 512;
         l.maxConnections = 2;
     },
     {2048, 1024, 1024, 1024, 1280}},
    {"direct total lowered to in + out",
     [](SetupLimits& l) {
         l.directIn = 128;
         l.directOut = 64;
     },
     {9216, 6144, 3072, 3072, 192}},
    {"without auto a total below its sum stays",
     [](SetupLimits& l) {
         // The total is 1600, and it is lowered to 1024 + 512 = 1536. The 10240 in sum is not
         // reached, so maxSpeedIn stays at 1024.
         l.maxSpeedIn = 1024;
         l.maxSpeedOut = 512;
         l.maxSpeed = 1024 + 512 + 64;
     },
     // step 6 lowers the summary to in + out only
     {1536, 1024, 512, 3072, 1280}},
    {"summary lowered to in + out + direct",
     [](SetupLimits& l) {
         // With direct connect on, the direct total joins the cap: 1024 + 512 + 1280 = 2816, which
         // is less than 9216.
         l.useDirectConnect = true;
         l.maxSpeedIn = 1024;
         l.maxSpeedOut = 512;
     },
     {1024 + 512 + 1280, 1024, 512, 3072, 1280}},
    {"lowered per-connection total is used by the summary step",
     [](SetupLimits& l) {
         // The per-connection total becomes 256 + 256 = 512, and one connection caps the summary
         // at 256, 256 and 512.
         l.perConIn = 256;
         l.perConOut = 256;
         l.maxConnections = 1;
     },
     {512, 256, 256, 512, 1280}},
    {"no connections: only the direct limits count",
     [](SetupLimits& l) {
         // Zero connections leave only the direct limits in the auto sums, giving 1280, 1024 and
         // 256. Direct connect is also forced on in this case, as the next test checks.
         l.autoSummary = true;
         l.maxConnections = 0;
     },
     {1280, 1024, 256, 3072, 1280}},
    {"auto sums are clamped to the spin range",
     [](SetupLimits& l) {
         // Each product, kSpeedMax times 5, is clamped to kSpeedMax. The per-connection total
         // kSpeedMax + kSpeedMax is clamped as well.
         l.autoSummary = true;
         l.perConIn = SetupLimits::kSpeedMax;
         l.perConOut = SetupLimits::kSpeedMax;
     },
     {SetupLimits::kSpeedMax, SetupLimits::kSpeedMax, SetupLimits::kSpeedMax,
      SetupLimits::kSpeedMax, 1280}},
};

class LimitRules : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LimitRules, Apply) {
    SetupLimits l = Defaults();
    GetParam().change(l);
    l.Apply();
    const Totals& e = GetParam().expected;
    EXPECT_EQ(l.maxSpeed, e.maxSpeed);
    EXPECT_EQ(l.maxSpeedIn, e.maxSpeedIn);
    EXPECT_EQ(l.maxSpeedOut, e.maxSpeedOut);
    EXPECT_EQ(l.perCon, e.perCon);
    EXPECT_EQ(l.direct, e.direct);
}

// Test names may hold only letters, digits and underscores, so every other character becomes '_'.
// The cast avoids passing a negative char to isalnum, which is undefined.
INSTANTIATE_TEST_SUITE_P(Table, LimitRules, ::testing::ValuesIn(kLimitCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
});

// Zero connections check direct connect and disable its box. A later Apply with connections
// enables the box again but does not uncheck it.
TEST(LimitRulesDirectConnect, NoConnectionsForcesItOnAndLocksIt) {
    SetupLimits l = Defaults();
    l.maxConnections = 0;
    l.Apply();
    EXPECT_TRUE(l.useDirectConnect);
    EXPECT_FALSE(l.useDirectConnectEnabled);

    l.maxConnections = 1;
    l.Apply();
    EXPECT_TRUE(l.useDirectConnect) << "going back to 1 leaves it checked";
    EXPECT_TRUE(l.useDirectConnectEnabled);
}

TEST(LimitRulesDirectConnect, UncheckedStaysUncheckedWithConnections) {
    SetupLimits l = Defaults();
    // Apply recomputes the enabled flag from maxConnections rather than keeping the stored value.
    l.useDirectConnectEnabled = false;
    l.Apply();
    EXPECT_FALSE(l.useDirectConnect);
    EXPECT_TRUE(l.useDirectConnectEnabled);
}

// Direct connect is on, with a per-connection total of 640 + 1024 and 3 connections. The check is
// that a second Apply is a fixed point.
TEST(LimitRules, ApplyingTwiceChangesNothingMore) {
    SetupLimits l = Defaults();
    l.useDirectConnect = true;
    l.perConIn = 640;
    l.maxConnections = 3;
    l.Apply();
    const SetupLimits once = l;
    l.Apply();
    EXPECT_EQ(l.maxSpeed, once.maxSpeed);
    EXPECT_EQ(l.maxSpeedIn, once.maxSpeedIn);
    EXPECT_EQ(l.maxSpeedOut, once.maxSpeedOut);
    EXPECT_EQ(l.perCon, once.perCon);
    EXPECT_EQ(l.direct, once.direct);
}

TEST(Socks5SpeedUnits, BytesKBytesBytesLosesTheRemainder) {
    // The final true means the values are shown in bytes. In KBytes, 1500 / 1024 rounds down to 1,
    // so 476 bytes are lost on the way back to 1024. 2048 survives as 2.
    Socks5SpeedUnits u = Socks5SpeedUnits::FromStored(1500, 2048, true);
    ASSERT_TRUE(u.InBytes());
    u.SwitchToKBytes();
    EXPECT_EQ(u.in, 1);
    EXPECT_EQ(u.out, 2);
    EXPECT_EQ(u.step, Socks5SpeedUnits::kKBytesStep);
    u.SwitchToBytes();
    EXPECT_EQ(u.in, 1024);
    EXPECT_EQ(u.out, 2048);
    EXPECT_EQ(u.step, Socks5SpeedUnits::kBytesStep);
}

TEST(Socks5SpeedUnits, SwitchingToTheShownUnitChangesNothing) {
    Socks5SpeedUnits bytes = Socks5SpeedUnits::FromStored(1500, 700, true);
    bytes.SwitchToBytes();
    EXPECT_EQ(bytes.in, 1500);
    EXPECT_EQ(bytes.out, 700);

    // false means the values are shown in KBytes: 1024000 / 1024 = 1000 and 2048 / 1024 = 2.
    // Switching to the unit already shown does no conversion.
    Socks5SpeedUnits kbytes = Socks5SpeedUnits::FromStored(1024000, 2048, false);
    kbytes.SwitchToKBytes();
    EXPECT_EQ(kbytes.in, 1000);
    EXPECT_EQ(kbytes.out, 2);
}

TEST(Socks5SpeedUnits, StoredFormIsBytes) {
    // 3000 bytes show as 2 KBytes, so the stored value becomes 2 * 1024 = 2048 rather than 3000.
    const Socks5SpeedUnits kbytes = Socks5SpeedUnits::FromStored(1024000, 3000, false);
    EXPECT_EQ(kbytes.in, 1000);
    EXPECT_EQ(kbytes.StoredIn(), 1024000);
    EXPECT_EQ(kbytes.StoredOut(), 2048) << "the shown unit drops the remainder";

    const Socks5SpeedUnits bytes = Socks5SpeedUnits::FromStored(1500, 3000, true);
    EXPECT_EQ(bytes.StoredIn(), 1500);
    EXPECT_EQ(bytes.StoredOut(), 3000);
}

TEST(Socks5SpeedUnits, ValuesStayInTheSpinRange) {
    Socks5SpeedUnits u = Socks5SpeedUnits::FromStored(0, 0, false);
    u.in = Socks5SpeedUnits::kMax;
    // kMax KBytes times 1024 is clamped to kMax bytes. A stored 5000000 shown in bytes is clamped
    // in the same way.
    u.SwitchToBytes();
    EXPECT_EQ(u.in, Socks5SpeedUnits::kMax);
    EXPECT_EQ(Socks5SpeedUnits::FromStored(5000000, 0, true).in, Socks5SpeedUnits::kMax);
    // The largest shown KBytes value still fits the stored 32-bit cardinal.
    u = Socks5SpeedUnits::FromStored(0, 0, false);
    u.in = Socks5SpeedUnits::kMax;
    EXPECT_LE(u.StoredIn(), 0xFFFFFFFFLL);
}

TEST(ProxyListModel, AddAppendsAndEmptiesTheEdit) {
    // A successful Add appends at the end, returns true and clears the edit text.
    ProxyListModel model({"proxy.a.org"});
    std::string edit = "proxy.b.org";
    EXPECT_TRUE(model.Add(edit));
    EXPECT_EQ(edit, "");
    EXPECT_EQ(model.Entries(), (std::vector<std::string>{"proxy.a.org", "proxy.b.org"}));
}

TEST(ProxyListModel, AddIgnoresEmptyAndListedTexts) {
    // An empty text, an exact duplicate and a duplicate differing only in case are all rejected,
    // which shows that duplicates are compared without case.
    for (const char* text : {"", "proxy.a.org", "PROXY.A.org"}) {
        ProxyListModel model({"proxy.a.org"});
        std::string edit = text;
        EXPECT_FALSE(model.Add(edit)) << text;
        EXPECT_EQ(edit, text) << "the edit keeps its text";
        EXPECT_EQ(model.Entries().size(), 1u);
    }
}

TEST(ProxyListModel, DeleteRemovesEverySelectedEntry) {
    ProxyListModel model({"a", "b", "c", "d"});
    // Index 7 is past the end and is ignored. Deleting clears the selection, so a second
    // DeleteSelected does nothing.
    model.SetSelection({0, 2, 7});
    model.DeleteSelected();
    EXPECT_EQ(model.Entries(), (std::vector<std::string>{"b", "d"}));
    EXPECT_TRUE(model.Selection().empty());
    model.DeleteSelected();
    EXPECT_EQ(model.Entries().size(), 2u);
}

// Each case gives the selection before the move, the direction, the expected return value, and the
// list and selection afterwards.
struct MoveCase {
    const char* name;
    std::set<std::size_t> selection;
    bool up;
    bool moved;
    std::vector<std::string> entries;
    std::set<std::size_t> after;
};

// Only a single selected entry away from the edge moves, and the selection follows it. In every
// other case the call returns false and changes nothing.
TEST(ProxyListModel, UpAndDown) {
    const MoveCase cases[] = {
        {"up in the middle", {1}, true, true, {"b", "a", "c"}, {0}},
        {"down in the middle", {1}, false, true, {"a", "c", "b"}, {2}},
        {"up at the top", {0}, true, false, {"a", "b", "c"}, {0}},
        {"down at the bottom", {2}, false, false, {"a", "b", "c"}, {2}},
        {"nothing selected", {}, true, false, {"a", "b", "c"}, {}},
        {"two selected", {0, 1}, false, false, {"a", "b", "c"}, {0, 1}},
    };
    for (const MoveCase& c : cases) {
        ProxyListModel model({"a", "b", "c"});
        model.SetSelection(c.selection);
        EXPECT_EQ(c.up ? model.MoveUp() : model.MoveDown(), c.moved) << c.name;
        EXPECT_EQ(model.Entries(), c.entries) << c.name;
        EXPECT_EQ(model.Selection(), c.after) << c.name;
    }
}

}  // namespace
}  // namespace qfx
