// The plug-in object against a recording host: start-up, the connection
// debounce, routing, drops, notifiers, the room link and the send callback.
#include <gtest/gtest.h>

#include <fstream>

#include "plugin/FileTransferPlugin.h"
#include "plugin/Protocol.h"
#include "plugin/RegFileSettings.h"
#include "plugin/SettingsNames.h"
#include "plugin/StoreLock.h"
#include "plugin/fakehost_fixture.h"
#include "plugin/store_fixture.h"
#include "util/AccountStore.h"
#include "util/MessageBoxes.h"
#include "util/Registry.h"
#include "util/Utf.h"

namespace qfx {
namespace {

using testing::FakeHost;
using testing::ManualEventLoop;
using testing::ScriptedUi;

// The node starts with a capital letter; later tests expect it to appear unchanged as the account
// key and as the engine user name.
constexpr char16_t kJid16[] = u"Alice@localhost/home";
constexpr const char* kJid = "Alice@localhost/home";

// Lives in the fixture and outlives the FakeSi the plug-in owns, so tests can still inspect calls
// after the plug-in stops; alive shows whether a manager exists right now.
struct SiCalls {
    int created = 0;
    int loadSettings = 0;
    int loadSessions = 0;
    std::vector<std::string> stanzas;
    std::vector<std::pair<std::string, IStreamInitiationManager::Method>> sent;
    bool alive = false;
    // 7 is a value no other part of the test answers, so a 7 coming back from Deliver proves the
    // stanza reached this manager.
    int result = 7;  // what HandleStanza answers
    int ticks = 0;
};

// Records each call into the shared SiCalls instead of doing any work.
class FakeSi : public IStreamInitiationManager {
  public:
    explicit FakeSi(SiCalls& calls) : calls_(calls) {
        ++calls_.created;
        calls_.alive = true;
    }
    ~FakeSi() override { calls_.alive = false; }
    int HandleStanza(std::string_view stanza) override {
        calls_.stanzas.emplace_back(stanza);
        return calls_.result;
    }
    void Tick() override { ++calls_.ticks; }
    void SetActive(bool) override {}
    void LoadSettings() override { ++calls_.loadSettings; }
    void LoadSessions() override { ++calls_.loadSessions; }
    void SendFile(const std::string&, const std::string& path, Method method) override {
        calls_.sent.emplace_back(path, method);
    }

  private:
    SiCalls& calls_;
};

class FakeEngine : public IEngineGlue {
  public:
    // Answers 3 to every stanza, so engine routing can be told apart from the stream-initiation
    // manager's 7.
    int HandleStanza(std::string_view) override { return 3; }
    void SetActive(bool) override {}
    void LoadSettings() override {}
};

class FakeSession : public TTransferSession {
  public:
    using TTransferSession::TTransferSession;
    // Counts Resume calls, so tests can see which stored sessions a start resumed.
    void Resume() override { ++resumed; }
    int resumed = 0;
};

class PluginTest : public ::testing::Test {
  protected:
    // Builds the plug-in on a manual loop, a scripted UI, a manual clock and a registry file in a
    // temporary folder; raw pointers to the loop and UI are kept before ownership moves into the
    // services.
    PluginTest() : host_(kJid16) {
        registry_ = Registry::Open(folder_.File("store.sqlite3"));
        PluginServices services;
        auto loop = std::make_unique<ManualEventLoop>();
        loop_ = loop.get();
        services.loop = std::move(loop);
        auto ui = std::make_unique<ScriptedUi>();
        ui_ = ui.get();
        services.ui = std::move(ui);
        // The plug-in opens its store through this, so the plug-in and the test helpers share one
        // registry.
        services.openRegistry = [this] { return registry_; };
        services.clock = &clock_;
        // Keeps the context the plug-in passes in, so tests can call its send callback and check
        // accountKey and presence.
        services.managers.streamInitiation = [this](const ManagerContext& ctx) {
            context_ = ctx;
            return std::make_unique<FakeSi>(si_);
        };
        // engineParams_ stays empty unless the plug-in actually decides to build the engine.
        services.managers.engine = [this](const ManagerContext&, const TConnectParams& params) {
            engineParams_ = params;
            return std::make_unique<FakeEngine>();
        };
        plugin_ = TFileTransferPlugin::Create(std::move(services));
    }
    ~PluginTest() override {
        // plugin_ is null when a test has already released it; releasing it here runs before host_
        // and the other members are destroyed.
        if (plugin_ != nullptr) {
            plugin_->Release();
        }
    }

