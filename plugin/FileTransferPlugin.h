// The plug-in object that VASKPlugin creates. It implements the plug-in
// interfaces the host calls, owns the settings store, the session list, the
// managers and the room link, starts and stops the managers as the host's
// connection comes and goes (a 500 ms tick with a debounce), routes incoming
// stanzas to them, turns menu commands and dropped files into transfers and
// keeps one notifier item per live transfer session. From Init on it reads
// every presence into its presence book (contacts, who is online) and hands
// the stream-initiation manager the comings and goings; presence is never
// claimed, so other handlers see it too.
//
// Reference-counted: destroyed when the host releases its last reference.
// Threads: every host call, the tick and stanza handling run on the host's
// user-interface thread. The send callback it gives the managers may be
// called from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin/Managers.h"
#include "plugin/PluginUi.h"
#include "plugin/PresenceBook.h"
#include "plugin/RoomConnection.h"
#include "plugin/Sessions.h"
#include "plugin/automation.h"
#include "plugin/transfers.h"
#include "plugin/vaski.h"
#include "util/Clock.h"
#include "util/EventLoop.h"
#include "util/MainThreadDispatcher.h"

namespace qfx {

class Registry;
class TRegFileSettings;

// What the plug-in object is built on; the library's entry point fills it
// with the real (Qt) pieces, tests with fakes.
struct PluginServices {
    std::unique_ptr<IEventLoop> loop;
    std::unique_ptr<IPluginUi> ui;
    std::function<std::shared_ptr<Registry>()> openRegistry;
    const IClock* clock = nullptr;  // system clock when null
    ManagerFactories managers;
    SessionWindowFactory sessionWindows;
};

// The plug-in settings of "\Settings\FileTransfer" that the object keeps.
struct PluginSettings {
    std::string roomJid;
    std::string nickName;
    bool joinFTRoom = true;
    bool hideFromNotRoster = false;
    std::string defaultMethod;
};

class TFileTransferPlugin final : public vask::IVASKPlugin,
                                  public vask::IVASKDropHandler,
                                  public vask::IVASKNotifierHandler,
                                  public vask::IVASKStanzaHandler,
                                  public vask::IVASKMenuHandler,
                                  public vask::IVASKSetupHandler,
                                  public IQfxAutomation {
  public:
    // How a removed session ended; detail: who cancelled or why it failed.
    // Active (no outcome) for one taken off the list while it still runs or
    // waits.
    static TransferState OutcomeOf(const TTransferSession& session, std::string& detail);

    static constexpr int kTickMs = 500;
    static constexpr int kTicksToStart = 20;
    static constexpr int kTicksToStop = -4;
    static constexpr double kRoomRetrySeconds = 30;

    // Returns a new object holding one reference for the caller.
    static TFileTransferPlugin* Create(PluginServices services);

    // IUnknown
    vask::HResult QueryInterface(const vask::Iid& iid, void** out) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    // IVASKPlugin
    void GetName(std::u16string& name) override;
    void GetVersion(std::u16string& version) override;
    void GetAuthor(std::u16string& author) override;
    bool Init(vask::IVASK* host) override;
    void Done() override;
    void Idle() override;

    // IVASKDropHandler
    bool SendFiles(const char16_t* jid, const char16_t* files) override;

    // IVASKNotifierHandler
    void NotifierClick(std::int32_t notifierId) override;

    // IVASKStanzaHandler
    std::int32_t HandleStanza(std::int32_t handlerId, const char16_t* xml) override;

    // IVASKMenuHandler
    void MenuClick(std::int32_t ignored, const char16_t* jid, std::int32_t itemId) override;

    // IVASKSetupHandler
    void ShowSetup() override;

    // IQfxAutomation
    std::u16string GetSessionsJson() override;

    // The timer's work; public so that tests drive it tick by tick.
    void Tick();

    bool Started() const { return started_; }
    int Counter() const { return counter_; }
    const PluginSettings& Settings() const { return settings_; }
    TSessions* Sessions() { return sessions_.get(); }
    TRegFileSettings* Store() { return store_.get(); }
    TRoomConnection* Room() { return room_.get(); }
    IStreamInitiationManager* StreamInitiation() { return siManager_.get(); }
    const std::string& AccountKey() const { return accountKey_; }
    const TConnectParams& ConnectParams() const { return connectParams_; }
    std::size_t NotifierCount() const { return notifiers_.size(); }
    const TPresenceBook& Presence() const { return presence_; }
    MainThreadDispatcher* Dispatcher() { return dispatcher_.get(); }

    // Rereads the plug-in settings and has every manager reread its own.
    void ReadSettings();
    // The send callback the managers get: false while the host is offline.
    bool Send(const std::string& stanza);

  private:
    explicit TFileTransferPlugin(PluginServices services);
    ~TFileTransferPlugin();

    struct NotifierPair {
        std::int32_t notifierId;
        std::uint32_t sessionId;
        int state;  // the TransferState last told to the host, -1 none
    };

    DateTime Now() const;
    void Start();
    void Stop();
    void JoinRoom();
    void LeaveRoom();
    void SyncNotifiers();
    // A session the list removed: the host learns its outcome, then loses
    // its notifier.
    void SessionEnded(const TTransferSession& session);
    void TellTransfer(std::int32_t notifierId, TransferState state, const std::string& detail,
                      const std::string& path);
    ManagerContext MakeContext();
    std::int32_t Register(const char16_t* pattern);
    void Unregister(std::int32_t& handlerId);
    bool SendOneFile(const std::string& jid, const std::string& path);
    void HandlePresence(const std::string& stanza);
    // Says that a method the user picked is not built in.
    static void MethodNotAvailable(std::string_view method);

    std::atomic<std::uint32_t> refs_{1};
    PluginServices services_;
    vask::IVASK* host_ = nullptr;
    vask::IVASKv5* hostV5_ = nullptr;
    vask::IVASKv2* hostV2_ = nullptr;
    IQfxTransferNotes* notes_ = nullptr;  // optional
    void* mainWindow_ = nullptr;

    std::unique_ptr<MainThreadDispatcher> dispatcher_;
    std::unique_ptr<TSessions> sessions_;
    std::shared_ptr<Registry> registry_;
    std::unique_ptr<TRegFileSettings> store_;

    bool started_ = false;
    bool switching_ = false;
    bool ticking_ = false;
    std::string accountKey_;
    std::string serverHost_;
    std::string serverIp_;
    int serverPort_ = 5222;
    PluginSettings settings_;
    TConnectParams connectParams_;

    std::int32_t dropId_ = -1;
    std::int32_t engineHandler_ = -1;
    std::int32_t multiStreamHandler_ = -1;
    std::int32_t ibbDataHandler_ = -1;
    std::int32_t iqHandler_ = -1;
    std::int32_t roomHandler_ = -1;
    std::int32_t roomUserHandler_ = -1;
    std::int32_t presenceHandler_ = -1;
    std::int32_t multiStreamItem_ = -1;
    std::int32_t inBandItem_ = -1;
    std::int32_t socks5Item_ = -1;

    std::unique_ptr<IEngineGlue> engine_;
    std::unique_ptr<IMultiStreamManager> msManager_;
    std::unique_ptr<IStreamInitiationManager> siManager_;
    std::unique_ptr<TRoomConnection> room_;
    DateTime nextRoomAttempt_ = 0;
    bool roomFailed_ = false;

    TPresenceBook presence_;
    std::vector<NotifierPair> notifiers_;
    IEventLoop::TimerId timer_ = 0;
    int counter_ = 0;
    bool initialised_ = false;
};

}  // namespace qfx
