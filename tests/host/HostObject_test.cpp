/*
 * Tests HostObject, the host side of the vask plug-in interface, against fakes for the connection,
 * the shell and the plug-in. It covers interface lookup, stanza dispatch by path pattern with
 * counting of handlers that used a stanza, and reference counting per registration. It also covers
 * menu items, file drops, notifiers, multi-threaded sending and the settings getters. The fixture
 * declares the plug-in before the host, so the host is destroyed first and can release its
 * references while the plug-in still exists.
 */
#include "host/HostObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace qfx {
namespace {

class FakeConnection final : public IHostConnection {
  public:
    // Sending is refused while offline, so SendXml can report failure. The mutex is needed because
    // the threading test calls Send from four threads at once.
    bool Send(std::string xml) override {
        if (status == vask::kStatusOffline) {
            return false;
        }
        std::lock_guard lock(mutex);
        sent.push_back(std::move(xml));
        return true;
    }
    std::int32_t Status() const override { return status; }
    std::string AccountJid() const override { return "alice@localhost/pc"; }

    // The status is atomic because Send reads it on the sending threads.
    std::atomic<std::int32_t> status{vask::kStatusOnline};
    std::mutex mutex;
    std::vector<std::string> sent;
};

class FakeShell final : public IHostShell {
  public:
    // Returning itself lets the getters test compare GetMainWindow with the shell's address.
    void* MainWindow() override { return this; }
    void MenuItemsChanged() override { ++menuChanges; }
    void NotifierAdded(std::int32_t id, const std::string& text) override {
        log.push_back("add " + std::to_string(id) + " " + text);
    }
    void NotifierChanged(std::int32_t id, const std::string& text) override {
        log.push_back("change " + std::to_string(id) + " " + text);
    }
    void NotifierRemoved(std::int32_t id) override {
        log.push_back("remove " + std::to_string(id));
    }