    void Init() { ASSERT_TRUE(plugin_->Init(&host_)); }

    // One 500 ms tick with the host in the given status.
    void Tick(std::int32_t status) {
        // The status is set before the clock moves and the timers fire, so that tick sees it; 20
        // ticks make 10 s.
        host_.status = status;
        clock_.AdvanceSeconds(0.5);
        loop_->FireTimers();
    }
    void Ticks(std::int32_t status, int n) {
        for (int i = 0; i < n; ++i) {
            Tick(status);
        }
    }
    void StartPlugin() {
        Init();
        StartTicks();
    }
    void StartTicks() {
        // kTicksToStart connected ticks in a row are needed; an ASSERT failing in a helper returns
        // only from the helper.
        Ticks(vask::kStatusOnline, TFileTransferPlugin::kTicksToStart);
        ASSERT_TRUE(plugin_->Started());
    }

    void WriteFileTransferSetting(std::string_view name, std::string_view value) {
        // Settings are stored under the account jid followed by the file-transfer key; the plug-in
        // picks up changes on ReadSettings or when it starts.
        StoreLock lock(*plugin_->Store());
        ASSERT_TRUE(plugin_->Store()->OpenKey(
            std::string(kJid) + std::string(settings::kFileTransferKey), true));
        plugin_->Store()->WriteString("", name, value);
    }

    std::string MakeFile(const std::string& name) {
        const std::string path = folder_.File(name);
        // "content" is 7 bytes, the size the method-selection request is expected to report.
        std::ofstream(path) << "content";
        return path;
    }

    void AddSession(std::uint32_t id, int status, const std::string& file) {
        SessionEnvironment env;
        // Each session is an in-band send to bob with the given id; fileName is the text its
        // notifier shows.
        auto s = std::make_unique<FakeSession>(SessionKind::InBand, Direction::Send, id,
                                               "bob@localhost/w", "", env);
        s->MutableRecord().fileName = file;
        s->SetStatus(status);
        plugin_->Sessions()->Add(SessionKind::InBand).SetObject(std::move(s));
    }

