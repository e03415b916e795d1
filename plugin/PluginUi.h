// The windows the plug-in frame opens, seen from the core: the frame does not
// include Qt Widgets; ui/ implements this interface and the library's entry
// point installs it. Every call runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qfx {

class TRegFileSettings;
class Registry;

// What the settings dialog needs to open for one account.
struct SetupRequest {
    std::string accountJid;          // the account key: the JID as the host returns it
    std::int32_t hostProxyType = 0;  // host numbering 0..4
    std::string proxyServer;
    std::string proxyPort;  // decimal text; 0 when not a number
    std::string proxyUserName;
    TRegFileSettings* settings = nullptr;  // the plug-in's store; outlives the dialog
    Registry* registry = nullptr;          // for the host's account store
    void* owner = nullptr;                 // the host's main window (QWidget*)
    std::function<void()> onSaved;         // after OK wrote the values: reread settings
};

// A file offered or dropped, shown in the method-selection dialog.
struct SelectRequest {
    std::vector<std::string> namespaces;  // offered stream methods, in order
    int initialIndex = 0;
    std::string jid;
    std::string fileName;
    std::string description;
    std::int64_t size = 0;
    bool showFile = true;
    void* owner = nullptr;
};

class IPluginUi {
  public:
    virtual ~IPluginUi() = default;
    // Opens the settings dialog (not modal) and returns at once.
    virtual void ShowSetup(const SetupRequest& request) = 0;
    // Asks modally which method to use; the index into request.namespaces,
    // or nothing when the user cancelled or closed the dialog.
    virtual std::optional<int> SelectMethod(const SelectRequest& request) = 0;
};

}  // namespace qfx
