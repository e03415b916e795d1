// The host object handed to the plug-in's Init: implements IVASK, IVASKv2,
// IVASKv5 and the optional IQfxTransferNotes in one object (QueryInterface hands out each). It
// keeps what the plug-in registered (stanza handlers with their patterns, menu items, notifiers,
// drop handlers), holding one reference on each handler until it is unregistered or ReleaseHandlers
// runs, and offers the host's windows and its stanza pump the operations that reach the plug-in
// back.
//
// Ownership: owned by the host application, which must outlive the plug-in;
// AddRef/Release only count (the object is never deleted through them).
// The connection, shell and proxy settings must outlive this object.
//
// Threads: SendXml and GetStatus from any thread; everything else on the
// user-interface thread. Plug-in calls may re-enter (register or unregister
// from inside HandleStanza or MenuClick); the dispatchers cope with that.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "host/IHostConnection.h"
#include "host/IHostShell.h"
#include "host/ProxySettings.h"
#include "host/StanzaPattern.h"
#include "plugin/transfers.h"
#include "plugin/vaski.h"

namespace qfx {

class HostObject final : public vask::IVASK,
                         public vask::IVASKv2,
                         public vask::IVASKv5,
                         public IQfxTransferNotes {
  public:
    struct MenuEntry {
        std::int32_t id;
        std::uint32_t mask;
        std::string caption;
    };
    struct NotifierEntry {
        std::int32_t id;
        std::string text;
    };

    HostObject(IHostConnection& connection, IHostShell& shell, const ProxySettings& proxy);
    ~HostObject();
    HostObject(const HostObject&) = delete;
    HostObject& operator=(const HostObject&) = delete;

    // IUnknown (shared by the three interfaces).
    vask::HResult QueryInterface(const vask::Iid& iid, void** out) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    // IVASK.
    std::u16string GetAccountJid() override;
    bool SendXml(const char16_t* xml) override;
    std::int32_t AddMenuItem(std::uint32_t mask, std::int32_t value, const char16_t* caption,
                             vask::IVASKMenuHandler* handler) override;
    std::int32_t RegisterHandler(const char16_t* pattern,
                                 vask::IVASKStanzaHandler* handler) override;
    void UnregisterHandler(std::int32_t handlerId) override;
    std::int32_t AddNotifier(const char16_t* text, std::int32_t value) override;
    std::int32_t GetStatus() override;
    std::u16string GetProxyServer() override;
    std::u16string GetProxyPort() override;
    std::u16string GetProxyUserName() override;
    std::u16string GetProxyPassword() override;
    std::int32_t GetProxyType() override;
    void* GetMainWindow() override;

    // IVASKv2.
    std::int32_t RegisterDropHandler(vask::IVASKDropHandler* handler, std::int32_t value) override;
    void UnregisterDropHandler(std::int32_t registrationId) override;

    // IVASKv5.
    void RemoveNotifier(std::int32_t notifierId, vask::IVASKNotifierHandler* handler) override;
    void AttachNotifier(std::int32_t notifierId, vask::IVASKNotifierHandler* handler,
                        const char16_t* text) override;

    // IQfxTransferNotes.
    void NotifierTransfer(std::int32_t notifierId, std::int32_t state, const char16_t* detail,
                          const char16_t* path) override;

    // For the host's windows and stanza pump (user-interface thread).
    std::vector<MenuEntry> MenuItems() const;
    std::vector<NotifierEntry> Notifiers() const;
    // Hands one incoming stanza (UTF-8 text) to every handler whose pattern
    // matches it, in registration order; returns how many used it (returned
    // non-zero from HandleStanza).
    int DispatchStanza(const std::string& xml);
    // The same for a stanza already parsed (root) from xml.
    int DispatchStanza(const pugi::xml_node& root, const std::string& xml);
    // MenuClick on the item's handler; false for an unknown id.
    bool ClickMenuItem(std::int32_t itemId, const std::string& contactJid);
    // NotifierClick on the attached handler; false for an unknown id.
    bool ClickNotifier(std::int32_t notifierId);
    // SendFiles with the paths joined by "|" to each drop handler in turn
    // until one takes them; false if none did (or none is registered).
    bool DropFiles(const std::string& contactJid, const std::vector<std::string>& paths);
    bool HasDropHandler() const { return !drops_.empty(); }
    // Drops every registration and the references held on its handlers
    // (after the plug-in's Done, before it is released).
    void ReleaseHandlers();

  private:
    struct StanzaHandler {
        std::int32_t id;
        StanzaPattern pattern;
        vask::IVASKStanzaHandler* handler;
    };
    struct MenuItem {
        MenuEntry entry;
        std::int32_t value;
        vask::IVASKMenuHandler* handler;
    };
    struct Notifier {
        NotifierEntry entry;
        vask::IVASKNotifierHandler* handler;
    };
    struct Drop {
        std::int32_t id;
        std::int32_t value;
        vask::IVASKDropHandler* handler;
    };

    bool HasStanzaHandler(std::int32_t id) const;

    IHostConnection& connection_;
    IHostShell& shell_;
    const ProxySettings& proxy_;
    std::atomic<std::uint32_t> refs_{0};
    std::int32_t nextId_ = 1;
    std::vector<StanzaHandler> handlers_;
    std::vector<MenuItem> menu_;
    std::vector<Notifier> notifiers_;
    std::vector<Drop> drops_;
};

}  // namespace qfx
