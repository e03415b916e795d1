// The stream-initiation manager on its own: reading offers (which create a
// session, which ask the user, which are ignored), routing stanzas to
// sessions, proxy discovery, settings and limits.
#include <gtest/gtest.h>

#include "plugin/SettingsNames.h"
#include "si/SiProtocol.h"
#include "si/si_fixture.h"

namespace qfx::testing {
namespace {

namespace ft = settings::file_transfer;
namespace s5 = settings::socks5;

constexpr std::string_view kIbb = "http://jabber.org/protocol/ibb";
constexpr std::string_view kS5b = "http://jabber.org/protocol/bytestreams";

struct OfferSpec {
    std::string type = "set";
    std::string profile = "http://jabber.org/protocol/si/profile/file-transfer";
    std::string iqId = "offer1";
    std::string sid = "s1";
    std::string expansion;  // qfxExpansion, none when empty
    std::vector<std::string_view> methods{kIbb};
    std::string name = "a.txt";
    std::optional<std::string> size = "10";
    std::string hash;
    std::string from = "carol@localhost/pc";
};

std::string OfferXml(const OfferSpec& o) {
    std::string xml = "<iq type='" + o.type + "' from='" + o.from +
                      "' to='bob@localhost/work' id='" + o.iqId +
                      "'><si xmlns='http://jabber.org/protocol/si' profile='" + o.profile + "'";
    if (!o.sid.empty()) {
        xml += " id='" + o.sid + "'";
    }
    if (!o.expansion.empty()) {
        xml += " qfxExpansion='" + o.expansion + "'";
    }
    xml += "><file xmlns='http://jabber.org/protocol/si/profile/file-transfer'";
    if (!o.name.empty()) {
        xml += " name='" + o.name + "'";
    }
    if (o.size) {
        xml += " size='" + *o.size + "'";
    }
    if (!o.hash.empty()) {
        xml += " hash='" + o.hash + "'";
    }
    xml +=
        "><desc>about it</desc></file><feature xmlns='http://jabber.org/protocol/feature-neg'>"
        "<x xmlns='jabber:x:data' type='form'><field var='stream-method' type='list-single'>";
    for (const std::string_view m : o.methods) {
        xml += "<option><value>" + std::string(m) + "</value></option>";
    }
    return xml + "</field></x></feature></si></iq>";
}

class ManagerTest : public ::testing::Test {
  protected:
    void Start(bool socks5 = false) {
        b.socks5 = socks5;
        b.Start();
    }
    int Deliver(const std::string& xml) {
        const int result = b.manager->HandleStanza(xml);
        b.loop.RunPosted();
        return result;
    }

