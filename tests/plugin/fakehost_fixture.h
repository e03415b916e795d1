// A host object for plug-in tests: records what the plug-in registers, adds
// and sends, and lets the test set the connection status and deliver
// stanzas. Also a hand-driven event loop and a scripted window layer.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugin/PluginUi.h"
#include "plugin/vaski.h"
#include "util/EventLoop.h"

namespace qfx::testing {

class FakeHost final : public vask::IVASK, public vask::IVASKv2, public vask::IVASKv5 {
  public:
    explicit FakeHost(std::u16string jid) : jid_(std::move(jid)) {}

    bool offerV2 = true;
    bool offerV5 = true;
    std::atomic<std::int32_t> status{vask::kStatusOffline};

    struct MenuItem {
        std::uint32_t mask;
        std::u16string caption;
        vask::IVASKMenuHandler* handler;
    };
    struct Handler {
        std::u16string pattern;
        vask::IVASKStanzaHandler* handler;
    };
    std::map<std::int32_t, MenuItem> menuItems;
    std::map<std::int32_t, Handler> handlers;          // registered now
    std::map<std::int32_t, std::u16string> notifiers;  // id -> text, live ones
    std::map<std::int32_t, vask::IVASKNotifierHandler*> attached;
    vask::IVASKDropHandler* dropHandler = nullptr;

    // Stanzas sent through SendXml, oldest first (any thread).
    std::vector<std::string> Sent();
    void ClearSent();
    // Delivers a stanza to every handler whose pattern is exactly `pattern`;
    // returns the last result, or nullopt when none is registered.
    std::optional<std::int32_t> Deliver(std::u16string_view pattern, const std::string& xml);
    std::int32_t HandlerId(std::u16string_view pattern) const;

    // IUnknown: the test owns the object; counting is for show.
    vask::HResult QueryInterface(const vask::Iid& iid, void** out) override;
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override { return --refs_; }

    // IVASK
    std::u16string GetAccountJid() override { return jid_; }
    bool SendXml(const char16_t* xml) override;
    std::int32_t AddMenuItem(std::uint32_t mask, std::int32_t, const char16_t* caption,
                             vask::IVASKMenuHandler* handler) override;
    std::int32_t RegisterHandler(const char16_t* pattern,
                                 vask::IVASKStanzaHandler* handler) override;
    void UnregisterHandler(std::int32_t handlerId) override { handlers.erase(handlerId); }
    std::int32_t AddNotifier(const char16_t* text, std::int32_t) override;
    std::int32_t GetStatus() override { return status.load(); }
    std::u16string GetProxyServer() override { return u""; }
    std::u16string GetProxyPort() override { return u"1080"; }
    std::u16string GetProxyUserName() override { return u""; }
    std::u16string GetProxyPassword() override { return u""; }
    std::int32_t GetProxyType() override { return 0; }
    void* GetMainWindow() override { return nullptr; }

    // IVASKv2
    std::int32_t RegisterDropHandler(vask::IVASKDropHandler* handler, std::int32_t) override;
    void UnregisterDropHandler(std::int32_t) override { dropHandler = nullptr; }

    // IVASKv5
    void RemoveNotifier(std::int32_t id, vask::IVASKNotifierHandler*) override;
    void AttachNotifier(std::int32_t id, vask::IVASKNotifierHandler* handler,
                        const char16_t*) override {
        attached[id] = handler;
    }

  private:
    std::u16string jid_;
    std::uint32_t refs_ = 1;
    std::int32_t nextId_ = 100;
    std::mutex sentMutex_;
    std::vector<std::string> sent_;
};

// Timers fire and posts run only when the test says so.
class ManualEventLoop final : public IEventLoop {
  public:
    TimerId StartTimer(int, std::function<void()> callback) override;
    void StopTimer(TimerId id) override { timers_.erase(id); }
    void PostToMain(std::function<void()> fn) override;
    bool IsMainThread() const override;

    void FireTimers();
    // Runs what has been posted so far; returns how many ran.
    int RunPosted();
    std::size_t TimerCount() const { return timers_.size(); }

  private:
    std::map<TimerId, std::function<void()>> timers_;
    TimerId next_ = 1;
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
};

// Answers the method dialog with a scripted choice and records requests.
class ScriptedUi final : public IPluginUi {
  public:
    void ShowSetup(const SetupRequest& request) override { setups.push_back(request); }
    std::optional<int> SelectMethod(const SelectRequest& request) override {
        selects.push_back(request);
        return choice;
    }
    std::optional<int> choice;
    std::vector<SetupRequest> setups;
    std::vector<SelectRequest> selects;
};

}  // namespace qfx::testing
