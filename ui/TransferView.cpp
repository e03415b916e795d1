/*
 * Turns a transfer session's change flags into one TransferUpdate per refresh, and holds the text
 * and range rules behind it. Refresh reads the flags and the status once, then fills the peer,
 * file, limits, progress and status parts in that order. Later parts use the short name and gauge
 * values that earlier parts have just stored in the view. Those three values persist between
 * refreshes, so a refresh that changes only the status still takes its caption percent from the
 * last shown progress. The static helpers keep no state.
 */
#include "ui/TransferView.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "plugin/TransferSession.h"
#include "ui/TransferTexts.h"
#include "util/SizeText.h"

namespace qfx {

namespace tt = transfer_texts;

namespace {

// The largest time shown is 999999 hours plus 59 min 59 s, so TimeText's hours field stays within
// six digits and the cast to long long cannot overflow.
constexpr double kMaxTimeSeconds = 999999.0 * 3600.0 + 59 * 60 + 59;

// The spin and track controls take int, so a limit above INT_MAX is held at INT_MAX; for example
// 4294967295 gives 2147483647.
int ToInt(std::uint32_t value) {
    return static_cast<int>(std::min<std::uint32_t>(value, INT_MAX));
}

std::string Text(std::string_view text) {
    return std::string(text);
}

}  // namespace

TransferUpdate TransferView::Refresh(TTransferSession& session) {
    TransferUpdate u;
    // Every block below tests this one copy, so each flagged change is answered by exactly one
    // refresh.
    const std::uint8_t flags = session.TakeChanges();
    const bool sending = session.GetDirection() == Direction::Send;
    // One reading for the whole refresh, so the parts agree with each other.
    const int status = session.Status();

    if ((flags & kChangePeer) != 0) {
        u.direction = Text(sending ? kind_.sendCaption : kind_.receiveCaption);
        u.descriptionReadOnly = !sending;
        u.peer = session.Peer();
        // Only an unlisted peer gets the suffix, and only on the shown text, never on the
        // session's value.
        if (session.PeerUnlisted()) {
            u.peer->append(tt::kNotInContacts);
        }
        u.priority = session.GetPriority();
    }
    if ((flags & kChangeFile) != 0) {
        // The name must be stored before the status block, which builds its caption from name_ in
        // this same refresh.
        name_ = ShortName(session.FileName());
        u.caption = name_;
        u.fileName = session.FileName();
        u.description = session.FileDescription();
        u.shortName = name_;
        u.sizeText = SizeText(session.FileSize(), tt::kSizeThreshold, tt::kByteUnit);
        // A negative size is held as 0, so Percent returns 0 and never divides by a negative
        // maximum.
        gaugeMaximum_ = std::max<std::int64_t>(session.FileSize(), 0);
        u.gaugeMaximum = gaugeMaximum_;
    }
    if ((flags & kChangeLimits) != 0) {
        // The session's own limit for its direction is the current value, and the global limit
        // becomes the ceiling.
        u.limits = Limits(kind_, session.GlobalLimit(),
                          session.GetSpeedLimit(LimitKindOf(session.GetDirection())));
        if (kind_.showConnections) {
            u.peerLimitText =
                SizeText(session.PeerSpeedLimit(), tt::kSizeThreshold, tt::kSpeedUnit);
        }
        u.runPriorityHandler = true;
    }
    const bool stalled = Stalled(status);
    // A file change re-renders the bytes text too, because the "of" part shows the new file's
    // size.
    if ((flags & (kChangeProgress | kChangeFile)) != 0) {
        const std::int64_t pos = session.Position();
        u.bytesText = ProgressText(pos, session.FileSize());
        // This stores the gauge position before the caption lines below call ShownPercent, so the
        // caption always matches the gauge.
        gaugeProgress_ = std::max<std::int64_t>(pos, 0);
        u.gaugeProgress = gaugeProgress_;
    }
    // A status change also renews it: a stopped transfer's last estimate
    // would otherwise stay as if it still held.
    if ((flags & (kChangeProgress | kChangeStatus)) != 0) {
        // Finishing and Finished show "0 s", other stalled statuses show "-", and Initialise,
        // Request and Progress show the session's estimate.
        u.remainingText = stalled ? std::string(status == kFinishing || status == kFinished
                                                    ? RemainingText(0)
                                                    : std::string(tt::kNoEstimate))
                                  : RemainingText(session.RemainingSeconds());
    }
    if ((flags & kChangeStatus) != 0) {
        u.statusText = Text(StatusName(status));
        u.fileButtonEnabled = status == kInitialise;
        u.hideEnabled = status != kInitialise;
        u.descriptionReadOnly = !(status == kInitialise && sending);
        u.suspendButton = SuspendButtonOf(status);
        // If both flags arrive together, this overrides the caption set by the file block.
        u.caption = StatusCaption(status, ShownPercent(), name_);
        u.okCaption = Text(status != kInitialise ? tt::kApply : tt::kOK);
        u.runPriorityHandler = true;
    }

    // In these two statuses the caption is rebuilt on every tick with the current percent, and it
    // overrides both captions above.
    if (status == kRequest || status == kProgress) {
        u.caption = ProgressCaption(ShownPercent(), name_);
    }
    // The meters still hold the last ten seconds of a transfer that stopped.
    u.speedText = SizeText(stalled ? 0 : session.FileSpeed(), tt::kSizeThreshold, tt::kSpeedUnit);
    // With two speeds shown, the file speed comes first and the total speed follows after " | ".
    if (kind_.twoSpeeds) {
        u.speedText += tt::kSpeedSeparator;
        u.speedText +=
            SizeText(stalled ? 0 : session.TotalSpeed(), tt::kSizeThreshold, tt::kSpeedUnit);
    }
    u.elapsedText = TimeText(session.ElapsedSeconds());
    if (kind_.showInfo) {
        u.infoText = session.InfoText();
    }
    if (kind_.showConnections) {
        u.connectionsText = std::to_string(session.ConnectionCount());
    }
    return u;
}

// For example, 3725.6 s is floored to 3725, which is 1 h, 2 min and 5 s, shown as "001:02:05".
std::string TransferView::TimeText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) {
        seconds = 0;
    }
    const auto total = static_cast<long long>(std::floor(std::min(seconds, kMaxTimeSeconds)));
    char text[32];
    std::snprintf(text, sizeof text, "%03lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
    return text;
}

