// TransferView: the rules of the transfer window without any widget: which
// change flags refresh what, the caption and percent, the time and size
// texts, the suspend/resume button, when OK/Apply is enabled, and the texts
// of the window's questions. TransferForm applies what it computes.
//
// The view keeps what the gauge and the name display last showed, because
// the caption's percent is the gauge's. One view per window; user-interface
// thread only. The session passed to Refresh must be alive for the call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/SessionTypes.h"
#include "ui/TransferFormKind.h"
#include "ui/TransferUpdate.h"

namespace qfx {

class TTransferSession;

class TransferView {
  public:
    enum class SuspendAction { None, Suspend, Resume };

    explicit TransferView(const TransferFormKind& kind) : kind_(kind) {}

    const TransferFormKind& Kind() const { return kind_; }

    // Takes (clears) the session's change flags and returns what the window
    // must show for them, plus the values refreshed on every tick.
    TransferUpdate Refresh(TTransferSession& session);

    std::int64_t GaugeMaximum() const { return gaugeMaximum_; }
    std::int64_t GaugeProgress() const { return gaugeProgress_; }
    // The gauge's whole percentage.
    int ShownPercent() const { return Percent(gaugeProgress_, gaugeMaximum_); }

    // Hours (at least three digits, not wrapped at a day), minutes and
    // seconds: "000:00:00", "026:03:07", "1234:00:00". Fractions are cut;
    // negative or non-finite values show as zero; very large ones stop at
    // 999999:59:59.
    static std::string TimeText(double seconds);
    // Time left as people read it: "45 s", "55 min", "2 h 05 min", "1 day",
    // "3 days" (cut, not rounded); negative or non-finite values are "0 s".
    static std::string RemainingText(double seconds);
    // "1.2 MB of 2.3 MB".
    static std::string ProgressText(std::int64_t position, std::int64_t size);
    // Nothing moves in this status: the speeds show 0 and time left no
    // estimate.
    static bool Stalled(int status);
    // progress * 100 / maximum rounded down, within 0..100; 0 when the
    // maximum is not above 0.
    static int Percent(std::int64_t progress, std::int64_t maximum);
    // The part of a local path after its last "/".
    static std::string ShortName(std::string_view path);
    // The caption a status change gives: "Paused 45% - a.txt" and the like,
    // or just the name.
    static std::string StatusCaption(int status, int percent, std::string_view name);
    // The caption while requesting or transferring: "45% - a.txt".
    static std::string ProgressCaption(int percent, std::string_view name);

    static SuspendButtonState SuspendButtonOf(int status);
    static SuspendAction SuspendActionOf(int status);

    // OK in Initialise; Apply in Progress only when the spin value or the
    // selected priority differs from the session's; disabled otherwise.
    static bool OkEnabled(int status, int spinValue, std::uint32_t sessionLimit,
                          int selectedPriority, int sessionPriority);

    // The speed-limit kind the window edits: outgoing (4) when sending,
    // incoming (2) when receiving.
    static int LimitKindOf(Direction direction);

    static TransferLimits Limits(const TransferFormKind& kind, std::uint32_t globalLimit,
                                 std::uint32_t sessionLimit);

    // The warning when the file to send is missing, and the question when
    // the file to receive exists.
    static std::string NotFoundText(std::string_view path, std::string_view suffix);
    static std::string ExistsText(std::string_view path);

  private:
    const TransferFormKind& kind_;
    std::string name_;
    std::int64_t gaugeMaximum_ = 0;
    std::int64_t gaugeProgress_ = 0;
};

}  // namespace qfx
