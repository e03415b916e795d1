// The table of settings that the managers, the dialog and the store share.
#include "plugin/SettingsTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "TempFolder.h"
#include "plugin/RegFileSettings.h"
#include "util/Clock.h"
#include "util/Jid.h"
#include "util/Registry.h"

namespace qfx::settings {
namespace {

namespace t = table;

// Default member initializers run in declaration order, so dir_ exists before registry_ uses it,
// and registry_ and clock_ exist before store_. SetUp creates the account key that every Read and
// Write here goes through.
class SettingsTableTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(store_.OpenKey("alice@localhost/home", true)); }

    testing::TempFolder dir_;
    std::shared_ptr<Registry> registry_ = Registry::Open(dir_.File("registry.sqlite3"));
    ManualClock clock_;
    TRegFileSettings store_{registry_, kRootPath, true, &clock_};
};

// Entries are keyed by section plus lower-cased name. Set size equal to the count of kAll means no
// two entries share a stored value, even by case.
TEST(SettingsTableEntries, EachStoredValueIsListedOnce) {
    std::set<std::pair<std::string, std::string>> seen;
    for (const t::AnySetting& any : t::kAll) {
        std::visit(
            [&](const auto* s) {
                const auto key = std::make_pair(std::string(s->section), LowerCase(s->name));
                EXPECT_TRUE(seen.insert(key).second) << s->section << " " << s->name;
            },
            any);
    }
    EXPECT_EQ(seen.size(), std::size(t::kAll));
}

// The SI entries share section, name and dialog default with the engine entries, so both read one
// stored value. Only the runtime defaults differ: 3072 against 2304.
TEST(SettingsTableEntries, StreamInitiationReadsTheSameValuesWithItsOwnDefaults) {
    const std::pair<const CardinalSetting*, const CardinalSetting*> pairs[] = {
        {&t::kDirectMaxSpeed, &t::kSiDirectMaxSpeed},
        {&t::kDirectMaxSpeedIn, &t::kSiDirectMaxSpeedIn},
        {&t::kDirectMaxSpeedOut, &t::kSiDirectMaxSpeedOut},
    };
    for (const auto& [engine, si] : pairs) {
        EXPECT_EQ(engine->section, si->section);
        EXPECT_EQ(engine->name, si->name);
        EXPECT_EQ(engine->dialog, si->dialog);
    }
    EXPECT_EQ(t::kSiDirectMaxSpeed.runtime, 3072u);
    EXPECT_EQ(t::kDirectMaxSpeed.runtime, 2304u);
}

// For each entry, an absent value reads as the runtime default, and as the dialog default through
// Reader::kDialog. After the dialog value is written, the plain read returns it.
TEST_F(SettingsTableTest, AbsentValuesTakeTheirReadersDefaultAndWrittenOnesReadBack) {
    for (const t::AnySetting& any : t::kAll) {
        std::visit(
            [&](const auto* s) {
                SCOPED_TRACE(std::string(s->section) + " " + std::string(s->name));
                EXPECT_EQ(Read(store_, *s), s->runtime);
                EXPECT_EQ(Read(store_, *s, Reader::kDialog), s->dialog);
                Write(store_, *s, s->dialog);
                EXPECT_EQ(Read(store_, *s), s->dialog);
            },
            any);
    }
    // Written under the section of each entry, as other readers expect.
    EXPECT_EQ(store_.ReadInteger(kFileTransferKey, "PaketSize", 0), 1024);
    // The raw reads check that Write used each entry's own section. PaketSize sits in the
    // file-transfer key, and MaxSpeedIn in the SOCKS5 key.
    EXPECT_EQ(store_.ReadCardinal(kSocks5Key, "MaxSpeedIn", 0), 1024000u);
}

// ReadOr returns the caller's default while the value is absent, and the stored string once it is
// written.
TEST_F(SettingsTableTest, ReadOrTakesTheGivenDefault) {
    EXPECT_EQ(ReadOr(store_, t::kDefaultPath, "/home/a/Downloads"), "/home/a/Downloads");
    Write(store_, t::kDefaultPath, "/data");
    EXPECT_EQ(ReadOr(store_, t::kDefaultPath, "/home/a/Downloads"), "/data");
}

}  // namespace
}  // namespace qfx::settings
