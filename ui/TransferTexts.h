// The transfer window's own texts, stored value names and fixed control
// ranges, shared by every session kind. The texts are the system's captions
// and messages and are shown exactly as written ("parametrs", "Midle").
// Compile-time constants: any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace qfx::transfer_texts {

inline constexpr std::string_view kWindowCaption = "Sending/Receiving file";
inline constexpr std::string_view kFileNameLabel = "File name:";
inline constexpr std::string_view kFileDescriptionLabel = "File description:";
inline constexpr std::string_view kFileParametersGroup = "File parameters:";
inline constexpr std::string_view kNameLabel = "Name:";
inline constexpr std::string_view kSizeLabel = "Size:";
inline constexpr std::string_view kPriorityLabel = "Priority:";
inline constexpr std::string_view kTransferParamsGroup = "Transfer parametrs:";
inline constexpr std::string_view kMaxSpeedLabel = "Maximal speed:";
inline constexpr std::string_view kProgressInfoGroup = "Progress Info:";
inline constexpr std::string_view kTimeRemainLabel = "Time remain:";
inline constexpr std::string_view kTimePassedLabel = "Time passed:";
inline constexpr std::string_view kProgressLabel = "Progress:";
inline constexpr std::string_view kStatusLabel = "Status:";
inline constexpr std::string_view kStatusHint = "Session status";
inline constexpr std::string_view kConnectionsLabel = "Connections:";
inline constexpr std::string_view kRemouteMaxSpeedLabel = "Remoute maximal available speed:";

inline constexpr std::string_view kSuspend = "Suspend";
inline constexpr std::string_view kResume = "Resume";
inline constexpr std::string_view kHide = "Hide";
inline constexpr std::string_view kOK = "OK";
inline constexpr std::string_view kApply = "Apply";
inline constexpr std::string_view kCancel = "Cancel";

// What a time display shows before the first value, and its form.
inline constexpr std::string_view kTimeZero = "000:00:00";

// Caption prefixes by status; the caption is prefix + percent + "% - " + name.
inline constexpr std::string_view kPausedPrefix = "Paused ";
inline constexpr std::string_view kTerminatePrefix = "Terminate ";
inline constexpr std::string_view kFinishedPrefix = "Finished ";
inline constexpr std::string_view kPercentSeparator = "% - ";

inline constexpr std::string_view kByteUnit = "B";
inline constexpr std::string_view kSpeedUnit = "B/s";
inline constexpr std::string_view kSpeedSeparator = " | ";
// Beside every speed-limit field.
inline constexpr std::string_view kLimitUnit = "B/s";
inline constexpr std::int64_t kSizeThreshold = 1000;
// Between the bytes done and the size on the progress line.
inline constexpr std::string_view kProgressOf = " of ";
// Time left of a transfer that does not move.
inline constexpr std::string_view kNoEstimate = "-";

inline constexpr std::string_view kCancelledByUser = "Session cancelled by user";
inline constexpr std::string_view kConfirmCancel = "Are you sure to cancel session?";
// "File \"<path>\"" + ...
inline constexpr std::string_view kFilePrefix = "File \"";
inline constexpr std::string_view kExistsSuffix = "\" exists.\n\rDelete existing file?";

// After the peer's JID when the peer is not among the account's contacts.
inline constexpr std::string_view kNotInContacts = " (not in your contacts)";

// Values under the session's settings key.
inline constexpr std::string_view kFormTop = "FormTop";
inline constexpr std::string_view kFormLeft = "FormLeft";

// Control ranges shared by every kind (bytes per second).
inline constexpr int kSpinMaximum = 1048576;
inline constexpr int kSpinStep = 64;
inline constexpr int kTrackLineStep = 64;
inline constexpr int kTrackPageStep = 1024;

inline constexpr int kRefreshMs = 200;

}  // namespace qfx::transfer_texts
