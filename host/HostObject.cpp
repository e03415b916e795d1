/*
 * Implements the host side of the plug-in interface. The plug-in registers stanza handlers, menu
 * items, notifiers and drop handlers, each under an id from one shared counter, and the host holds
 * a reference on each handler until it is unregistered or ReleaseHandlers runs. The host calls
 * into the plug-in through DispatchStanza, ClickMenuItem, ClickNotifier and DropFiles, and tells
 * the shell of menu and notifier changes. Exceptions raised in registration and in calls into the
 * plug-in are caught and logged, and the caller gets kInvalidId, false or an empty string instead.
 */
#include "host/HostObject.h"

#include <algorithm>
#include <exception>

#include "util/DebugLog.h"
#include "util/Utf.h"

namespace qfx {

namespace {

constexpr std::string_view kLogClass = "HostObject";
constexpr std::string_view kDropSeparator = "|";
// Returned for every rejected or failed registration.
constexpr std::int32_t kInvalidId = -1;

std::string FromHost(const char16_t* text) {
    return text == nullptr ? std::string{} : ToUtf8(text);
}

// Holds one reference for the duration of a call into the plug-in, so that
// an unregistration from inside the call cannot free the handler under it.
template <typename T>
class CallRef {
  public:
    explicit CallRef(T* p) : p_(p) { p_->AddRef(); }
    ~CallRef() { p_->Release(); }
    CallRef(const CallRef&) = delete;
    CallRef& operator=(const CallRef&) = delete;
    T* operator->() const { return p_; }

