// The transfer window's rules without widgets: texts, caption and percent,
// the button rules by status, and which change flags refresh what.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "FakeTransferSession.h"
#include "ui/TransferView.h"

namespace qfx {
namespace {

using testing::FakeTransferSession;

TEST(TransferViewText, TimeTextShowsHoursMinutesSeconds) {
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "000:00:00"},
        {59.9, "000:00:59"},  // fractions are cut, not rounded
        {3661, "001:01:01"},
        {26 * 3600 + 3 * 60 + 7, "026:03:07"},  // not wrapped at a day
        {1234.0 * 3600, "1234:00:00"},
        {-5, "000:00:00"},
        {std::numeric_limits<double>::quiet_NaN(), "000:00:00"},
        {std::numeric_limits<double>::infinity(), "000:00:00"},
        {1e30, "999999:59:59"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TransferView::TimeText(c.seconds), c.text) << c.seconds;
    }
}

TEST(TransferViewText, RemainingTextReadsAsPeopleSayIt) {
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 s"},
        {59.9, "59 s"},
        {60, "1 min"},
        {55 * 60 + 59, "55 min"},
        {3600, "1 h 00 min"},
        {2 * 3600 + 5 * 60 + 30, "2 h 05 min"},
        {86400 - 1, "23 h 59 min"},
        {86400, "1 day"},
        {3 * 86400 + 7200, "3 days"},
        {-5, "0 s"},
        {std::numeric_limits<double>::quiet_NaN(), "0 s"},
        {std::numeric_limits<double>::infinity(), "0 s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TransferView::RemainingText(c.seconds), c.text) << c.seconds;
    }
}

TEST(TransferViewText, ProgressTextGivesDoneOfSize) {
    EXPECT_EQ(TransferView::ProgressText(1258291, 2411725), "1.2 MB of 2.3 MB");
    EXPECT_EQ(TransferView::ProgressText(0, 512), "0 B of 512 B");
}

TEST(TransferViewText, PercentIsTheWholePercentageWithinTheGauge) {
    struct Case {
        std::int64_t progress;
        std::int64_t maximum;
        int percent;
    };
    const Case cases[] = {
        {0, 0, 0},
        {10, 0, 0},
        {5, -1, 0},
        {45, 100, 45},
        {999, 1000, 99},  // rounded down
        {1000, 1000, 100},
        {2000, 1000, 100},
        {-1, 100, 0},
        {std::int64_t{1} << 61, std::int64_t{1} << 62, 50},  // no overflow
        {std::int64_t{3} << 40, std::int64_t{4} << 40, 75},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TransferView::Percent(c.progress, c.maximum), c.percent)
            << c.progress << " of " << c.maximum;
    }
}

TEST(TransferViewText, ShortNameAndQuestionTexts) {
    EXPECT_EQ(TransferView::ShortName("/home/u/a.txt"), "a.txt");
    EXPECT_EQ(TransferView::ShortName("a.txt"), "a.txt");
    EXPECT_EQ(TransferView::ShortName("/home/u/"), "");
    EXPECT_EQ(TransferView::NotFoundText("/x/y z", " not found"), "File \"/x/y z\" not found");
    EXPECT_EQ(TransferView::NotFoundText("/x", " not fount"), "File \"/x\" not fount");
    EXPECT_EQ(TransferView::ExistsText("/d/a.txt"),
              "File \"/d/a.txt\" exists.\n\rDelete existing file?");
}

// Caption, suspend/resume button and OK/Apply by status.
void ExpectLimits(const TransferLimits& l, const TransferLimits& expected) {
    EXPECT_EQ(l.spinMinimum, expected.spinMinimum);
    EXPECT_EQ(l.trackMinimum, expected.trackMinimum);
    EXPECT_EQ(l.maximum, expected.maximum);
    EXPECT_EQ(l.value, expected.value);
    EXPECT_EQ(l.tickInterval, expected.tickInterval);
    EXPECT_EQ(l.groupEnabled, expected.groupEnabled);
}

