// A transfer with the managers' real scheduler threads while the test's
// thread plays the user-interface thread: delivering stanzas, deleting
// finished sessions and calling what the window calls. Meant for the
// ThreadSanitizer build as much as for the plain one.
#include <gtest/gtest.h>

#include "plugin/SettingsNames.h"
#include "si/si_fixture.h"

namespace qfx::testing {
namespace {

using namespace std::chrono_literals;

TEST(ThreadedTransferTest, CompletesWhileTheWindowAndSettingsWork) {
    ManualClock clock;
    Wire wire;
    Side a{"alice@localhost/home", clock, wire};
    Side b{"bob@localhost/work", clock, wire};
    a.schedulerThread = true;
    b.schedulerThread = true;
    a.SetInteger(settings::kFileTransferKey, settings::file_transfer::kPaketSize, 2048);
    // The sender's total limit paces the transfer by the test's clock:
    // unpaced it would end before the test could act.
    a.SetCardinal(settings::kByteStreamKey, settings::byte_stream::kDirectMaxSpeed, 500000);
    a.Start();
    b.Start();
    const std::string source = a.MakeFile("threaded.bin", 200000);
    a.manager->SendInBand(b.jid, source)->Start();
    wire.Pump();
    b.Session()->Start();
    wire.Pump();

    bool suspended = false;
    bool reloaded = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!(a.Sessions().empty() && b.Sessions().empty()) &&
           std::chrono::steady_clock::now() < deadline) {
        wire.WaitForTraffic(20ms);
        wire.Pump();
        clock.AdvanceSeconds(0.02);
        for (Side* side : {&a, &b}) {
            for (TIBBSession* s : side->Sessions()) {
                s->FileSpeed();
                s->TotalSpeed();
                s->ElapsedSeconds();
                s->RemainingSeconds();
                s->SetSpeedLimit(side == &a ? 4 : 2, 0);
                s->SetPriority(kPriorityHigh);
                s->TakeChanges();
            }
        }
        TIBBSession* receiver = b.Session();
        if (receiver != nullptr && !suspended && receiver->Position() > 60000) {
            receiver->Suspend();
            wire.Pump();
            receiver->Resume();
            suspended = true;
        }
        if (receiver != nullptr && !reloaded && receiver->Position() > 100000) {
            a.manager->LoadSettings();
            reloaded = true;
        }
    }
    EXPECT_TRUE(suspended);
    EXPECT_TRUE(a.Sessions().empty());
    EXPECT_TRUE(b.Sessions().empty());
    EXPECT_TRUE(ReadFile(b.downloads + "/threaded.bin") == ReadFile(source));
}

}  // namespace
}  // namespace qfx::testing
