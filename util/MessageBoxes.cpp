/*
 * Routes each message call to the one installed IMessageBoxes implementation, which is held in a
 * mutex-guarded shared pointer. When none is installed, or the call throws, the text goes to the
 * debug log instead. Each entry point copies the pointer, calls the implementation outside the
 * lock, and swallows every exception so that its noexcept promise holds.
 */
#include "util/MessageBoxes.h"

#include <exception>
#include <mutex>
#include <string>

#include "util/DebugLog.h"

namespace qfx {

namespace {

std::mutex gMutex;
std::shared_ptr<IMessageBoxes> gBoxes;  // guarded by gMutex

// The pointer is copied under the lock and the lock is released before use, so the copy keeps the
// implementation alive even if SetMessageBoxes replaces it meanwhile. It also means a waiting Ask
// never holds gMutex.
std::shared_ptr<IMessageBoxes> Current() {
    std::lock_guard lock(gMutex);
    return gBoxes;
}

// The line reads "Title: text", as if the box had been shown.
void LogMessage(MessageKind kind, std::string_view text) noexcept {
    Log(MessageTitle(kind), text);
}

// Building the string can throw, and the empty catch keeps this usable from the noexcept callers.
void LogFailure(const char* what) noexcept {
    try {
        Log("", std::string("message box failed: ") + what);
    } catch (...) {
    }
}

}  // namespace

std::string_view MessageTitle(MessageKind kind) {
    switch (kind) {
        case MessageKind::Information:
            return kTitleInformation;
        case MessageKind::Warning:
            return kTitleWarning;
        case MessageKind::Error:
            return kTitleError;
        case MessageKind::Confirmation:
            return kTitleConfirm;
        case MessageKind::Custom:
            break;
    }
    // Custom and any value outside the enumerators get an empty title.
    return {};
}

std::string_view ButtonCaption(MessageButton button) {
    switch (button) {
        case MessageButton::Yes:
            return "&Yes";
        case MessageButton::No:
            return "&No";
        case MessageButton::Ok:
            return "OK";
        case MessageButton::Cancel:
            return "Cancel";
        case MessageButton::Abort:
            return "&Abort";
        case MessageButton::Retry:
            return "&Retry";
        case MessageButton::Ignore:
            return "&Ignore";
        case MessageButton::All:
            return "&All";
        case MessageButton::NoToAll:
            return "N&o to All";
        case MessageButton::YesToAll:
            return "Yes to &All";
        case MessageButton::Help:
            return "&Help";
        case MessageButton::None:
            break;
    }
    // None and any value outside the enumerators get no caption.
    return {};
}

void SetMessageBoxes(std::shared_ptr<IMessageBoxes> boxes) {
    std::lock_guard lock(gMutex);
    gBoxes = std::move(boxes);
}

void ShowInformation(std::string_view text) noexcept {
    ShowMessage(MessageKind::Information, text, static_cast<MessageButtons>(MessageButton::Ok));
}

void ShowWarning(std::string_view text) noexcept {
    ShowMessage(MessageKind::Warning, text, static_cast<MessageButtons>(MessageButton::Ok));
}

void ShowError(std::string_view text) noexcept {
    ShowMessage(MessageKind::Error, text, static_cast<MessageButtons>(MessageButton::Ok));
}

void ShowMessage(MessageKind kind, std::string_view text, MessageButtons buttons) noexcept {
    try {
        if (const auto boxes = Current()) {
            boxes->Show(kind, text, buttons);
            return;
        }
    } catch (const std::exception& e) {
        // A failing implementation is logged, and the text itself still goes to the log below, as
        // when nothing is installed; exceptions of other types skip the failure line.
        LogFailure(e.what());
    } catch (...) {
    }
    LogMessage(kind, text);
}

void ShowOwnedWarning(std::uint64_t owner, std::string_view text) noexcept {
    try {
        if (const auto boxes = Current()) {
            boxes->ShowOwned(owner, MessageKind::Warning, text,
                             static_cast<MessageButtons>(MessageButton::Ok));
            return;
        }
    } catch (const std::exception& e) {
        LogFailure(e.what());
    } catch (...) {
    }
    LogMessage(MessageKind::Warning, text);
}

void CloseOwnedMessages(std::uint64_t owner) noexcept {
    try {
        if (const auto boxes = Current()) {
            // There is no fallback here, since with no implementation there is no box to close.
            boxes->CloseOwned(owner);
        }
    } catch (const std::exception& e) {
        LogFailure(e.what());
    } catch (...) {
    }
}

MessageButton AskMessage(MessageKind kind, std::string_view text, MessageButtons buttons) noexcept {
    try {
        if (const auto boxes = Current()) {
            return boxes->Ask(kind, text, buttons);
        }
    } catch (const std::exception& e) {
        LogFailure(e.what());
    } catch (...) {
    }
    LogMessage(kind, text);
    // None is also what the caller sees after a failure, the same as a box closed without a
    // button.
    return MessageButton::None;
}

}  // namespace qfx