    ManualClock clock;
    Wire wire;
    Side b{"bob@localhost/work", clock, wire};
    Side carol{"carol@localhost/pc", clock, wire, true};
};

TEST_F(ManagerTest, OfferReading) {
    struct Case {
        const char* what;
        OfferSpec offer;
        bool socks5 = false;
        std::optional<int> dialogAnswer;
        int result;
        bool inBandSession;
        std::vector<std::string_view> dialogShows;
        bool socks5Asked = false;
    };
    const auto with = [](auto change) {
        OfferSpec o;
        change(o);
        return o;
    };
    const Case cases[] = {
        {"in-band only", {}, false, {}, 1, true, {}},
        {"both without SOCKS5",
         with([](OfferSpec& o) {
             o.methods = {kS5b, kIbb};
         }),
         false,
         {},
         1,
         true,
         {}},
        {"both, dialog cancelled",
         with([](OfferSpec& o) {
             o.methods = {kS5b, kIbb};
         }),
         true,
         std::nullopt,
         0,
         false,
         {kS5b, kIbb}},
        {"both, in-band chosen",
         with([](OfferSpec& o) {
             o.methods = {kS5b, kIbb};
         }),
         true,
         1,
         1,
         true,
         {kS5b, kIbb}},
        {"both, SOCKS5 chosen",
         with([](OfferSpec& o) {
             o.methods = {kS5b, kIbb};
         }),
         true,
         0,
         0,
         false,
         {kS5b, kIbb},
         true},
        {"SOCKS5 only, not available",
         with([](OfferSpec& o) { o.methods = {kS5b}; }),
         false,
         {},
         0,
         false,
         {}},
        {"other methods only",
         with([](OfferSpec& o) { o.methods = {"kvn:bs:ft"}; }),
         false,
         {},
         0,
         false,
         {}},
        {"unknown methods dropped",
         with([](OfferSpec& o) {
             o.methods = {"jabber:iq:oob", kIbb};
         }),
         false,
         {},
         1,
         true,
         {}},
        {"no methods", with([](OfferSpec& o) { o.methods = {}; }), false, {}, 0, false, {}},
        {"size 0 is an empty file",
         with([](OfferSpec& o) { o.size = "0"; }),
         false,
         {},
         1,
         true,
         {}},
        {"no size", with([](OfferSpec& o) { o.size.reset(); }), false, {}, 0, false, {}},
        {"negative size", with([](OfferSpec& o) { o.size = "-5"; }), false, {}, 0, false, {}},
        {"size not a number", with([](OfferSpec& o) { o.size = "12kb"; }), false, {}, 0, false, {}},
        {"no name", with([](OfferSpec& o) { o.name = ""; }), false, {}, 0, false, {}},
        {"no stream id", with([](OfferSpec& o) { o.sid = ""; }), false, {}, 0, false, {}},
        {"type get", with([](OfferSpec& o) { o.type = "get"; }), false, {}, 0, false, {}},
        {"other profile",
         with([](OfferSpec& o) { o.profile = "urn:other"; }),
         false,
         {},
         0,
         false,
         {}},
        {"name climbing out",
         with([](OfferSpec& o) { o.name = "../../.bashrc"; }),
         false,
         {},
         0,
         false,
         {}},
        {"absolute name",
         with([](OfferSpec& o) { o.name = "/etc/passwd"; }),
         false,
         {},
         0,
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.socks5);
        b.ui.answer = c.dialogAnswer;
        b.ui.requests.clear();
        EXPECT_EQ(Deliver(OfferXml(c.offer)), c.result);
        EXPECT_EQ(b.Sessions().size(), c.inBandSession ? 1u : 0u);
        if (c.dialogShows.empty()) {
            EXPECT_TRUE(b.ui.requests.empty());
        } else {
            ASSERT_EQ(b.ui.requests.size(), 1u);
            const SelectRequest& r = b.ui.requests[0];
            EXPECT_EQ(r.namespaces,
                      std::vector<std::string>(c.dialogShows.begin(), c.dialogShows.end()));
            EXPECT_EQ(r.jid, c.offer.from);
            EXPECT_EQ(r.fileName, c.offer.name);
            EXPECT_EQ(r.description, "about it");
            EXPECT_EQ(r.size, 10);
        }
        EXPECT_EQ(b.manager->socks5Receivers.size(), c.socks5Asked ? 1u : 0u);
        EXPECT_TRUE(wire.log.empty()) << "nothing is answered before the user accepts";
        b.Stop(false);
    }
}

TEST_F(ManagerTest, ReceivingSessionTakesWhatTheOfferSays) {
    Start();
    OfferSpec o;
    o.expansion = "258";  // kept in one byte
    o.hash = "552da749930852c69ae5d2141d3766b1";
    o.name = "sub\\dir/report.pdf";
    o.size = "5368709120";
    ASSERT_EQ(Deliver(OfferXml(o)), 1);
    TIBBSession* s = b.Session();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->FileName(), b.downloads + "/report.pdf");
    EXPECT_EQ(s->FileSize(), 5368709120LL);
    EXPECT_EQ(s->Record().fileHash, "552DA749930852C69AE5D2141D3766B1");
    EXPECT_EQ(s->FileDescription(), "about it");
    EXPECT_EQ(s->Sid(), "s1");
    EXPECT_EQ(s->Peer(), "carol@localhost/pc");
    EXPECT_EQ(s->Expansion(), 2);
    EXPECT_EQ(s->GetDirection(), Direction::Receive);
    EXPECT_EQ(s->Status(), kInitialise);
    EXPECT_EQ(b.windowsOpened, 1);

