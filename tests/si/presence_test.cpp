// Transfers and the presence of their peers: a peer that goes offline leaves
// the transfer waiting, and it resumes when the peer comes back; a receiving
// transfer that gets nothing for a minute waits too.
#include <gtest/gtest.h>

#include "plugin/SettingsNames.h"
#include "si/si_fixture.h"

namespace qfx::testing {
namespace {

class PresenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        a.SetInteger(settings::kFileTransferKey, settings::file_transfer::kPaketSize, 1000);
        a.Start();
        b.Start();
    }
    // A sends a file of `size` bytes; B accepts and gets `first` of them.
    TIBBSession* Transfer(std::int64_t size, std::int64_t first) {
        source = a.MakeFile("f.bin", size);
        a.manager->SendInBand(b.jid, source)->Start();
        wire.Pump();
        TIBBSession* receiver = b.Session();
        receiver->Start();
        wire.RunUntil([&] { return receiver->Position() >= first; });
        return receiver;
    }
    int Presence(Side& to, const std::string& from, const std::string& type) {
        to.presence.Apply(from, type);
        const std::string typeAttr = type.empty() ? "" : " type='" + type + "'";
        return to.manager->HandleStanza("<presence from='" + from + "'" + typeAttr + "/>");
    }
    std::size_t SentBy(const Side& side) const {
        std::size_t n = 0;
        for (const auto& r : wire.log) {
            n += r.from == side.jid ? 1 : 0;
        }
        return n;
    }

    ManualClock clock;
    Wire wire;
    Side a{"alice@localhost/home", clock, wire};
    Side b{"bob@localhost/work", clock, wire};
    std::string source;
};

// A receiving session whose sender was killed stayed in "Progress" for ever.
TEST_F(PresenceTest, ReceiverWhoseSenderVanishedWaitsAndResumesWhenItComesBack) {
    TIBBSession* receiver = Transfer(40000, 10000);
    a.Stop(false);  // killed: says nothing
    wire.Run();
    ASSERT_EQ(receiver->Status(), kProgress);

    const std::size_t sent = SentBy(b);
    EXPECT_EQ(Presence(b, a.jid, "unavailable"), 0) << "presence is never claimed";
    wire.Pump();
    EXPECT_EQ(receiver->Status(), kWait);
    EXPECT_EQ(SentBy(b), sent) << "nothing is sent to a peer that is gone";

    a.Start();  // restarted; its session waits as well
    ASSERT_EQ(a.Sessions().size(), 1u);
    EXPECT_EQ(Presence(b, a.jid, ""), 0);
    wire.Run();
    EXPECT_TRUE(a.Sessions().empty());
    EXPECT_TRUE(b.Sessions().empty());
    EXPECT_TRUE(ReadFile(b.downloads + "/f.bin") == ReadFile(source));
}

TEST_F(PresenceTest, OnlyThePeersOwnComingsAndGoingsCount) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> presences;  // from, type
        int status;
    };
    const Case cases[] = {
        {"another resource leaves", {{"alice@localhost/phone", "unavailable"}}, kProgress},
        {"another account leaves", {{"eve@localhost/home", "unavailable"}}, kProgress},
        {"the peer's resource leaves, case aside",
         {{"Alice@LocalHost/home", "unavailable"}},
         kWait},
        {"the whole account goes offline", {{"alice@localhost", "unavailable"}}, kWait},
        {"a status update", {{"alice@localhost/home", ""}}, kProgress},
        {"an error", {{"alice@localhost/home", "error"}}, kProgress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TIBBSession* receiver = Transfer(200000, 2000);
        ASSERT_EQ(receiver->Status(), kProgress);
        for (const auto& [from, type] : c.presences) {
            Presence(b, from, type);
        }
        EXPECT_EQ(receiver->Status(), c.status);
        a.Stop(false);
        b.Stop(false);
        a.Start();
        b.Start();
        for (Side* side : {&a, &b}) {
            for (TIBBSession* s : side->Sessions()) {
                s->Cancel("next case", false);
            }
            side->loop.RunPosted();
        }
        wire.Pump();
    }
}

// The sender was killed and no presence came: a minute without data is
// enough to wait.
TEST_F(PresenceTest, ReceiverThatGetsNothingForAMinuteWaits) {
    TIBBSession* receiver = Transfer(40000, 10000);
    a.Stop(false);
    wire.Run();
    b.manager->Tick();
    clock.AdvanceSeconds(TJ96Manager::kStallSeconds - 1);
    b.manager->Tick();
    EXPECT_EQ(receiver->Status(), kProgress);
    clock.AdvanceSeconds(2);
    b.manager->Tick();
    EXPECT_EQ(receiver->Status(), kWait);

    a.Start();
    Presence(b, a.jid, "");
    wire.Run();
    EXPECT_TRUE(b.Sessions().empty()) << "resumed and completed";
}

TEST_F(PresenceTest, ReceiverThatKeepsGettingDataDoesNotWait) {
    TIBBSession* receiver = Transfer(400000, 1000);
    for (int i = 0; i < 10; ++i) {
        b.manager->Tick();
        clock.AdvanceSeconds(TJ96Manager::kStallSeconds / 2);
        const std::int64_t at = receiver->Position();
        wire.RunUntil([&] { return receiver->Position() > at; });
    }
    b.manager->Tick();
    EXPECT_EQ(receiver->Status(), kProgress);
}

}  // namespace
}  // namespace qfx::testing