// Only Initialise, Request and Progress count as moving; every other value, known or not, counts
// as stalled.
bool TransferView::Stalled(int status) {
    return status != kInitialise && status != kRequest && status != kProgress;
}

// For example, 59.9 gives "59 s", 3700 gives "1 h 01 min" and 172800 gives "2 days".
std::string TransferView::RemainingText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) {
        seconds = 0;
    }
    const auto total = static_cast<long long>(std::floor(std::min(seconds, kMaxTimeSeconds)));
    constexpr long long kMinute = 60;
    constexpr long long kHour = 60 * kMinute;
    constexpr long long kDay = 24 * kHour;
    char text[48];
    if (total < kMinute) {
        std::snprintf(text, sizeof text, "%lld s", total);
    } else if (total < kHour) {
        std::snprintf(text, sizeof text, "%lld min", total / kMinute);
    } else if (total < kDay) {
        std::snprintf(text, sizeof text, "%lld h %02lld min", total / kHour,
                      total % kHour / kMinute);
    } else {
        const long long days = total / kDay;
        std::snprintf(text, sizeof text, "%lld %s", days, days == 1 ? "day" : "days");
    }
    return text;
}

// Both sides use the same threshold and the byte unit, so the two sizes are directly comparable.
std::string TransferView::ProgressText(std::int64_t position, std::int64_t size) {
    return SizeText(position, tt::kSizeThreshold, tt::kByteUnit) + std::string(tt::kProgressOf) +
           SizeText(size, tt::kSizeThreshold, tt::kByteUnit);
}

// For example, 1 of 3 gives 33, 12 of 10 is clamped to 100, -7 of 10 gives 0, and any progress
// with maximum 0 gives 0.
int TransferView::Percent(std::int64_t progress, std::int64_t maximum) {
    if (maximum <= 0) {
        return 0;
    }
    progress = std::clamp<std::int64_t>(progress, 0, maximum);
    // Above INT64_MAX / 100, the product progress * 100 would overflow, so the code divides by
    // maximum / 100 instead. That divisor is not zero, because maximum is at least progress here.
    if (progress > INT64_MAX / 100) {
        return static_cast<int>(progress / (maximum / 100));
    }
    return static_cast<int>(progress * 100 / maximum);
}

