// A plug-in written for the host's boundary test. It does what the real
// plug-in does at the boundary (queries the host's interfaces, registers a
// drop handler, three menu items and the six stanza patterns, watches
// GetStatus from a thread, sends from a worker thread, keeps notifiers, opens
// a settings window) and reports every call it receives as one line on
// stderr: "TESTPLUGIN " followed by a JSON object. The test reads those lines.
//
// Threads: host calls on the user-interface thread; the status watcher and
// the probe sender are threads of their own that call only GetStatus and
// SendXml. Reports may come from any thread (one locked write per line).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/automation.h"
#include "plugin/vaski.h"

namespace qfx::test {

class TestPlugin final : public vask::IVASKPlugin,
                         public vask::IVASKMenuHandler,
                         public vask::IVASKStanzaHandler,
                         public vask::IVASKDropHandler,
                         public vask::IVASKNotifierHandler,
                         public vask::IVASKSetupHandler,
                         public IQfxAutomation {
  public:
    static vask::IVASKPlugin* Create();

    vask::HResult QueryInterface(const vask::Iid& iid, void** out) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    void GetName(std::u16string& name) override;
    void GetVersion(std::u16string& version) override;
    void GetAuthor(std::u16string& author) override;
    bool Init(vask::IVASK* host) override;
    void Done() override;
    void Idle() override {}

    void MenuClick(std::int32_t ignored, const char16_t* jid, std::int32_t itemId) override;
    std::int32_t HandleStanza(std::int32_t handlerId, const char16_t* xml) override;
    bool SendFiles(const char16_t* jid, const char16_t* files) override;
    void NotifierClick(std::int32_t notifierId) override;
    void ShowSetup() override;
    std::u16string GetSessionsJson() override;

  private:
    struct Pattern {
        const char* name;
        const char16_t* text;
        std::int32_t id = -1;
    };

    TestPlugin();
    ~TestPlugin();
    void ReportAccount();
    void WatchStatus();
    void SendProbes(std::u16string jid);
    bool OnUiThread() const { return std::this_thread::get_id() == uiThread_; }

    std::atomic<std::uint32_t> refs_{1};
    vask::IVASK* host_ = nullptr;
    vask::IVASKv2* hostV2_ = nullptr;
    vask::IVASKv5* hostV5_ = nullptr;
    std::thread::id uiThread_;
    std::int32_t dropId_ = -1;
    std::vector<std::int32_t> menuIds_;
    std::vector<Pattern> patterns_;
    std::vector<std::string> sessions_;  // JSON objects, one per SendFiles

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by mutex_
    std::thread watcher_;
    std::thread prober_;
};

}  // namespace qfx::test