TEST(TransferViewRules, ByStatus) {
    struct Case {
        int status;
        const char* caption;  // at 45 % of a.txt, after a status change
        const char* button;
        bool buttonEnabled;
        TransferView::SuspendAction action;
    };
    using A = TransferView::SuspendAction;
    const Case cases[] = {
        {kInitialise, "a.txt", "Suspend", false, A::None},
        {kRequest, "a.txt", "Suspend", false, A::None},
        {kProgress, "a.txt", "Suspend", true, A::Suspend},
        {kFinishing, "Finished 45% - a.txt", "Suspend", false, A::None},
        {kFinished, "Finished 45% - a.txt", "Suspend", false, A::None},
        {kWait, "Paused 45% - a.txt", "Resume", true, A::Resume},
        {kSuspend, "Paused 45% - a.txt", "Resume", true, A::Resume},
        {kSuspended, "Paused 45% - a.txt", "Suspend", true, A::Suspend},
        {kCanceling, "Terminate 45% - a.txt", "Suspend", false, A::None},
        {kCanceled, "Terminate 45% - a.txt", "Suspend", false, A::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(TransferView::StatusCaption(c.status, 45, "a.txt"), c.caption);
        const SuspendButtonState button = TransferView::SuspendButtonOf(c.status);
        EXPECT_EQ(button.caption, c.button);
        EXPECT_EQ(button.enabled, c.buttonEnabled);
        EXPECT_EQ(TransferView::SuspendActionOf(c.status), c.action);
    }
    EXPECT_EQ(TransferView::ProgressCaption(45, "a.txt"), "45% - a.txt");
}

TEST(TransferViewRules, OkEnabled) {
    struct Case {
        int status;
        int spin;
        std::uint32_t limit;
        int selected;
        int priority;
        bool enabled;
    };
    const Case cases[] = {
        {kInitialise, 1024, 2048, 0, 1, true},  // OK whatever the values
        {kProgress, 2048, 2048, 1, 1, false},   // nothing to apply
        {kProgress, 1024, 2048, 1, 1, true},    // limit changed
        {kProgress, 2048, 2048, 2, 1, true},    // priority changed
        {kRequest, 1024, 2048, 2, 1, false},   {kWait, 1024, 2048, 2, 1, false},
        {kSuspend, 1024, 2048, 2, 1, false},   {kCanceling, 1024, 2048, 2, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TransferView::OkEnabled(c.status, c.spin, c.limit, c.selected, c.priority),
                  c.enabled)
            << "status " << c.status << " spin " << c.spin << " selected " << c.selected;
    }
}

// With no global limit (0, unlimited) the range shrank to 0..0: the window
// offered no limit at all, and the SOCKS5 window closed its group.
TEST(TransferViewRules, NoGlobalLimitOffersTheFullRange) {
    struct Case {
        SessionKind kind;
        std::uint32_t session;
        TransferLimits expected;
    };
    constexpr int kFull = 1048576;
    const Case cases[] = {
        {SessionKind::InBand, 2048, {64, 0, kFull, 2048, kFull / 5, true}},
        {SessionKind::Socks5, 2048, {0, 0, kFull, 2048, kFull / 5, true}},
        {SessionKind::MultiStream, 2048, {64, 64, kFull, 2048, (kFull - 64) / 10, true}},
        // A session without a limit of its own shows 0, not the minimum.
        {SessionKind::InBand, 0, {0, 0, kFull, 0, kFull / 5, true}},
        {SessionKind::MultiStream, 0, {0, 0, kFull, 0, kFull / 10, true}},
        // A session limit above the usual range stays reachable.
        {SessionKind::InBand, 4000000, {64, 0, 4000000, 4000000, 4000000 / 5, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        SCOPED_TRACE(c.session);
        const TransferLimits l = TransferView::Limits(TransferFormKind::Of(c.kind), 0, c.session);
        ExpectLimits(l, c.expected);
    }
}

TEST(TransferViewRules, LimitsByKind) {
    struct Case {
        SessionKind kind;
        std::uint32_t global;
        TransferLimits expected;
    };
    const Case cases[] = {
        {SessionKind::InBand, 4096, {64, 0, 4096, 2048, 4096 / 5, true}},
        {SessionKind::MultiStream, 4096, {64, 64, 4096, 2048, (4096 - 64) / 10, true}},
        {SessionKind::Socks5, 1024000, {0, 0, 1024000, 2048, 1024000 / 5, true}},
        // A global limit below the row's minimum takes the minimum down.
        {SessionKind::InBand, 32, {32, 0, 32, 2048, 32 / 5, true}},
        {SessionKind::InBand, 0xFFFFFFFFu, {64, 0, INT32_MAX, 2048, INT32_MAX / 5, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        SCOPED_TRACE(c.global);
        const TransferLimits l = TransferView::Limits(TransferFormKind::Of(c.kind), c.global, 2048);
        ExpectLimits(l, c.expected);
    }
}

class TransferViewRefresh : public ::testing::Test {
  protected:
    TransferViewRefresh() {
        session_.SetFile("/home/u/a.txt", 2000);
        session_.SetProgress(900);
        session_.fileSpeed = 1536;
        session_.totalSpeed = 2048;
        session_.elapsed = 65;
        session_.remaining = 3661;
    }

    FakeTransferSession session_{Direction::Send, SessionEnvironment{}};
    TransferView view_{TransferFormKind::Of(SessionKind::InBand)};
};

// Each flag refreshes its own group and is cleared; nothing else is touched.
TEST_F(TransferViewRefresh, EachFlagRefreshesItsGroup) {
    struct Case {
        std::uint8_t flag;
        bool peer, file, limits, progress, status;
    };
    const Case cases[] = {
        {0, false, false, false, false, false},
        {kChangePeer, true, false, false, false, false},
        {kChangeFile, false, true, false, false, false},
        {kChangeLimits, false, false, true, false, false},
        {kChangeProgress, false, false, false, true, false},
        {kChangeStatus, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flag));
        session_.TakeChanges();
        session_.MarkChanged(c.flag);
        const TransferUpdate u = view_.Refresh(session_);
        EXPECT_EQ(session_.PeekChanges(), 0);
        EXPECT_EQ(u.peer.has_value(), c.peer);
        EXPECT_EQ(u.direction.has_value(), c.peer);
        EXPECT_EQ(u.priority.has_value(), c.peer);
        EXPECT_EQ(u.fileName.has_value(), c.file);
        EXPECT_EQ(u.sizeText.has_value(), c.file);
        EXPECT_EQ(u.gaugeMaximum.has_value(), c.file);
        EXPECT_EQ(u.limits.has_value(), c.limits);
        EXPECT_EQ(u.bytesText.has_value(), c.progress || c.file);
        EXPECT_EQ(u.gaugeProgress.has_value(), c.progress || c.file);
        EXPECT_EQ(u.remainingText.has_value(), c.progress || c.status);
        EXPECT_EQ(u.statusText.has_value(), c.status);
        EXPECT_EQ(u.suspendButton.has_value(), c.status);
        EXPECT_EQ(u.okCaption.has_value(), c.status);
        EXPECT_EQ(u.descriptionReadOnly.has_value(), c.peer || c.status);
        EXPECT_EQ(u.caption.has_value(), c.file || c.status);
        EXPECT_EQ(u.runPriorityHandler, c.limits || c.status);
        // Refreshed on every tick.
        EXPECT_EQ(u.speedText, "1.5 KB/s | 2.0 KB/s");
        EXPECT_EQ(u.elapsedText, "000:01:05");
        EXPECT_FALSE(u.infoText.has_value());
        EXPECT_FALSE(u.connectionsText.has_value());
    }
}

// Speed and time left stayed at their last values while a transfer was
// suspended, waiting or stopped.
TEST_F(TransferViewRefresh, SpeedAndTimeLeftShowThatNothingMoves) {
    struct Case {
        int status;
        const char* speed;
        const char* remaining;
    };
    const Case cases[] = {
        {kProgress, "1.5 KB/s | 2.0 KB/s", "1 h 01 min"},
        {kWait, "0 B/s | 0 B/s", "-"},
        {kSuspend, "0 B/s | 0 B/s", "-"},
        {kSuspended, "0 B/s | 0 B/s", "-"},
        {kCanceled, "0 B/s | 0 B/s", "-"},
        {kFinished, "0 B/s | 0 B/s", "0 s"},
        {kProgress, "1.5 KB/s | 2.0 KB/s", "1 h 01 min"},  // moving again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        session_.SetStatus(c.status);
        const TransferUpdate u = view_.Refresh(session_);
        EXPECT_EQ(u.speedText, c.speed);
        EXPECT_EQ(u.remainingText, c.remaining);
    }
}

// A flag set while the window refreshes is not lost with the ones it showed.
TEST_F(TransferViewRefresh, KeepsFlagsSetAfterTheRefresh) {
    session_.MarkChanged(kChangeProgress);
    view_.Refresh(session_);
    session_.MarkChanged(kChangeStatus);
    EXPECT_EQ(session_.PeekChanges(), kChangeStatus);
}

TEST_F(TransferViewRefresh, TextsOfEveryGroup) {
    session_.MarkChanged(31);
    session_.SetPriority(kPriorityHigh);
    session_.SetFileDescription("notes");
    session_.limits[4] = 2048;
    session_.SetStatus(kInitialise);
    const TransferUpdate u = view_.Refresh(session_);
    EXPECT_EQ(u.direction, "Sending file over single in-band stream to:");
    EXPECT_EQ(u.peer, FakeTransferSession::kPeer);
    EXPECT_EQ(u.priority, kPriorityHigh);
    EXPECT_EQ(u.fileName, "/home/u/a.txt");
    EXPECT_EQ(u.description, "notes");
    EXPECT_EQ(u.shortName, "a.txt");
    EXPECT_EQ(u.sizeText, "2.0 KB");
    EXPECT_EQ(u.gaugeMaximum, 2000);
    ASSERT_TRUE(u.limits.has_value());
    EXPECT_EQ(u.limits->value, 2048);  // the outgoing limit when sending
    EXPECT_EQ(u.bytesText, "900 B of 2.0 KB");
    EXPECT_EQ(u.gaugeProgress, 900);
    EXPECT_EQ(u.remainingText, "1 h 01 min");
    EXPECT_EQ(u.statusText, "Initialise");
    EXPECT_EQ(u.fileButtonEnabled, true);
    EXPECT_EQ(u.hideEnabled, false);
    EXPECT_EQ(u.okCaption, "OK");
    EXPECT_EQ(u.descriptionReadOnly, false);  // editable before a send starts
    EXPECT_EQ(u.caption, "a.txt");
    EXPECT_FALSE(u.peerLimitText.has_value());
}

TEST_F(TransferViewRefresh, ReceivingSideReadsTheIncomingLimitAndLocksTheDescription) {
    FakeTransferSession receiving(Direction::Receive, SessionEnvironment{});
    receiving.limits = {{2, 3072}, {4, 64}};
    receiving.MarkChanged(31);
    const TransferUpdate u = view_.Refresh(receiving);
    EXPECT_EQ(u.direction, "Receiving file over single in-band stream from:");
    ASSERT_TRUE(u.limits.has_value());
    EXPECT_EQ(u.limits->value, 3072);
    EXPECT_EQ(u.descriptionReadOnly, true);
}

// While requesting or transferring the caption follows the progress on every
// tick; a paused session's caption changes only with its status.
TEST_F(TransferViewRefresh, CaptionFollowsProgressWhileTransferring) {
    session_.SetStatus(kProgress);
    session_.MarkChanged(31);
    EXPECT_EQ(view_.Refresh(session_).caption, "45% - a.txt");
    session_.SetProgress(1000);
    EXPECT_EQ(view_.Refresh(session_).caption, "50% - a.txt");
    EXPECT_EQ(view_.Refresh(session_).caption, "50% - a.txt");  // no flags

    session_.SetStatus(kSuspend);
    EXPECT_EQ(view_.Refresh(session_).caption, "Paused 50% - a.txt");
    session_.SetProgress(1200);
    EXPECT_FALSE(view_.Refresh(session_).caption.has_value());
}

TEST(TransferViewKinds, ExtraValuesOfTheOtherKinds) {
    FakeTransferSession socks5(Direction::Send, SessionEnvironment{}, SessionKind::Socks5);
    socks5.fileSpeed = 1536;
    socks5.totalSpeed = 9999;
    socks5.info = "Ready";
    TransferView socks5View(TransferFormKind::Of(SessionKind::Socks5));
    socks5.MarkChanged(31);
    TransferUpdate u = socks5View.Refresh(socks5);
    EXPECT_EQ(u.direction, "Sending file over socks5 stream to:");
    EXPECT_EQ(u.speedText, "1.5 KB/s");  // one speed only
    EXPECT_EQ(u.infoText, "Ready");
    socks5.info = "WARNING: Transfer via proxy may not work";
    EXPECT_EQ(socks5View.Refresh(socks5).infoText, socks5.info);  // every tick

    FakeTransferSession multi(Direction::Receive, SessionEnvironment{}, SessionKind::MultiStream);
    multi.connections = 3;
    multi.peerLimit = 3072;
    TransferView multiView(TransferFormKind::Of(SessionKind::MultiStream));
    multi.MarkChanged(31);
    u = multiView.Refresh(multi);
    EXPECT_EQ(u.direction, "Receiving file over multi in-band stream from:");
    EXPECT_EQ(u.connectionsText, "3");
    EXPECT_EQ(u.peerLimitText, "3.0 KB/s");
    multi.connections = 5;
    u = multiView.Refresh(multi);
    EXPECT_EQ(u.connectionsText, "5");          // every tick
    EXPECT_FALSE(u.peerLimitText.has_value());  // with the limits only
}

}  // namespace
}  // namespace qfx