// For example, "a/b/c.txt" gives "c.txt", "c.txt" is returned whole, and "dir/" gives an empty
// name.
std::string TransferView::ShortName(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Statuses not listed, including Initialise, Request and Progress, yield the bare name.
std::string TransferView::StatusCaption(int status, int percent, std::string_view name) {
    std::string_view prefix;
    switch (status) {
        case kWait:
        case kSuspend:
        case kSuspended:
            prefix = tt::kPausedPrefix;
            break;
        case kCanceling:
        case kCanceled:
            prefix = tt::kTerminatePrefix;
            break;
        case kFinishing:
        case kFinished:
            prefix = tt::kFinishedPrefix;
            break;
        default:
            return std::string(name);
    }
    // For example, Canceled at 80 percent with name "a.txt" gives "Terminate 80% - a.txt".
    return std::string(prefix) + ProgressCaption(percent, name);
}

std::string TransferView::ProgressCaption(int percent, std::string_view name) {
    return std::to_string(percent) + std::string(tt::kPercentSeparator) + std::string(name);
}

// With no action available, the button still shows "Suspend" but is disabled, so it never goes
// blank.
SuspendButtonState TransferView::SuspendButtonOf(int status) {
    switch (SuspendActionOf(status)) {
        case SuspendAction::Resume:
            return {Text(tt::kResume), true};
        case SuspendAction::Suspend:
            return {Text(tt::kSuspend), true};
        case SuspendAction::None:
            break;
    }
    return {Text(tt::kSuspend), false};
}

TransferView::SuspendAction TransferView::SuspendActionOf(int status) {
    switch (status) {
        case kWait:
        case kSuspend:
            return SuspendAction::Resume;
        case kProgress:
        case kSuspended:
            return SuspendAction::Suspend;
        default:
            return SuspendAction::None;
    }
}

// In Initialise the button is enabled whatever the values; in every status other than Initialise
// and Progress it is disabled.
bool TransferView::OkEnabled(int status, int spinValue, std::uint32_t sessionLimit,
                             int selectedPriority, int sessionPriority) {
    if (status == kInitialise) {
        return true;
    }
    if (status == kProgress) {
        // A negative spin value counts as a change and is tested first, because the cast would
        // turn -1 into 4294967295 and could then match a limit of that size.
        return spinValue < 0 || static_cast<std::uint32_t>(spinValue) != sessionLimit ||
               selectedPriority != sessionPriority;
    }
    return false;
}

int TransferView::LimitKindOf(Direction direction) {
    return direction == Direction::Send ? 4 : 2;
}

// For example, with a global limit of 512 and a row minimum of 1024, the range is 512..512. With
// no global limit, session limit 0 and a row minimum of 1024, the spin range becomes 0..1048576.
TransferLimits TransferView::Limits(const TransferFormKind& kind, std::uint32_t globalLimit,
                                    std::uint32_t sessionLimit) {
    TransferLimits l;
    l.value = ToInt(sessionLimit);
    if (globalLimit == 0) {
        // No global limit is no ceiling: the whole range, and its bottom
        // reaches 0 so that a session without a limit of its own shows as
        // such rather than as the lowest limit.
        l.maximum = std::max(tt::kSpinMaximum, l.value);
        l.spinMinimum = l.value < kind.spinMinimum ? 0 : kind.spinMinimum;
        l.trackMinimum = std::min(kind.trackMinimum, l.spinMinimum);
    } else {
        l.maximum = ToInt(globalLimit);
        // A ceiling below the row's minimum takes the minimum down with it
        // rather than leaving an empty range.
        l.spinMinimum = std::min(kind.spinMinimum, l.maximum);
        l.trackMinimum = std::min(kind.trackMinimum, l.maximum);
    }
    // For example, a range of 0..1048576 with tickDivisor 16 gives ticks every 65536.
    l.tickInterval = (l.maximum - l.trackMinimum) / kind.tickDivisor;
    l.groupEnabled = !kind.limitGatesParams || l.maximum != 0;
    return l;
}

// The caller's suffix follows directly after the closing quote.
std::string TransferView::NotFoundText(std::string_view path, std::string_view suffix) {
    return std::string(tt::kFilePrefix) + std::string(path) + "\"" + std::string(suffix);
}

std::string TransferView::ExistsText(std::string_view path) {
    return std::string(tt::kFilePrefix) + std::string(path) + std::string(tt::kExistsSuffix);
}

}  // namespace qfx