    int menuChanges = 0;
    std::vector<std::string> log;
};

// Every plug-in side handler in one object, counting its references.
class FakePlugin final : public vask::IVASKStanzaHandler,
                         public vask::IVASKMenuHandler,
                         public vask::IVASKDropHandler,
                         public vask::IVASKNotifierHandler {
  public:
    // No further interfaces are offered; *out is cleared as the contract for a failed lookup
    // requires.
    vask::HResult QueryInterface(const vask::Iid&, void** out) override {
        *out = nullptr;
        return vask::kNoInterface;
    }
    // refs counts the references the host still holds, and several tests expect it to fall back to
    // 0.
    std::uint32_t AddRef() override { return ++refs; }
    std::uint32_t Release() override { return --refs; }

    std::int32_t HandleStanza(std::int32_t id, const char16_t* xml) override {
        stanzas.emplace_back(id, xml);
        if (onStanza) {
            onStanza(id);
        }
        // The returned value decides whether the host counts this handler as having used the
        // stanza.
        return results.count(id) != 0 ? results.at(id) : 1;
    }
    void MenuClick(std::int32_t value, const char16_t* jid, std::int32_t id) override {
        clicks.push_back({value, jid, id});
    }
    // takeFiles lets a test make SendFiles refuse, and that refusal should reach DropFiles'
    // result.
    bool SendFiles(const char16_t* jid, const char16_t* files) override {
        drops.emplace_back(jid, files);
        return takeFiles;
    }
    void NotifierClick(std::int32_t id) override { notifierClicks.push_back(id); }

    struct Click {
        std::int32_t value;
        std::u16string jid;
        std::int32_t id;
    };
    std::uint32_t refs = 0;
    bool takeFiles = true;
    std::function<void(std::int32_t)> onStanza;
    std::map<std::int32_t, std::int32_t> results;  // HandleStanza's answer by id; 1 if absent
    std::vector<std::pair<std::int32_t, std::u16string>> stanzas;
    std::vector<Click> clicks;
    std::vector<std::pair<std::u16string, std::u16string>> drops;
    std::vector<std::int32_t> notifierClicks;
};

class HostObjectTest : public testing::Test {
  protected:
    FakeConnection connection;
    FakeShell shell;
    // The getters test reads these back, with the port returned as the text u"1080".
    ProxySettings proxy{vask::kHostProxySocks5, "proxy.example", 1080, "u", "p"};
    FakePlugin plugin;
    // The host is constructed from references to the three members above, so it is declared after
    // them.
    HostObject host{connection, shell, proxy};
};

TEST_F(HostObjectTest, HandsOutEachInterfaceOfTheOneObject) {
    for (const vask::Iid& iid :
         {vask::IID_IUnknown, vask::IID_IVASK, vask::IID_IVASKv2, vask::IID_IVASKv5}) {
        void* out = nullptr;
        ASSERT_EQ(host.QueryInterface(iid, &out), vask::kOk);
        ASSERT_NE(out, nullptr);
        static_cast<vask::IUnknown*>(out)->Release();
    }
    void* v2 = nullptr;
    host.QueryInterface(vask::IID_IVASKv2, &v2);
    // The IVASKv2 pointer must be the host itself, converted, not a separate object.
    EXPECT_EQ(static_cast<vask::IVASKv2*>(v2), static_cast<vask::IVASKv2*>(&host));
    void* none = &host;
    // out starts non-null so the test can check that a failed lookup clears it.
    EXPECT_EQ(host.QueryInterface(vask::IID_IVASKPlugin, &none), vask::kNoInterface);
    EXPECT_EQ(none, nullptr);
}

TEST_F(HostObjectTest, RoutesEachStanzaToEveryMatchingHandlerWithItsId) {
    const auto engine = host.RegisterHandler(uR"(/iq[]/x[@xmlns="kvn:bs"])", &plugin);
    const auto anyIq = host.RegisterHandler(u"/iq[]", &plugin);
    const auto ibb = host.RegisterHandler(
        uR"(/message[]/data[@xmlns="http://jabber.org/protocol/ibb"])", &plugin);
    ASSERT_NE(engine, anyIq);

    // The iq matches both the engine and the catch-all pattern, giving 2. The message with a body
    // (non-ASCII text included) matches nothing, giving 0. The ibb message matches only its own
    // pattern, giving 1.
    EXPECT_EQ(host.DispatchStanza(R"(<iq type="set"><x xmlns="kvn:bs"/></iq>)"), 2);
    EXPECT_EQ(host.DispatchStanza("<message><body>ä</body></message>"), 0);
    EXPECT_EQ(
        host.DispatchStanza(R"(<message><data xmlns="http://jabber.org/protocol/ibb"/></message>)"),
        1);
    // Handlers are called in registration order, each with its own id and the stanza converted to
    // UTF-16.
    ASSERT_EQ(plugin.stanzas.size(), 3u);
    EXPECT_EQ(plugin.stanzas[0].first, engine);
    EXPECT_EQ(plugin.stanzas[1].first, anyIq);
    EXPECT_EQ(plugin.stanzas[2].first, ibb);
    EXPECT_EQ(plugin.stanzas[0].second, uR"(<iq type="set"><x xmlns="kvn:bs"/></iq>)");
}

// Regression: the host counted the handlers it called, so the plug-in's
// catch-all "/iq[]" handler made every iq look handled and requests nobody
// used were never answered.
TEST_F(HostObjectTest, CountsOnlyHandlersThatUsedTheStanza) {
    const auto engine = host.RegisterHandler(uR"(/iq[]/x[@xmlns="kvn:bs"])", &plugin);
    const auto anyIq = host.RegisterHandler(u"/iq[]", &plugin);
    struct Case {
        std::int32_t engineResult, anyIqResult;
        int used;
    };
    // Tracing the cases shows that a handler counts when its result is nonzero, including -1. Case
    // {1,-1} gives 2, and only {0,0} gives 0.
    for (const Case c : {Case{0, 0, 0}, Case{1, 0, 1}, Case{0, 1, 1}, Case{1, -1, 2}}) {
        SCOPED_TRACE(std::to_string(c.engineResult) + " " + std::to_string(c.anyIqResult));
        plugin.results = {{engine, c.engineResult}, {anyIq, c.anyIqResult}};
        plugin.stanzas.clear();
        EXPECT_EQ(host.DispatchStanza(R"(<iq type="get"><x xmlns="kvn:bs"/></iq>)"), c.used);
        EXPECT_EQ(plugin.stanzas.size(), 2u) << "every matching handler still sees it";
    }
}

TEST_F(HostObjectTest, AMalformedPatternGetsNoIdAndNoReference) {
    // A pattern without a leading slash or with an unclosed bracket, and a null pattern, are
    // refused. A refcount of 0 shows the host took no reference for them.
    EXPECT_EQ(host.RegisterHandler(u"iq[", &plugin), -1);
    EXPECT_EQ(host.RegisterHandler(nullptr, &plugin), -1);
    EXPECT_EQ(plugin.refs, 0u);
}

TEST_F(HostObjectTest, AHandlerUnregisteredDuringDeliveryIsNotCalledAfterwards) {
    const auto first = host.RegisterHandler(u"/iq[]", &plugin);
    const auto second = host.RegisterHandler(u"/iq[]", &plugin);
    // The first handler's call removes the second and adds a third. Neither of those may be called
    // in the same dispatch, so the count is 1.
    plugin.onStanza = [&](std::int32_t id) {
        if (id == first) {
            host.UnregisterHandler(second);  // as a plug-in stopping a manager does
            host.RegisterHandler(u"/iq[]", &plugin);
        }
    };
    EXPECT_EQ(host.DispatchStanza("<iq/>"), 1);
    ASSERT_EQ(plugin.stanzas.size(), 1u);
    EXPECT_EQ(plugin.stanzas[0].first, first);
}

TEST_F(HostObjectTest, HoldsOneReferencePerRegistrationUntilReleased) {
    const auto h = host.RegisterHandler(u"/iq[]", &plugin);
    host.AddMenuItem(0x61, 71, u"Send", &plugin);
    const auto drop = host.RegisterDropHandler(&plugin, 5);
    const auto n = host.AddNotifier(u"file.bin", 71);
    host.AttachNotifier(n, &plugin, u"file.bin");
    // The four references come from the handler, the menu item, the drop handler and the attached
    // notifier. AddNotifier alone names no plug-in object.
    EXPECT_EQ(plugin.refs, 4u);
    host.UnregisterHandler(h);
    host.UnregisterDropHandler(drop);
    // What remains after unregistering is the menu item's and the notifier's references.
    // ReleaseHandlers drops both and empties the lists.
    EXPECT_EQ(plugin.refs, 2u);
    host.ReleaseHandlers();
    EXPECT_EQ(plugin.refs, 0u);
    EXPECT_TRUE(host.MenuItems().empty());
    EXPECT_TRUE(host.Notifiers().empty());
}

TEST_F(HostObjectTest, MenuClickCarriesTheItemsValueTheContactAndTheId) {
    // Each AddMenuItem call tells the shell through MenuItemsChanged. The mask is kept on the
    // item, and 71 is the value handed back on click.
    const auto multi = host.AddMenuItem(0x61, 71, u"Send file - multi stream", &plugin);
    const auto inBand = host.AddMenuItem(0xE1, 71, u"Send file - in-band stream", &plugin);
    EXPECT_EQ(shell.menuChanges, 2);
    ASSERT_EQ(host.MenuItems().size(), 2u);
    EXPECT_EQ(host.MenuItems()[1].caption, "Send file - in-band stream");
    EXPECT_EQ(host.MenuItems()[1].mask, 0xE1u);

    EXPECT_TRUE(host.ClickMenuItem(inBand, "bob@localhost/pc"));
    // An id belonging to no item returns false and calls no handler.
    EXPECT_FALSE(host.ClickMenuItem(multi + inBand + 100, "bob@localhost/pc"));
    ASSERT_EQ(plugin.clicks.size(), 1u);
    EXPECT_EQ(plugin.clicks[0].value, 71);
    EXPECT_EQ(plugin.clicks[0].jid, u"bob@localhost/pc");
    EXPECT_EQ(plugin.clicks[0].id, inBand);
}

TEST_F(HostObjectTest, DroppedFilesReachSendFilesJoinedByBar) {
    // DropFiles returns false while no drop handler is registered.
    EXPECT_FALSE(host.DropFiles("bob@localhost/pc", {"/tmp/a"}));  // no handler yet
    host.RegisterDropHandler(&plugin, 5);
    // The paths reach SendFiles as one UTF-16 string joined by '|', with spaces and non-ASCII
    // characters kept.
    EXPECT_TRUE(host.DropFiles("bob@localhost/pc", {"/tmp/a b.txt", "/tmp/Ж.bin"}));
    // An empty list is refused without calling the handler, so drops keeps one entry.
    EXPECT_FALSE(host.DropFiles("bob@localhost/pc", {}));
    ASSERT_EQ(plugin.drops.size(), 1u);
    EXPECT_EQ(plugin.drops[0].first, u"bob@localhost/pc");
    EXPECT_EQ(plugin.drops[0].second, u"/tmp/a b.txt|/tmp/Ж.bin");
    plugin.takeFiles = false;
    EXPECT_FALSE(host.DropFiles("bob@localhost/pc", {"/tmp/a"}));
}

TEST_F(HostObjectTest, NotifiersAreShownAttachedClickedAndRemoved) {
    const auto id = host.AddNotifier(u"report.pdf", 71);
    // A notifier that exists but has no handler still answers true to a click. Only after removal
    // does ClickNotifier return false.
    EXPECT_TRUE(host.ClickNotifier(id));  // not attached yet: nobody to tell
    host.AttachNotifier(id, &plugin, u"report.pdf 10%");
    EXPECT_TRUE(host.ClickNotifier(id));
    host.RemoveNotifier(id, &plugin);
    EXPECT_FALSE(host.ClickNotifier(id));
    EXPECT_EQ(plugin.notifierClicks, std::vector<std::int32_t>{id});
    const std::string n = std::to_string(id);
    // The shell sees the text from AddNotifier, then AttachNotifier's text as a change, then the
    // removal.
    EXPECT_EQ(shell.log,
              (std::vector<std::string>{"add " + n + " report.pdf",
                                        "change " + n + " report.pdf 10%", "remove " + n}));
    // RemoveNotifier with the plug-in gives back the reference that AttachNotifier took.
    EXPECT_EQ(plugin.refs, 0u);
}

TEST_F(HostObjectTest, SendXmlFromManyThreadsKeepsEachThreadsOrderAndRefusesOffline) {
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each message carries its thread's digit at index 6 and a letter at index 12. For
                // example, thread 2's 28th message is <m t='2' i='B'/>.
                const std::u16string xml = u"<m t='" + std::u16string(1, u'0' + t) + u"' i='" +
                                           std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                           u"'/>";
                host.SendXml(xml.c_str());
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    ASSERT_EQ(connection.sent.size(), static_cast<size_t>(kThreads * kEach));
    int next[kThreads] = {};
    for (const std::string& xml : connection.sent) {
        const int t = xml[6] - '0';
        // Messages from different threads may interleave, but each thread's letters must come out
        // in sending order, A to Z and around again.
        EXPECT_EQ(xml[12], 'A' + next[t] % 26) << xml;
        ++next[t];
    }
    // Switching offline makes Send refuse, and SendXml must pass that failure on. GetStatus
    // reports the connection's status.
    connection.status = vask::kStatusOffline;
    EXPECT_FALSE(host.SendXml(u"<message/>"));
    EXPECT_EQ(host.GetStatus(), vask::kStatusOffline);
}

TEST_F(HostObjectTest, ProxyAndAccountGettersAnswerFromTheHostsSettings) {
    EXPECT_EQ(host.GetAccountJid(), u"alice@localhost/pc");
    EXPECT_EQ(host.GetProxyType(), vask::kHostProxySocks5);
    EXPECT_EQ(host.GetProxyServer(), u"proxy.example");
    EXPECT_EQ(host.GetProxyPort(), u"1080");
    EXPECT_EQ(host.GetProxyUserName(), u"u");
    EXPECT_EQ(host.GetProxyPassword(), u"p");
    EXPECT_EQ(host.GetMainWindow(), &shell);
}

}  // namespace
}  // namespace qfx
