// Message boxes as the core sees them: an interface that the user-interface
// layer implements (ui/QtMessageBoxes) and installs with SetMessageBoxes, and
// the free functions that core code calls.
//
// Threads: every function here may be called from any thread. Show* return
// at once without waiting for the user; AskMessage waits for the answer.
// Until an implementation is installed (and after it is removed), the texts go
// to the debug log only. None of the free functions throws.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace qfx {

enum class MessageKind {
    Information,   // "Information"
    Warning,       // "Warning"
    Error,         // "Error"
    Confirmation,  // "Confirm"
    Custom,        // no title
};

enum class MessageButton : std::uint32_t {
    None = 0,  // closed without a button (only as an answer)
    Yes = 1u << 0,
    No = 1u << 1,
    Ok = 1u << 2,
    Cancel = 1u << 3,
    Abort = 1u << 4,
    Retry = 1u << 5,
    Ignore = 1u << 6,
    All = 1u << 7,
    NoToAll = 1u << 8,
    YesToAll = 1u << 9,
    Help = 1u << 10,
};

// A set of buttons: MessageButton values or-ed together. An empty set shows "OK".
using MessageButtons = std::uint32_t;

constexpr MessageButtons operator|(MessageButton a, MessageButton b) {
    return static_cast<MessageButtons>(a) | static_cast<MessageButtons>(b);
}
constexpr MessageButtons operator|(MessageButtons a, MessageButton b) {
    return a | static_cast<MessageButtons>(b);
}
constexpr bool HasButton(MessageButtons set, MessageButton b) {
    return (set & static_cast<MessageButtons>(b)) != 0;
}

// Buttons in the order a box shows them.
inline constexpr std::array<MessageButton, 11> kMessageButtonOrder = {
    MessageButton::Yes,     MessageButton::No,       MessageButton::Ok,     MessageButton::Cancel,
    MessageButton::Abort,   MessageButton::Retry,    MessageButton::Ignore, MessageButton::All,
    MessageButton::NoToAll, MessageButton::YesToAll, MessageButton::Help};

inline constexpr std::string_view kTitleInformation = "Information";
inline constexpr std::string_view kTitleWarning = "Warning";
inline constexpr std::string_view kTitleError = "Error";
inline constexpr std::string_view kTitleConfirm = "Confirm";

// The title of a box of this kind ("" for Custom).
std::string_view MessageTitle(MessageKind kind);

// The caption of a button, "&" marking the mnemonic ("&Yes", "OK", "N&o to All").
std::string_view ButtonCaption(MessageButton button);

class IMessageBoxes {
  public:
    virtual ~IMessageBoxes() = default;
    // Shows a box and returns at once. Any thread.
    virtual void Show(MessageKind kind, std::string_view text, MessageButtons buttons) = 0;
    // Shows a box and waits for the user; returns the button pressed, or None
    // when the box was closed without one. Any thread.
    virtual MessageButton Ask(MessageKind kind, std::string_view text, MessageButtons buttons) = 0;
    // Like Show, for a box that belongs to something that may later take it
    // back with CloseOwned (a transfer's "stopped" warning, once the
    // transfer moves again). Any thread.
    virtual void ShowOwned(std::uint64_t owner, MessageKind kind, std::string_view text,
                           MessageButtons buttons) {
        (void)owner;
        Show(kind, text, buttons);
    }
    // Closes the boxes of that owner still open. Any thread.
    virtual void CloseOwned(std::uint64_t owner) { (void)owner; }
};

// Installs the process-wide implementation; nullptr goes back to the log only.
void SetMessageBoxes(std::shared_ptr<IMessageBoxes> boxes);

void ShowInformation(std::string_view text) noexcept;
void ShowWarning(std::string_view text) noexcept;
void ShowError(std::string_view text) noexcept;
void ShowMessage(MessageKind kind, std::string_view text, MessageButtons buttons) noexcept;

// A warning that its owner may close again (CloseOwnedMessages).
void ShowOwnedWarning(std::uint64_t owner, std::string_view text) noexcept;
void CloseOwnedMessages(std::uint64_t owner) noexcept;

// Waits for the answer; None when no implementation is installed.
MessageButton AskMessage(MessageKind kind, std::string_view text, MessageButtons buttons) noexcept;

}  // namespace qfx