    // Accepting answers the offer's own id.
    s->Start();
    wire.Pump();
    ASSERT_EQ(carol.inbox.size(), 1u);
    EXPECT_EQ(AttributeOf(carol.inbox[0], "iq", "id"), "offer1");
    EXPECT_EQ(AttributeOf(carol.inbox[0], "iq", "type"), "result");
    EXPECT_EQ(AttributeOf(carol.inbox[0], "si", "id"), "s1");
}

TEST_F(ManagerTest, AutoReceiveAcceptsAtOnceAndShowsTheWindowOnlyWhenAsked) {
    for (const bool showForm : {false, true}) {
        SCOPED_TRACE(showForm ? "with window" : "without window");
        b.SetBool(settings::kFileTransferKey, ft::kAutoReceive, true);
        b.SetBool(settings::kFileTransferKey, ft::kShowFormOnAutoReceive, showForm);
        b.windowsOpened = 0;
        carol.inbox.clear();
        Start();
        ASSERT_EQ(Deliver(OfferXml({})), 1);
        wire.Pump();
        EXPECT_EQ(b.Session()->Status(), kRequest);
        EXPECT_EQ(carol.inbox.size(), 1u);
        EXPECT_EQ(b.windowsOpened, showForm ? 1 : 0);
        b.Stop(false);
    }
}

TEST_F(ManagerTest, HideFormOnOKReachesNewSessions) {
    for (const bool hide : {false, true}) {
        b.SetBool(settings::kFileTransferKey, ft::kHideFormOnOK, hide);
        Start();
        ASSERT_EQ(Deliver(OfferXml({})), 1);
        EXPECT_EQ(b.Session()->Environment().hideFormOnOK, hide);
        EXPECT_EQ(b.manager->SendInBand(carol.jid, "")->Environment().hideFormOnOK, hide);
        b.Stop(false);
    }
}

TEST_F(ManagerTest, OfferedFileLandsInTheDefaultFolderOrTheDownloadFolder) {
    TempFolder xdg;
    const std::string fallback = xdg.Path();
    setenv("XDG_DOWNLOAD_DIR", fallback.c_str(), 1);
    b.SetString(settings::kFileTransferKey, ft::kDefaultPath, b.dir.File("no-such-folder"));
    Start();
    ASSERT_EQ(Deliver(OfferXml({})), 1);
    EXPECT_EQ(b.Session()->FileName(), fallback + "/a.txt");
    unsetenv("XDG_DOWNLOAD_DIR");
}

TEST_F(ManagerTest, StanzasReachTheSessionNamedByIdOrSidOnlyFromItsPeer) {
    Start();
    ASSERT_EQ(Deliver(OfferXml({})), 1);
    TIBBSession* s = b.Session();
    s->Start();
    wire.Pump();
    const auto open = [](const std::string& from, const std::string& id) {
        return "<iq type='set' from='" + from + "' to='bob@localhost/work' id='" + id +
               "'><open xmlns='http://jabber.org/protocol/ibb' sid='s1' block-size='4096'/></iq>";
    };
    // A stranger naming the stream is not the peer.
    EXPECT_EQ(Deliver(open("dave@localhost/x", "s1")), 0);
    EXPECT_EQ(s->Status(), kRequest);
    // The peer, the bare part in another case; routed by the child's sid.
    EXPECT_EQ(Deliver(open("Carol@LocalHost/pc", "q7")), 1);
    EXPECT_EQ(s->Status(), kProgress);

    const auto data = [](const std::string& id, const std::string& from) {
        return "<message from='" + from + "' to='bob@localhost/work' id='" + id +
               "'><data xmlns='http://jabber.org/protocol/ibb' sid='s1' seq='0'>" +
               "QUJDREVGR0hJSg==</data></message>";
    };
    EXPECT_EQ(Deliver(data("m1", "carol@localhost/other")), 0);
    EXPECT_EQ(s->Position(), 0);
    EXPECT_EQ(Deliver(data("m1", "carol@localhost/pc")), 1);
    EXPECT_EQ(s->Position(), 10);

    // An iq named by the stream id goes to the session even when it carries
    // an offer.
    OfferSpec again;
    again.iqId = "s1";
    again.sid = "s2";
    EXPECT_EQ(Deliver(OfferXml(again)), 1);
    EXPECT_EQ(b.Sessions().size(), 1u);
}

TEST_F(ManagerTest, PeerNamedWithoutResourceAnswersFromAnyResource) {
    Start();
    TIBBSession* s = b.manager->SendInBand("carol@localhost", b.MakeFile("f.txt", 10));
    s->Start();
    wire.Pump();
    ASSERT_EQ(s->Status(), kRequest);
    EXPECT_EQ(Deliver("<iq type='result' from='carol@localhost/pc' to='bob@localhost/work' id='" +
                      s->Sid() +
                      "'><si xmlns='http://jabber.org/protocol/si'><feature "
                      "xmlns='http://jabber.org/protocol/feature-neg'/></si></iq>"),
              1);
    wire.Pump();
    ASSERT_FALSE(wire.unrouted.empty());
    EXPECT_TRUE(HasElement(wire.unrouted.back().xml, "open"));
    EXPECT_EQ(s->Status(), kRequest);
}

TEST_F(ManagerTest, ProxyDiscoveryFollowsTheList) {
    b.SetString(settings::kSocks5Key, s5::kProxy65List, "proxy.one\r\nProxy.Two\r\n");
    Start();
    const auto requests = [&] {
        std::vector<std::string> to;
        for (const auto& r : wire.unrouted) {
            EXPECT_EQ(AttributeOf(r.xml, "iq", "id"), "proxy65:discover");
            EXPECT_EQ(AttributeOf(r.xml, "query", "xmlns"), kS5b);
            to.push_back(r.to);
        }
        wire.unrouted.clear();
        return to;
    };
    wire.Pump();
    EXPECT_EQ(requests(), (std::vector<std::string>{"proxy.one", "Proxy.Two"}));

    b.manager->LoadSettings();  // saved unchanged
    wire.Pump();
    EXPECT_TRUE(requests().empty());

    EXPECT_TRUE(b.manager->IsProxyListed("PROXY.one"));
    EXPECT_FALSE(b.manager->IsProxyListed("proxy.three"));

    const auto answer = [&](const std::string& from, const std::string& jid) {
        return Deliver("<iq type='result' id='proxy65:discover' from='" + from +
                       "'><query xmlns='http://jabber.org/protocol/bytestreams'><streamhost jid='" +
                       jid + "' host='127.0.0.1' port='7777'/></query></iq>");
    };
    EXPECT_EQ(answer("dave@localhost/x", "proxy.one"), 1);  // not the proxy itself
    EXPECT_EQ(answer("proxy.three", "proxy.three"), 1);     // not listed
    for (const auto& host : b.manager->ProxyStreamhosts()) {
        EXPECT_TRUE(host.host.empty()) << host.jid;
    }
    EXPECT_EQ(answer("proxy.one", "proxy.one/5586"), 1);
    const auto hosts = b.manager->ProxyStreamhosts();
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].host, "127.0.0.1");
    EXPECT_EQ(hosts[0].port, "7777");
    EXPECT_EQ(hosts[0].zeroconf, "_jabber.bytestreams");
    EXPECT_TRUE(hosts[1].host.empty());

    b.SetString(settings::kSocks5Key, s5::kProxy65List, "proxy.two");
    b.manager->LoadSettings();
    wire.Pump();
    EXPECT_EQ(requests(), std::vector<std::string>{"proxy.two"});
    EXPECT_TRUE(b.manager->ProxyStreamhosts()[0].host.empty());
}

