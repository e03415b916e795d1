// The message boxes of the core (util/MessageBoxes.h) shown with Qt Widgets.
// Install once a QApplication exists:
//     SetMessageBoxes(std::make_shared<QtMessageBoxes>());
//
// Threads: Show and Ask may be called from any thread. Off the Qt main
// thread the work is queued to it (Show returns at once; Ask blocks the
// caller until the user answers). Posts still queued when the application
// object goes away are dropped; a caller waiting in Ask is then released with
// None. Both throw std::runtime_error when no QApplication exists. The object
// holds no Qt state and may be destroyed on any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "util/MessageBoxes.h"

namespace qfx {

class QtMessageBoxes final : public IMessageBoxes {
  public:
    // Opens a non-modal box that frees itself when closed.
    void Show(MessageKind kind, std::string_view text, MessageButtons buttons) override;
    // Opens an application-modal box and waits for the button pressed. On the
    // main thread this runs a nested event loop.
    MessageButton Ask(MessageKind kind, std::string_view text, MessageButtons buttons) override;
    // The box carries its owner as the property "qfxOwner"; CloseOwned
    // closes every open top-level box that carries it.
    void ShowOwned(std::uint64_t owner, MessageKind kind, std::string_view text,
                   MessageButtons buttons) override;
    void CloseOwned(std::uint64_t owner) override;

  private:
    void Open(std::optional<std::uint64_t> owner, MessageKind kind, std::string_view text,
              MessageButtons buttons);
};

}  // namespace qfx
