// What the host object tells the host's windows: the plug-in changed its
// menu items or notifiers. Implemented by the roster window (and fakes in
// tests). Called on the user-interface thread only, from inside plug-in
// calls: an implementation must not call back into the plug-in from here.
#pragma once

#include <cstdint>
#include <string>

namespace qfx {

class IHostShell {
  public:
    virtual ~IHostShell() = default;

    // The window plug-ins use as owner of theirs (a QWidget*), may be null.
    virtual void* MainWindow() = 0;
    virtual void MenuItemsChanged() = 0;
    virtual void NotifierAdded(std::int32_t id, const std::string& text) = 0;
    virtual void NotifierChanged(std::int32_t id, const std::string& text) = 0;
    virtual void NotifierRemoved(std::int32_t id) = 0;
    // What became of the transfer behind a notifier (a TransferState of
    // plugin/transfers.h); a final state comes just before the removal.
    virtual void NotifierTransfer(std::int32_t id, int state, const std::string& detail,
                                  const std::string& path) {
        (void)id;
        (void)state;
        (void)detail;
        (void)path;
    }
};

}  // namespace qfx