TEST_F(ManagerTest, LimitsByMask) {
    namespace bs = settings::byte_stream;
    b.SetCardinal(settings::kByteStreamKey, bs::kDirectMaxSpeed, 3000);
    b.SetCardinal(settings::kByteStreamKey, bs::kDirectMaxSpeedIn, 2000);
    b.SetCardinal(settings::kByteStreamKey, bs::kDirectMaxSpeedOut, 1000);
    b.SetCardinal(settings::kSocks5Key, s5::kMaxSpeedIn, 40000);
    b.SetCardinal(settings::kSocks5Key, s5::kMaxSpeedOut, 50000);
    Start();
    const std::pair<int, std::uint32_t> expected[] = {{64, 3000}, {128, 2000}, {256, 1000}, {1, 0},
                                                      {2, 40000}, {4, 50000},  {8, 0},      {0, 0}};
    for (const auto& [mask, value] : expected) {
        EXPECT_EQ(b.manager->GetLimit(mask), value) << mask;
    }
    TIBBSession* sending = b.manager->SendInBand(carol.jid, "");
    EXPECT_EQ(sending->GetSpeedLimit(1), 3000u);
    EXPECT_EQ(sending->GetSpeedLimit(2), 2000u);
    EXPECT_EQ(sending->GetSpeedLimit(4), 1000u);
    EXPECT_EQ(sending->GlobalLimit(), 1000u);
}