    testing::TempFolder folder_;
    std::shared_ptr<Registry> registry_;
    ManualClock clock_;
    FakeHost host_;
    ManualEventLoop* loop_ = nullptr;
    ScriptedUi* ui_ = nullptr;
    SiCalls si_;
    ManagerContext context_;
    std::optional<TConnectParams> engineParams_;
    TFileTransferPlugin* plugin_ = nullptr;
};

TEST_F(PluginTest, InitAddsTheThreeMenuItemsTheDropHandlerAndTheTick) {
    Init();
    // The map is ordered by id, and ids increase with registration order, so items follow the
    // order in which Init added them.
    ASSERT_EQ(host_.menuItems.size(), 3u);
    std::vector<std::pair<std::uint32_t, std::u16string>> items;
    for (const auto& [id, item] : host_.menuItems) {
        items.emplace_back(item.mask, item.caption);
    }
    EXPECT_EQ(items[0], std::make_pair(0x61u, std::u16string(u"Send file - multi stream")));
    EXPECT_EQ(items[1], std::make_pair(0xE1u, std::u16string(u"Send file - in-band stream")));
    EXPECT_EQ(items[2], std::make_pair(0xE1u, std::u16string(u"Send file - socks5 stream")));
    EXPECT_NE(host_.dropHandler, nullptr);
    // The single timer is the tick; Init does not start the managers.
    EXPECT_EQ(loop_->TimerCount(), 1u);
    EXPECT_FALSE(plugin_->Started());
}

TEST_F(PluginTest, InitFailsWithoutEitherNewerHostInterface) {
    // Each round offers only one of the two newer interfaces, and Init must fail both times, so it
    // needs v2 and v5 together.
    for (const bool v2 : {false, true}) {
        FakeHost host(kJid16);
        host.offerV2 = v2;
        host.offerV5 = !v2;
        PluginServices services;
        services.loop = std::make_unique<ManualEventLoop>();
        services.openRegistry = [this] { return registry_; };
        TFileTransferPlugin* plugin = TFileTransferPlugin::Create(std::move(services));
        EXPECT_FALSE(plugin->Init(&host));
        plugin->Release();
    }
}

TEST_F(PluginTest, ConnectionFlappingNeverStartsOrStopsTheManagers) {
    Init();
    // 19 connected ticks, then one offline: never 20 in a row.
    for (int round = 0; round < 3; ++round) {
        // Away and invisible count as connected, like online; 19 ticks in a row never reach the 20
        // needed to start.
        Ticks(vask::kStatusAway, 19);
        Tick(vask::kStatusOffline);
    }
    EXPECT_FALSE(plugin_->Started());
    EXPECT_EQ(si_.created, 0);

    Ticks(vask::kStatusInvisible, 20);
    ASSERT_TRUE(plugin_->Started());
    // Three offline ticks and back: still running.
    for (int round = 0; round < 3; ++round) {
        // Once started, up to three offline ticks in a row are tolerated; the fourth stops the
        // plug-in and destroys the manager.
        Ticks(vask::kStatusOffline, 3);
        Tick(vask::kStatusOnline);
    }
    EXPECT_TRUE(plugin_->Started());
    EXPECT_EQ(si_.created, 1);

    Ticks(vask::kStatusOffline, 4);
    EXPECT_FALSE(plugin_->Started());
    EXPECT_FALSE(si_.alive);
}

TEST_F(PluginTest, AnUnknownStatusCountsDownWithoutResettingTheCounter) {
    Init();
    Ticks(vask::kStatusOnline, 10);
    // After 10 online ticks the counter is 10; an unknown status lowers it by one to 9 instead of
    // clearing it, and an offline tick then sets it to -1.
    Tick(42);
    EXPECT_EQ(plugin_->Counter(), 9);
    Tick(vask::kStatusOffline);
    EXPECT_EQ(plugin_->Counter(), -1);
}

TEST_F(PluginTest, StartRegistersPatternsLoadsTheManagerAndResumesWaitingSessions) {
    Init();
    // On start only the session in kWait is resumed; the suspended one is left as it is.
    AddSession(0x1, kWait, MakeFile("a.bin"));
    AddSession(0x2, kSuspended, MakeFile("b.bin"));
    Ticks(vask::kStatusOnline, 20);
    ASSERT_TRUE(plugin_->Started());
    EXPECT_EQ(si_.loadSettings, 1);
    EXPECT_EQ(si_.loadSessions, 1);
    EXPECT_NE(host_.HandlerId(protocol::kPatternIq), -1);
    EXPECT_NE(host_.HandlerId(protocol::kPatternIbbData), -1);
    EXPECT_EQ(context_.accountKey, kJid);
    auto* waiting = static_cast<FakeSession*>(plugin_->Sessions()->FindById(1)->Object());
    auto* suspended = static_cast<FakeSession*>(plugin_->Sessions()->FindById(2)->Object());
    EXPECT_EQ(waiting->resumed, 1);
    EXPECT_EQ(suspended->resumed, 0);

    Ticks(vask::kStatusOffline, 4);
    EXPECT_EQ(host_.HandlerId(protocol::kPatternIq), -1) << "stop unregisters";
}

TEST_F(PluginTest, StanzasReachOnlyTheManagerOfTheirHandlerId) {
    StartPlugin();
    // Delivery through the registered iq handler reaches FakeSi, whose 7 comes back to the host.
    EXPECT_EQ(host_.Deliver(protocol::kPatternIq, "<iq type='get' id='1'/>"), 7);
    EXPECT_EQ(si_.stanzas.size(), 1u);
    const std::u16string text = u"<iq/>";
    // Handler ids the plug-in never registered, -1 included, get 0 and never reach the manager.
    EXPECT_EQ(plugin_->HandleStanza(987654, text.c_str()), 0);
    EXPECT_EQ(plugin_->HandleStanza(-1, text.c_str()), 0);
    EXPECT_EQ(si_.stanzas.size(), 1u);
}

TEST_F(PluginTest, EngineStartsOnlyWithAPasswordFromTheHostAccountStore) {
    StartPlugin();
    // With no host account entry there is no password, so no engine is built.
    EXPECT_FALSE(engineParams_.has_value()) << "no password anywhere";
    // Four offline ticks stop the plug-in, so the next 20 online ticks start it again and read the
    // new account entry.
    Ticks(vask::kStatusOffline, 4);

    HostAccountEntry entry;
    entry.jid = kJid;
    entry.serverHost = "localhost";
    entry.serverIp = "127.0.0.1";
    entry.port = 5333;
    entry.password = "s3cret";
    WriteHostAccount(*registry_, entry);
    Ticks(vask::kStatusOnline, 20);
    ASSERT_TRUE(engineParams_.has_value());
    EXPECT_EQ(engineParams_->password, "s3cret");
    // The full jid is split into user name and resource, and the connection uses the entry's IP
    // address and port rather than the server host name.
    EXPECT_EQ(engineParams_->userName, "Alice");
    EXPECT_EQ(engineParams_->resource, "home");
    EXPECT_EQ(engineParams_->connectHost, "127.0.0.1");
    EXPECT_EQ(engineParams_->connectPort, 5333);
    EXPECT_NE(host_.HandlerId(protocol::kPatternEngine), -1);
    // Stanzas matching the engine pattern are answered by FakeEngine's 3, not by the manager's 7.
    EXPECT_EQ(host_.Deliver(protocol::kPatternEngine, "<iq><x xmlns='kvn:bs'/></iq>"), 3);
}

TEST_F(PluginTest, SendCallbackRefusesWhileOffline) {
    StartPlugin();
    host_.ClearSent();
    host_.status = vask::kStatusOffline;
    // The context's send callback checks the host status itself: offline is refused without
    // calling SendXml, and do-not-disturb counts as connected.
    EXPECT_FALSE(context_.send("<message/>"));
    EXPECT_TRUE(host_.Sent().empty());
    host_.status = vask::kStatusDnd;
    EXPECT_TRUE(context_.send("<message/>"));
    EXPECT_EQ(host_.Sent().size(), 1u);
}

TEST_F(PluginTest, DroppedFilesGoToTheDefaultMethodAndSkipMissingOnes) {
    StartPlugin();
    const std::string a = MakeFile("a.txt");
    const std::string b = MakeFile("b.txt");
    WriteFileTransferSetting(settings::file_transfer::kDefaultMethod, "In-Band");
    plugin_->ReadSettings();

    struct Case {
        std::string list;
        bool taken;
        std::size_t files;
    };
    // Lists are separated by '|'. An empty list is refused; a list holding only a missing file and
    // a folder is refused; missing entries are skipped while the others are sent; empty fields
    // around a file are ignored.
    const Case cases[] = {
        {"", false, 0},
        {folder_.File("missing") + "|" + folder_.Path(), false, 0},
        {a + "|" + folder_.File("missing") + "|" + b, true, 2},
        {"|" + a + "|", true, 1},
    };
    for (const Case& c : cases) {
        si_.sent.clear();
        const std::u16string list = ToUtf16(c.list);
        EXPECT_EQ(plugin_->SendFiles(u"bob@localhost/w", list.c_str()), c.taken) << c.list;
        EXPECT_EQ(si_.sent.size(), c.files) << c.list;
        for (const auto& [path, method] : si_.sent) {
            // Every file goes out with the in-band method, which the default-method setting names.
            EXPECT_EQ(method, IStreamInitiationManager::Method::InBand);
        }
    }
}

TEST_F(PluginTest, SelectMethodAsksForEachFileAndCancelSkipsIt) {
    StartPlugin();
    const std::string a = MakeFile("a.txt");
    WriteFileTransferSetting(settings::file_transfer::kDefaultMethod, "Select");
    plugin_->ReadSettings();
    const std::u16string list = ToUtf16(a);

    ui_->choice = 0;
    // With the Select setting the UI is asked once per file; choice 0 goes with the first offered
    // namespace, bytestreams, and is sent as Socks5.
    EXPECT_TRUE(plugin_->SendFiles(u"bob@localhost/w", list.c_str()));
    ASSERT_EQ(ui_->selects.size(), 1u);
    EXPECT_EQ(ui_->selects[0].namespaces,
              (std::vector<std::string>{"http://jabber.org/protocol/bytestreams",
                                        "http://jabber.org/protocol/ibb", "kvn:bs:ft"}));
    // The request carries the file size, the 7 bytes MakeFile wrote.
    EXPECT_EQ(ui_->selects[0].size, 7);
    ASSERT_EQ(si_.sent.size(), 1u);
    EXPECT_EQ(si_.sent[0].second, IStreamInitiationManager::Method::Socks5);

    ui_->choice = 2;  // multi-stream: no manager without a password
    EXPECT_FALSE(plugin_->SendFiles(u"bob@localhost/w", list.c_str()));
    // No choice means the dialog was cancelled: the file is skipped, the call returns false, and
    // nothing new is sent.
    ui_->choice.reset();
    EXPECT_FALSE(plugin_->SendFiles(u"bob@localhost/w", list.c_str()));
    EXPECT_EQ(si_.sent.size(), 1u);
}

TEST_F(PluginTest, MenuItemsOfferAFileByTheirMethod) {
    StartPlugin();
    std::map<std::u16string, std::int32_t> ids;
    for (const auto& [id, item] : host_.menuItems) {
        ids[item.caption] = id;
    }
    // The socks5 and in-band items each start one send with an empty path; the multi-stream item
    // and an unknown id send nothing, which leaves two sends.
    plugin_->MenuClick(0, u"bob@localhost/w", ids[u"Send file - socks5 stream"]);
    plugin_->MenuClick(0, u"bob@localhost/w", ids[u"Send file - in-band stream"]);
    plugin_->MenuClick(0, u"bob@localhost/w", ids[u"Send file - multi stream"]);
    plugin_->MenuClick(0, u"bob@localhost/w", 12345);
    ASSERT_EQ(si_.sent.size(), 2u);
    EXPECT_EQ(si_.sent[0].second, IStreamInitiationManager::Method::Socks5);
    EXPECT_EQ(si_.sent[1].second, IStreamInitiationManager::Method::InBand);
    EXPECT_EQ(si_.sent[0].first, "") << "the manager asks for the file";
}

TEST_F(PluginTest, NotifiersFollowTheSessionList) {
    Init();
    AddSession(0xA, kInitialise, MakeFile("new.bin"));
    AddSession(0xB, kProgress, MakeFile("dir-report.pdf"));
    // Notifiers are synchronised on every tick, even offline and before start. Only the kProgress
    // session gets one; kInitialise gets none.
    Tick(vask::kStatusOffline);
    ASSERT_EQ(host_.notifiers.size(), 1u);
    // The notifier shows the file's base name, not the path MakeFile returned.
    EXPECT_EQ(host_.notifiers.begin()->second, u"dir-report.pdf");
    EXPECT_EQ(host_.attached.size(), 1u);

    // Moving the first session to kRequest makes it get a notifier on the next tick.
    plugin_->Sessions()->FindById(0xA)->Object()->SetStatus(kRequest);
    Tick(vask::kStatusOffline);
    EXPECT_EQ(host_.notifiers.size(), 2u);

    // Deleting a session removes its notifier on the next tick, which leaves only the other one.
    plugin_->Sessions()->DeleteById(0xB);
    Tick(vask::kStatusOffline);
    ASSERT_EQ(host_.notifiers.size(), 1u);
    EXPECT_EQ(host_.notifiers.begin()->second, u"new.bin");
    EXPECT_EQ(plugin_->NotifierCount(), 1u);
}

TEST_F(PluginTest, JoinsTheRoomUnderItsNicknameAndRetriesThirtySecondsAfterAnError) {
    Init();
    // Setting a room jid makes the plug-in join that room when it starts.
    WriteFileTransferSetting(settings::file_transfer::kRoomJid, "ft@conference.localhost");
    host_.ClearSent();
    Ticks(vask::kStatusOnline, TFileTransferPlugin::kTicksToStart);
    ASSERT_NE(plugin_->Room(), nullptr);
    const std::string nick = plugin_->Room()->Nickname();
    const auto sent = host_.Sent();
    ASSERT_FALSE(sent.empty());
    // The join presence is the last stanza sent and is addressed to the room jid followed by the
    // plug-in's nickname.
    EXPECT_NE(sent.back().find("to=\"ft@conference.localhost/" + nick + "\""), std::string::npos)
        << sent.back();

    // The room echoes our presence: joined.
    host_.Deliver(protocol::kPatternRoomUser, "<presence from='ft@conference.localhost/" + nick +
                                                  "'><x "
                                                  "xmlns='http://jabber.org/protocol/muc#user'/>"
                                                  "</presence>");
    EXPECT_EQ(plugin_->Room()->GetState(), TRoomConnection::kInRoom);

    // Kicked: our own unavailable presence. Rejoin only after 30 s.
    host_.Deliver(protocol::kPatternRoomUser,
                  "<presence type='unavailable' from='ft@conference.localhost/" + nick +
                      "'><x xmlns='http://jabber.org/protocol/muc#user'/></presence>");
    EXPECT_EQ(plugin_->Room()->GetState(), TRoomConnection::kNotInRoom);
    host_.ClearSent();
    // Each tick is 0.5 s, so 59 ticks stop just short of the 30 s wait and 2 more pass it; exactly
    // one join presence is then sent.
    Ticks(vask::kStatusOnline, 59);  // 29.5 s
    EXPECT_TRUE(host_.Sent().empty());
    Ticks(vask::kStatusOnline, 2);  // clear of the 30 s mark
    ASSERT_EQ(host_.Sent().size(), 1u);
    EXPECT_EQ(plugin_->Room()->GetState(), TRoomConnection::kJoinRequested);

    // An error while joining frees the link; the next attempt waits 30 s.
    host_.Deliver(protocol::kPatternRoom, "<presence type='error' from='ft@conference.localhost/" +
                                              nick +
                                              "'><x xmlns='http://jabber.org/protocol/muc'/><error "
                                              "type='cancel'>banned</error></presence>");
    // The error frees the room link and unregisters the room pattern, yet the next attempt still
    // waits 30 s.
    EXPECT_EQ(plugin_->Room(), nullptr);
    EXPECT_EQ(host_.HandlerId(protocol::kPatternRoom), -1);
    host_.ClearSent();
    Ticks(vask::kStatusOnline, 59);
    EXPECT_TRUE(host_.Sent().empty());
    Ticks(vask::kStatusOnline, 2);  // clear of the 30 s mark
    EXPECT_EQ(host_.Sent().size(), 1u);
}

TEST_F(PluginTest, ClearingJoinFTRoomLeavesTheRoom) {
    Init();
    WriteFileTransferSetting(settings::file_transfer::kRoomJid, "ft@conference.localhost");
    Ticks(vask::kStatusOnline, TFileTransferPlugin::kTicksToStart);
    const std::string nick = plugin_->Room()->Nickname();
    // This echo arrives through the room pattern with the plain muc namespace; the previous test
    // used the room-user pattern, and both lead to kInRoom.
    host_.Deliver(protocol::kPatternRoom, "<presence from='ft@conference.localhost/" + nick +
                                              "'><x xmlns='http://jabber.org/protocol/muc'/>"
                                              "</presence>");
    ASSERT_EQ(plugin_->Room()->GetState(), TRoomConnection::kInRoom);
    WriteFileTransferSetting(settings::file_transfer::kJoinFTRoom, "0");
    plugin_->ReadSettings();
    host_.ClearSent();
    // After the setting is cleared, the next tick leaves the room with one unavailable presence to
    // the bare room jid and drops the link.
    Tick(vask::kStatusOnline);
    EXPECT_EQ(plugin_->Room(), nullptr);
    ASSERT_EQ(host_.Sent().size(), 1u);
    EXPECT_EQ(host_.Sent()[0], "<presence to=\"ft@conference.localhost\" type=\"unavailable\"/>");
}

TEST_F(PluginTest, DestructionRemovesNotifiersAndTheDropHandler) {
    Init();
    AddSession(0xC, kProgress, MakeFile("c.bin"));
    Tick(vask::kStatusOffline);
    ASSERT_EQ(host_.notifiers.size(), 1u);
    // Releasing the last reference destroys the plug-in, which removes its notifiers and
    // unregisters the drop handler; plugin_ is set to null so the fixture does not release it
    // again.
    plugin_->Release();
    plugin_ = nullptr;
    EXPECT_TRUE(host_.notifiers.empty());
    EXPECT_EQ(host_.dropHandler, nullptr);
}

TEST_F(PluginTest, SessionsJsonListsLiveSessions) {
    Init();
    AddSession(0xABCDEF01, kProgress, "/tmp/x \"quoted\".bin");
    const std::string json = ToUtf8(plugin_->GetSessionsJson());
    // The id is written as eight uppercase hex digits, and quotes in the file name are escaped in
    // the JSON.
    EXPECT_NE(json.find("\"id\":\"ABCDEF01\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"statusText\":\"Progress\""), std::string::npos) << json;
    EXPECT_NE(json.find("x \\\"quoted\\\".bin"), std::string::npos) << json;
}

// What the manager answers reaches the host as it is: 0 (not used) lets the
// host refuse an iq request nobody answered.
TEST_F(PluginTest, TheManagersResultReachesTheHost) {
    StartPlugin();
    for (const int result : {0, 1}) {
        si_.result = result;
        // The manager's answer reaches the host unchanged for both 0 and 1.
        EXPECT_EQ(host_.Deliver(protocol::kPatternIq, "<iq type='get' id='q'/>"), result);
    }
}

// Presence is read from the start (contacts who came online before the
// managers started are known), handed to the manager only when someone
// comes or goes, and never claimed.
TEST_F(PluginTest, PresenceIsReadFromTheStartAndNeverClaimed) {
    Init();
    // The presence handler is registered by Init, before the managers start, and answers 0, so
    // presence is never claimed.
    ASSERT_NE(host_.HandlerId(protocol::kPatternPresence), -1);
    EXPECT_EQ(host_.Deliver(protocol::kPatternPresence, "<presence from='bob@localhost/w'/>"), 0);
    StartTicks();
    // Bob's presence, delivered before start, is still known; the test expects the bare-jid lookup
    // to ignore the case of the node.
    EXPECT_TRUE(plugin_->Presence().IsContact("Bob@localhost"));
    EXPECT_FALSE(plugin_->Presence().IsContact("eve@localhost"));
    si_.stanzas.clear();

    const std::string gone = "<presence type='unavailable' from='bob@localhost/w'/>";
    const std::string back = "<presence from='bob@localhost/w'/>";
    const std::string away = "<presence from='bob@localhost/w'><show>away</show></presence>";
    // Of these four updates, only the two where Bob goes offline and comes back reach the manager;
    // a changed show while online does not.
    for (const std::string& p : {gone, back, away, back}) {
        EXPECT_EQ(host_.Deliver(protocol::kPatternPresence, p), 0) << p;
    }
    EXPECT_EQ(si_.stanzas, (std::vector<std::string>{gone, back}))
        << "updates of someone online are no news";
    // The manager context points at the plug-in's own presence tracker.
    EXPECT_EQ(context_.presence, &plugin_->Presence());
}

TEST_F(PluginTest, TheTickDrivesTheManagersTimeOutsWhileStarted) {
    Init();
    Ticks(vask::kStatusOnline, TFileTransferPlugin::kTicksToStart - 1);
    EXPECT_EQ(si_.ticks, 0);
    // The tick that completes the start already drives the manager, so 3 more ticks give 3 manager
    // ticks, not 2.
    Ticks(vask::kStatusOnline, 3);
    EXPECT_EQ(si_.ticks, 3);
}

// The multi-stream menu item and the "Multi In-band" choice did nothing at
// all while that method is not there.
TEST_F(PluginTest, MultiStreamWithoutItsManagerSaysSo) {
    // Records the text of every shown message; Ask always answers Ok.
    struct Boxes final : IMessageBoxes {
        void Show(MessageKind, std::string_view text, MessageButtons) override {
            shown.emplace_back(text);
        }
        MessageButton Ask(MessageKind, std::string_view, MessageButtons) override {
            return MessageButton::Ok;
        }
        std::vector<std::string> shown;
    };
    auto boxes = std::make_shared<Boxes>();
    // Installed for the whole process; SetMessageBoxes(nullptr) at the end removes it again.
    SetMessageBoxes(boxes);
    StartPlugin();
    std::int32_t multi = -1;
    for (const auto& [id, item] : host_.menuItems) {
        if (item.caption == u"Send file - multi stream") {
            multi = id;
        }
    }
    // With no multi-stream manager, the click shows one message and sends nothing.
    plugin_->MenuClick(0, u"bob@localhost/w", multi);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0], "Multi-stream transfers are not available yet");