  private:
    T* p_;
};

// The id of a menu item or notifier (kept in its entry).
constexpr auto EntryId = [](const auto& registration) { return registration.entry.id; };

// Drops the registration with this id and the reference held on its handler.
template <typename List, typename IdOf>
void Unregister(List& list, std::int32_t id, IdOf idOf) {
    // An unknown id is ignored. The entry is erased before the Release, so plug-in code run by the
    // Release already sees the list without it.
    const auto it = std::ranges::find(list, id, idOf);
    if (it == list.end()) {
        return;
    }
    auto* handler = it->handler;
    list.erase(it);
    handler->Release();
}

void LogFailure(std::string_view where) {
    // Must be called from inside a catch block: the bare throw rethrows the exception being
    // handled, and outside a handler it would terminate the program.
    try {
        throw;
    } catch (const std::exception& e) {
        Log(kLogClass, std::string(where) + ": " + e.what());
    } catch (...) {
        Log(kLogClass, std::string(where) + ": unknown failure");
    }
}

}  // namespace

HostObject::HostObject(IHostConnection& connection, IHostShell& shell, const ProxySettings& proxy)
    : connection_(connection), shell_(shell), proxy_(proxy) {}

HostObject::~HostObject() {
    ReleaseHandlers();
}

vask::HResult HostObject::QueryInterface(const vask::Iid& iid, void** out) {
    if (out == nullptr) {
        return vask::kPointer;
    }
    // IUnknown and the first interface share one pointer; every success adds a reference, and a
    // miss clears the out pointer.
    if (iid == vask::IID_IUnknown || iid == vask::IID_IVASK) {
        *out = static_cast<vask::IVASK*>(this);
    } else if (iid == vask::IID_IVASKv2) {
        *out = static_cast<vask::IVASKv2*>(this);
    } else if (iid == vask::IID_IVASKv5) {
        *out = static_cast<vask::IVASKv5*>(this);
    } else if (iid == IID_IQfxTransferNotes) {
        *out = static_cast<IQfxTransferNotes*>(this);
    } else {
        *out = nullptr;
        return vask::kNoInterface;
    }
    AddRef();
    return vask::kOk;
}

std::uint32_t HostObject::AddRef() {
    // The count is only tracked; the object is not freed by Release, and its lifetime is held by
    // its owner.
    return ++refs_;
}

std::uint32_t HostObject::Release() {
    return --refs_;
}

std::u16string HostObject::GetAccountJid() {
    try {
        return ToUtf16(connection_.AccountJid());
    } catch (...) {
        LogFailure("GetAccountJid");
        return {};
    }
}

bool HostObject::SendXml(const char16_t* xml) {
    try {
        if (xml == nullptr) {
            return false;
        }
        return connection_.Send(ToUtf8(xml));
    } catch (...) {
        LogFailure("SendXml");
        return false;
    }
}

std::int32_t HostObject::GetStatus() {
    return connection_.Status();
}

std::int32_t HostObject::AddMenuItem(std::uint32_t mask, std::int32_t value,
                                     const char16_t* caption, vask::IVASKMenuHandler* handler) {
    if (handler == nullptr) {
        return kInvalidId;
    }
    try {
        // Menu items, stanza handlers, notifiers and drops all draw their ids from this one
        // sequence.
        const std::int32_t id = nextId_++;
        menu_.push_back(MenuItem{{id, mask, FromHost(caption)}, value, handler});
        handler->AddRef();
        shell_.MenuItemsChanged();
        return id;
    } catch (...) {
        LogFailure("AddMenuItem");
        return kInvalidId;
    }
}

std::int32_t HostObject::RegisterHandler(const char16_t* pattern,
                                         vask::IVASKStanzaHandler* handler) {
    if (handler == nullptr || pattern == nullptr) {
        return kInvalidId;
    }
    try {
        // The pattern is compiled before an id is taken, so a pattern whose compilation throws
        // costs no id and returns kInvalidId.
        StanzaPattern compiled(FromHost(pattern));
        const std::int32_t id = nextId_++;
        handlers_.push_back(StanzaHandler{id, std::move(compiled), handler});
        handler->AddRef();
        return id;
    } catch (...) {
        LogFailure("RegisterHandler");
        return kInvalidId;
    }
}

void HostObject::UnregisterHandler(std::int32_t handlerId) {
    Unregister(handlers_, handlerId, &StanzaHandler::id);
}

std::int32_t HostObject::AddNotifier(const char16_t* text, std::int32_t /*value*/) {
    try {
        const std::int32_t id = nextId_++;
        // A new notifier has no handler; AttachNotifier supplies one, and clicks that come before
        // it are answered without a call.
        notifiers_.push_back(Notifier{{id, FromHost(text)}, nullptr});
        shell_.NotifierAdded(id, notifiers_.back().entry.text);
        return id;
    } catch (...) {
        LogFailure("AddNotifier");
        return kInvalidId;
    }
}

void HostObject::RemoveNotifier(std::int32_t notifierId, vask::IVASKNotifierHandler* /*handler*/) {
    const auto it = std::ranges::find(notifiers_, notifierId, EntryId);
    if (it == notifiers_.end()) {
        return;
    }
    // The handler argument is not used; the stored handler is the one that is released.
    vask::IVASKNotifierHandler* handler = it->handler;
    notifiers_.erase(it);
    if (handler != nullptr) {
        handler->Release();
    }
    try {
        shell_.NotifierRemoved(notifierId);
    } catch (...) {
        LogFailure("RemoveNotifier");
    }
}

void HostObject::AttachNotifier(std::int32_t notifierId, vask::IVASKNotifierHandler* handler,
                                const char16_t* text) {
    const auto it = std::ranges::find(notifiers_, notifierId, EntryId);
    if (it == notifiers_.end()) {
        return;
    }
    try {
        // The new handler is referenced before the old one is released, so attaching the same
        // handler again never drops its count to zero in between; a null text keeps the current
        // text.
        if (handler != nullptr) {
            handler->AddRef();
        }
        if (it->handler != nullptr) {
            it->handler->Release();
        }
        it->handler = handler;
        if (text != nullptr) {
            it->entry.text = FromHost(text);
        }
        shell_.NotifierChanged(notifierId, it->entry.text);
    } catch (...) {
        LogFailure("AttachNotifier");
    }
}

std::u16string HostObject::GetProxyServer() {
    return ToUtf16(proxy_.server);
}
std::u16string HostObject::GetProxyPort() {
    // The port is given as decimal text, so 1080 becomes "1080".
    return ToUtf16(std::to_string(proxy_.port));
}
std::u16string HostObject::GetProxyUserName() {
    return ToUtf16(proxy_.userName);
}
std::u16string HostObject::GetProxyPassword() {
    return ToUtf16(proxy_.password);
}
std::int32_t HostObject::GetProxyType() {
    return proxy_.type;
}

void* HostObject::GetMainWindow() {
    return shell_.MainWindow();
}

std::int32_t HostObject::RegisterDropHandler(vask::IVASKDropHandler* handler, std::int32_t value) {
    if (handler == nullptr) {
        return kInvalidId;
    }
    try {
        const std::int32_t id = nextId_++;
        drops_.push_back(Drop{id, value, handler});
        handler->AddRef();
        return id;
    } catch (...) {
        LogFailure("RegisterDropHandler");
        return kInvalidId;
    }
}

void HostObject::UnregisterDropHandler(std::int32_t registrationId) {
    Unregister(drops_, registrationId, &Drop::id);
}

std::vector<HostObject::MenuEntry> HostObject::MenuItems() const {
    std::vector<MenuEntry> out;
    // Copies only the entries; the handlers stay private to this object.
    for (const MenuItem& item : menu_) {
        out.push_back(item.entry);
    }
    return out;
}

void HostObject::NotifierTransfer(std::int32_t notifierId, std::int32_t state,
                                  const char16_t* detail, const char16_t* path) {
    try {
        // An unknown notifier id is ignored; for a known one, detail and path go on to the shell,
        // with nulls turned into empty strings.
        const auto it = std::find_if(notifiers_.begin(), notifiers_.end(),
                                     [&](const Notifier& n) { return n.entry.id == notifierId; });
        if (it == notifiers_.end()) {
            return;
        }
        shell_.NotifierTransfer(notifierId, state, FromHost(detail), FromHost(path));
    } catch (...) {
        LogFailure("NotifierTransfer");
    }
}

std::vector<HostObject::NotifierEntry> HostObject::Notifiers() const {
    std::vector<NotifierEntry> out;
    for (const Notifier& n : notifiers_) {
        out.push_back(n.entry);
    }
    return out;
}

bool HostObject::HasStanzaHandler(std::int32_t id) const {
    return std::ranges::find(handlers_, id, &StanzaHandler::id) != handlers_.end();
}

int HostObject::DispatchStanza(const std::string& xml) {
    pugi::xml_document doc;
    // A stanza that does not parse reaches no handler and counts as unused.
    if (!doc.load_buffer(xml.data(), xml.size())) {
        Log(kLogClass, "unreadable stanza dropped");
        return 0;
    }
    return DispatchStanza(doc.document_element(), xml);
}

int HostObject::DispatchStanza(const pugi::xml_node& root, const std::string& xml) {
    // Decide the receivers first: a handler registered by one of them while
    // this stanza is delivered does not see it.
    std::vector<std::pair<std::int32_t, vask::IVASKStanzaHandler*>> targets;
    // Each matching handler gets an extra reference here that is released after its turn, so an
    // unregistration during delivery cannot free a handler still in targets.
    for (const StanzaHandler& h : handlers_) {
        if (h.pattern.Matches(root)) {
            targets.emplace_back(h.id, h.handler);
            h.handler->AddRef();
        }
    }
    if (targets.empty()) {
        return 0;  // most stanzas: no conversion for nobody
    }
    // The stanza is converted to UTF-16 once, for all receivers.
    const std::u16string text = ToUtf16(xml);
    int used = 0;
    for (const auto& [id, handler] : targets) {
        if (HasStanzaHandler(id)) {  // not unregistered by an earlier receiver
            try {
                // A catch-all pattern ("/iq[]") sees every stanza; only a
                // non-zero result says the handler took this one.
                if (handler->HandleStanza(id, text.c_str()) != 0) {
                    ++used;
                }
            } catch (...) {
                LogFailure("HandleStanza");
            }
        }
        handler->Release();
    }
    // Say three handlers match, the first returns non-zero and unregisters the third, and the
    // second returns zero: used is 1.
    return used;
}

bool HostObject::ClickMenuItem(std::int32_t itemId, const std::string& contactJid) {
    const auto it = std::ranges::find(menu_, itemId, EntryId);
    if (it == menu_.end()) {
        return false;
    }
    CallRef<vask::IVASKMenuHandler> handler(it->handler);
    // CallRef keeps the handler alive even if the click removes its item, and the value is read
    // before the call.
    const std::int32_t value = it->value;
    try {
        handler->MenuClick(value, ToUtf16(contactJid).c_str(), itemId);
    } catch (...) {
        LogFailure("MenuClick");
    }
    // True means that the item existed, even when its handler threw.
    return true;
}

bool HostObject::ClickNotifier(std::int32_t notifierId) {
    const auto it = std::ranges::find(notifiers_, notifierId, EntryId);
    if (it == notifiers_.end()) {
        return false;
    }
    if (it->handler == nullptr) {
        return true;  // shown but not attached yet: nothing to tell
    }
    CallRef<vask::IVASKNotifierHandler> handler(it->handler);
    try {
        handler->NotifierClick(notifierId);
    } catch (...) {
        LogFailure("NotifierClick");
    }
    return true;
}

bool HostObject::DropFiles(const std::string& contactJid, const std::vector<std::string>& paths) {
    if (paths.empty()) {
        return false;
    }
    std::string joined;
    for (const std::string& p : paths) {
        // Paths are joined with the separator, so /a and /b become "/a|/b".
        if (!joined.empty()) {
            joined += kDropSeparator;
        }
        joined += p;
    }
    const std::u16string jid = ToUtf16(contactJid);
    const std::u16string files = ToUtf16(joined);
    // The ids are copied first, so handlers removed during the loop are skipped and handlers added
    // during it are not called; the first handler that returns true ends the search.
    std::vector<std::int32_t> ids;
    for (const Drop& d : drops_) {
        ids.push_back(d.id);
    }
    for (const std::int32_t id : ids) {
        const auto it = std::ranges::find(drops_, id, &Drop::id);
        if (it == drops_.end()) {
            continue;
        }
        CallRef<vask::IVASKDropHandler> handler(it->handler);
        try {
            if (handler->SendFiles(jid.c_str(), files.c_str())) {
                return true;
            }
        } catch (...) {
            LogFailure("SendFiles");
        }
    }
    // False when no handler is registered or none accepted the files.
    return false;
}

void HostObject::ReleaseHandlers() {
    // Detach everything first: a Release may run plug-in code that calls us.
    auto handlers = std::move(handlers_);
    auto menu = std::move(menu_);
    auto notifiers = std::move(notifiers_);
    auto drops = std::move(drops_);
    // A moved-from vector is valid but its contents are unspecified, so the lists are cleared
    // explicitly.
    handlers_.clear();
    menu_.clear();
    notifiers_.clear();
    drops_.clear();
    for (auto& h : handlers) {
        h.handler->Release();
    }
    for (auto& m : menu) {
        m.handler->Release();
    }
    for (auto& n : notifiers) {
        if (n.handler != nullptr) {
            n.handler->Release();
        }
    }
    for (auto& d : drops) {
        d.handler->Release();
    }
    // The shell hears of the removals only after every handler is released, and menu changes are
    // reported only if there were items.
    if (!menu.empty()) {
        shell_.MenuItemsChanged();
    }
    for (auto& n : notifiers) {
        shell_.NotifierRemoved(n.entry.id);
    }
}

}  // namespace qfx