TEST_F(ManagerTest, NothingIsSentWhileInactive) {
    Start();
    EXPECT_TRUE(b.manager->SendXml("<iq to='carol@localhost/pc'/>"));
    b.manager->SetActive(false);
    EXPECT_FALSE(b.manager->SendXml("<iq to='carol@localhost/pc'/>"));
    b.online = false;
    b.manager->SetActive(true);
    EXPECT_FALSE(b.manager->SendXml("<iq to='carol@localhost/pc'/>"));
}

TEST_F(ManagerTest, SwitchingOffRemovesTheSessionsAndUnstartedOnesLeaveNothing) {
    Start();
    ASSERT_EQ(Deliver(OfferXml({})), 1);
    WriteFile(b.Session()->PartialFileName(), "leftover");
    b.manager->SendInBand(carol.jid, b.MakeFile("x.txt", 5));
    ASSERT_EQ(b.Sessions().size(), 2u);
    b.manager->SetActive(false);
    EXPECT_TRUE(b.Sessions().empty());
    EXPECT_FALSE(b.HasStoredSessions());
    EXPECT_FALSE(Exists(b.downloads + "/a.txt.!ft"));
}

TEST_F(ManagerTest, FileSentBySocks5GoesInBandUntilSocks5Exists) {
    Start(false);
    const std::string path = b.MakeFile("drop.txt", 5);
    b.manager->SendFile(carol.jid, path, IStreamInitiationManager::Method::Socks5);
    ASSERT_EQ(b.Sessions().size(), 1u);
    EXPECT_EQ(b.Sessions()[0]->Kind(), SessionKind::InBand);
    EXPECT_EQ(b.Sessions()[0]->FileName(), path);
}

TEST_F(ManagerTest, ManagerDestroyedWhileInactiveTakesItsSessionsAlong) {
    Start();
    ManagerContext context = b.manager->Context();
    b.manager.reset();
    // A manager that was never switched on.
    auto manager = std::make_unique<TJ96Manager>(context, TJ96Manager::Options{false});
    ASSERT_EQ(manager->HandleStanza(OfferXml({})), 1);
    EXPECT_EQ(b.Sessions().size(), 1u);
    manager.reset();
    EXPECT_TRUE(b.Sessions().empty()) << "no session outlives its manager";
}

}  // namespace
}  // namespace qfx::testing