    WriteFileTransferSetting(settings::file_transfer::kDefaultMethod, "Select");
    plugin_->ReadSettings();
    ui_->choice = 2;  // "Multi In-band"
    const std::u16string list = ToUtf16(MakeFile("a.txt"));
    // Choosing the same method in the dialog shows a second message, refuses the drop and sends
    // nothing.
    EXPECT_FALSE(plugin_->SendFiles(u"bob@localhost/w", list.c_str()));
    EXPECT_EQ(boxes->shown.size(), 2u);
    EXPECT_TRUE(si_.sent.empty());
    SetMessageBoxes(nullptr);
}

// Going offline takes running transfers off the list; they were reported as
// "cancelled by you" though they resume from their stored records.
TEST(TransferOutcomeTest, OnlyEndedSessionsHaveAnOutcome) {
    struct Session final : TTransferSession {
        // Sets status and reason directly, so OutcomeOf sees exactly the state under test.
        Session(Direction d, int status, std::string reason)
            : TTransferSession(SessionKind::InBand, d, 1, "carol@localhost/pc", "", {}) {
            SetStatus(status);
            SetReason(std::move(reason));
        }
        void Resume() override {}
    };
    struct Case {
        Direction direction;
        int status;
        const char* reason;
        TransferState expected;
    };
    // Finishing or finished map to received or sent by direction; initialise and canceled give
    // Cancelled; canceling with a hash-mismatch reason gives Failed; progress, request, wait and
    // suspended are still Active.
    const Case cases[] = {
        {Direction::Receive, kFinishing, "", TransferState::Received},
        {Direction::Send, kFinished, "", TransferState::Sent},
        {Direction::Receive, kInitialise, "", TransferState::Cancelled},
        {Direction::Send, kCanceled, "REMOUTE user: cancelled", TransferState::Cancelled},
        {Direction::Receive, kCanceling, "MD5 Hash mismatch: a", TransferState::Failed},
        {Direction::Receive, kProgress, "", TransferState::Active},
        {Direction::Send, kRequest, "", TransferState::Active},
        {Direction::Receive, kWait, "The peer went offline", TransferState::Active},
        {Direction::Send, kSuspended, "", TransferState::Active},
    };
    for (const Case& c : cases) {
        // Prints the status number when a case fails.
        SCOPED_TRACE(c.status);
        const Session session(c.direction, c.status, c.reason);
        std::string detail;
        EXPECT_EQ(TFileTransferPlugin::OutcomeOf(session, detail), c.expected);
    }
}

}  // namespace
}  // namespace qfx
