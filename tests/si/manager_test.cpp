// The stream-initiation manager on its own: reading offers (which create a
// session, which ask the user, which are ignored), routing stanzas to
// sessions, proxy discovery, settings and limits.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "plugin/SettingsNames.h"
#include "si/SiProtocol.h"
#include "si/si_fixture.h"
#include "util/DebugLog.h"

namespace qfx::testing {
namespace {

namespace ft = settings::file_transfer;
namespace s5 = settings::socks5;

// The two stream-method namespaces that offers list as options.
constexpr std::string_view kIbb = "http://jabber.org/protocol/ibb";
constexpr std::string_view kS5b = "http://jabber.org/protocol/bytestreams";

// The defaults describe a valid file-transfer offer of a 10-byte a.txt from carol with in-band as
// the only method. Each test case changes one field from these.
struct OfferSpec {
    std::string type = "set";
    std::string profile = "http://jabber.org/protocol/si/profile/file-transfer";
    std::string iqId = "offer1";
    std::string sid = "s1";
    // An empty value leaves the attribute out.
    std::string expansion;  // qfxExpansion, none when empty
    std::vector<std::string_view> methods{kIbb};
    std::string name = "a.txt";
    // nullopt leaves the size attribute out, while a set value, even an odd one, is written as
    // given.
    std::optional<std::string> size = "10";
    std::string hash;
    std::string from = "carol@localhost/pc";
};

// Builds the offer iq to bob. An empty sid, expansion, name or hash and an unset size leave their
// attribute out, so cases can test missing fields. The description is always "about it", and
// methods become options in the order given.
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
    // The SOCKS5 flag is set before b.Start so the manager is built with or without SOCKS5.
    void Start(bool socks5 = false) {
        b.socks5 = socks5;
        b.Start();
    }
    // Returns HandleStanza's result: 1 when the manager took the stanza and 0 when it is left to
    // the host. RunPosted then runs work the manager posted to its loop, such as answers and
    // dialogs, before the test looks.
    int Deliver(const std::string& xml) {
        const int result = b.manager->HandleStanza(xml);
        b.loop.RunPosted();
        return result;
    }

    ManualClock clock;
    Wire wire;
    Side b{"bob@localhost/work", clock, wire};
    // Only b's manager is under test. Carol's Side collects in its inbox whatever b sends her.
    Side carol{"carol@localhost/pc", clock, wire, true};
};

// What an offer becomes: a session (with the method dialog when there is a
// choice), or an error answer to the offer's id. Every offer is answered:
// refused offers at once, taken ones when the user (or AutoReceive) decides.
TEST_F(ManagerTest, OfferReading) {
    struct Case {
        const char* what;
        OfferSpec offer;
        bool socks5 = false;
        // nullopt is a cancelled dialog. Otherwise it is an index into dialogShows: with {kS5b,
        // kIbb}, 0 picks SOCKS5 and 1 picks in-band.
        std::optional<int> dialogAnswer;
        // The answer: "" none yet (a session waits for the user), "host"
        // left to the host (HandleStanza 0), else the stanza error's
        // condition and the code and type that go with it.
        std::string_view condition;
        std::string_view siCondition;  // XEP-0095's own, beside it
        // Whether b ends up with a session for the offer.
        bool inBandSession = false;
        std::vector<std::string_view> dialogShows;
        // Whether the manager records one SOCKS5 receiver.
        bool socks5Asked = false;
    };
    // Copies the default OfferSpec and applies one change to it.
    const auto with = [](auto change) {
        OfferSpec o;
        change(o);
        return o;
    };
    // SOCKS5 is listed first, so the dialog shows it first and answer 0 picks it.
    const auto both = [](OfferSpec& o) { o.methods = {kS5b, kIbb}; };
    // Fields are given in declaration order: what, offer, socks5, dialogAnswer, condition,
    // siCondition, inBandSession, dialogShows, socks5Asked.
    const Case cases[] = {
        {"in-band only", {}, false, {}, "", "", true, {}},
        {"both without SOCKS5", with(both), false, {}, "", "", true, {}},
        {"both, dialog cancelled",
         with(both),
         true,
         std::nullopt,
         "forbidden",
         "",
         false,
         {kS5b, kIbb}},
        {"both, in-band chosen", with(both), true, 1, "", "", true, {kS5b, kIbb}},
        // The test manager creates no SOCKS5 session: the method fails.
        {"both, SOCKS5 chosen",
         with(both),
         true,
         0,
         "bad-request",
         "no-valid-streams",
         false,
         {kS5b, kIbb},
         true},
        {"SOCKS5 only, not available",
         with([](OfferSpec& o) { o.methods = {kS5b}; }),
         false,
         {},
         "bad-request",
         "no-valid-streams",
         false,
         {}},
        {"other methods only",
         with([](OfferSpec& o) { o.methods = {"kvn:bs:ft"}; }),
         false,
         {},
         "bad-request",
         "no-valid-streams",
         false,
         {}},
        {"unknown methods dropped",
         with([](OfferSpec& o) {
             // The out-of-band method is unknown here and is dropped. That leaves in-band alone,
             // so no dialog is shown.
             o.methods = {"jabber:iq:oob", kIbb};
         }),
         false,
         {},
         "",
         "",
         true,
         {}},
        {"no methods",
         with([](OfferSpec& o) { o.methods = {}; }),
         false,
         {},
         "bad-request",
         "",
         false,
         {}},
        {"size 0 is an empty file",
         with([](OfferSpec& o) { o.size = "0"; }),
         false,
         {},
         "",
         "",
         true,
         {}},
        {"no size",
         with([](OfferSpec& o) { o.size.reset(); }),
         false,
         {},
         "bad-request",
         "",
         false,
         {}},
        {"negative size",
         with([](OfferSpec& o) { o.size = "-5"; }),
         false,
         {},
         "bad-request",
         "",
         false,
         {}},
        {"size not a number",
         with([](OfferSpec& o) { o.size = "12kb"; }),
         false,
         {},
         "bad-request",
         "",
         false,
         {}},
        {"no name",
         with([](OfferSpec& o) { o.name = ""; }),
         false,
         {},
         "bad-request",
         "",
         false,
         {}},
        {"name with nothing usable",
         with([](OfferSpec& o) { o.name = "dir/.."; }),
         false,
         {},
         "bad-request",
         "",
         false,
         {}},
        {"no stream id",
         with([](OfferSpec& o) { o.sid = ""; }),
         false,
         {},
         "bad-request",
         "",
         false,
         {}},
        {"type get", with([](OfferSpec& o) { o.type = "get"; }), false, {}, "host", "", false, {}},
        {"other profile",
         with([](OfferSpec& o) { o.profile = "urn:other"; }),
         false,
         {},
         "bad-request",
         "bad-profile",
         false,
         {}},
        // Folder parts are dropped, whatever they are.
        {"name climbing out",
         with([](OfferSpec& o) { o.name = "../../.bashrc"; }),
         false,
         {},
         "",
         "",
         true,
         {}},
        {"absolute name",
         with([](OfferSpec& o) { o.name = "/etc/passwd"; }),
         false,
         {},
         "",
         "",
         true,
         {}},
    };
    // The legacy numeric code expected beside each stanza error condition.
    const std::map<std::string_view, std::string> codes = {{"bad-request", "400"},
                                                           {"forbidden", "403"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts a fresh manager and ends with Stop, so no session or answer carries
        // over to the next case.
        Start(c.socks5);
        b.ui.answer = c.dialogAnswer;
        b.ui.requests.clear();
        carol.inbox.clear();
        // Every offer is taken (1) except one of type get, which is left to the host (0).
        EXPECT_EQ(Deliver(OfferXml(c.offer)), c.condition == "host" ? 0 : 1);
        wire.Pump();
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
            // Every dialog case uses the default size "10".
            EXPECT_EQ(r.size, 10);
        }
        EXPECT_EQ(b.manager->socks5Receivers.size(), c.socks5Asked ? 1u : 0u);
        // An empty condition means the offer waits for the user. "host" means b sends nothing and
        // the host answers.
        if (c.condition.empty() || c.condition == "host") {
            EXPECT_TRUE(carol.inbox.empty()) << "nothing is answered before the user accepts";
        } else {
            ASSERT_EQ(carol.inbox.size(), 1u) << "one answer";
            const std::string& answer = carol.inbox[0];
            EXPECT_EQ(AttributeOf(answer, "iq", "type"), "error");
            EXPECT_EQ(AttributeOf(answer, "iq", "id"), "offer1");
            EXPECT_EQ(AttributeOf(answer, "iq", "to"), c.offer.from);
            // The condition is read as an element named after it, and that element must be in the
            // stanzas namespace.
            EXPECT_EQ(AttributeOf(answer, c.condition, "xmlns"),
                      "urn:ietf:params:xml:ns:xmpp-stanzas")
                << answer;
            EXPECT_EQ(AttributeOf(answer, "error", "code"), codes.at(c.condition));
            // The stream-initiation condition must appear as its own element in the SI namespace.
            if (!c.siCondition.empty()) {
                EXPECT_EQ(AttributeOf(answer, c.siCondition, "xmlns"),
                          "http://jabber.org/protocol/si")
                    << answer;
            }
        }
        b.Stop(false);
    }
}

// A stored block size of 0 failed every send and one above 65535 wrapped:
// what is read is kept in the settings dialog's range.
TEST_F(ManagerTest, StoredBlockSizeIsKeptInTheDialogsRange) {
    // Stored values at or below 1000 are raised to kPaketSizeMin, values at or above 65536 are
    // lowered to kPaketSizeMax, and 2048 is kept as it is.
    const std::pair<int, int> cases[] = {
        {0, ft::kPaketSizeMin}, {-5, ft::kPaketSizeMin},    {1000, ft::kPaketSizeMin},
        {2048, 2048},           {70000, ft::kPaketSizeMax}, {65536, ft::kPaketSizeMax},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        b.SetInteger(settings::kFileTransferKey, ft::kPaketSize, stored);
        ManagerContext context;
        context.accountKey = b.jid;
        context.store = b.store.get();
        TJ96Manager::Options options;
        options.startScheduler = false;
        // A standalone manager over b's store with its scheduler off, so the test checks only what
        // LoadSettings reads.
        TJ96Manager manager(context, options);
        manager.LoadSettings();
        EXPECT_EQ(manager.PaketSize(), expected);
    }
}

TEST_F(ManagerTest, ReceivingSessionTakesWhatTheOfferSays) {
    Start();
    OfferSpec o;
    // Only one byte is kept: 258 − 256 = 2, which the Expansion check below expects.
    o.expansion = "258";  // kept in one byte
    o.hash = "552da749930852c69ae5d2141d3766b1";
    // Backslash and slash both count as folder separators, so only "report.pdf" is kept, placed in
    // the download folder.
    o.name = "sub\\dir/report.pdf";
    // 5368709120 is 5 × 2^30, above 32-bit range, so the size must be carried in 64 bits.
    o.size = "5368709120";
    ASSERT_EQ(Deliver(OfferXml(o)), 1);
    TIBBSession* s = b.Session();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->FileName(), b.downloads + "/report.pdf");
    EXPECT_EQ(s->FileSize(), 5368709120LL);
    // The digest is kept in upper case.
    EXPECT_EQ(s->Record().fileHash, "552DA749930852C69AE5D2141D3766B1");
    EXPECT_EQ(s->FileDescription(), "about it");
    EXPECT_EQ(s->Sid(), "s1");
    EXPECT_EQ(s->Peer(), "carol@localhost/pc");
    EXPECT_EQ(s->Expansion(), 2);
    EXPECT_EQ(s->GetDirection(), Direction::Receive);
    // Until the user accepts, the session stays in kInitialise and no answer goes out. One window
    // is opened for the offer.
    EXPECT_EQ(s->Status(), kInitialise);
    EXPECT_EQ(b.windowsOpened, 1);

    // Accepting answers the offer's own id.
    s->Start();
    wire.Pump();
    // The acceptance is a result to the offer's iq id, "offer1", and names the stream "s1" in its
    // si element.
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
        // With AutoReceive, the session is in kRequest and has answered without Start being
        // called. Only the window depends on kShowFormOnAutoReceive.
        EXPECT_EQ(b.Session()->Status(), kRequest);
        EXPECT_EQ(carol.inbox.size(), 1u);
        EXPECT_EQ(b.windowsOpened, showForm ? 1 : 0);
        // Stopping between rounds lets the second Start read the changed setting with no session
        // left over.
        b.Stop(false);
    }
}

TEST_F(ManagerTest, HideFormOnOKReachesNewSessions) {
    for (const bool hide : {false, true}) {
        b.SetBool(settings::kFileTransferKey, ft::kHideFormOnOK, hide);
        Start();
        ASSERT_EQ(Deliver(OfferXml({})), 1);
        EXPECT_EQ(b.Session()->Environment().hideFormOnOK, hide);
        // Both a received offer and a session the manager starts itself take the setting when they
        // are created. An empty path is enough for this.
        EXPECT_EQ(b.manager->SendInBand(carol.jid, "")->Environment().hideFormOnOK, hide);
        b.Stop(false);
    }
}

TEST_F(ManagerTest, OfferedFileLandsInTheDefaultFolderOrTheDownloadFolder) {
    TempFolder xdg;
    const std::string fallback = xdg.Path();
    setenv("XDG_DOWNLOAD_DIR", fallback.c_str(), 1);
    // The configured folder does not exist, so the file must go to the folder named by
    // XDG_DOWNLOAD_DIR instead.
    b.SetString(settings::kFileTransferKey, ft::kDefaultPath, b.dir.File("no-such-folder"));
    Start();
    ASSERT_EQ(Deliver(OfferXml({})), 1);
    EXPECT_EQ(b.Session()->FileName(), fallback + "/a.txt");
    // Unset again so later tests do not see the temporary folder.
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
    // A stranger naming the stream is not the peer: for him there is no
    // such stream.
    EXPECT_EQ(Deliver(open("dave@localhost/x", "s1")), 1);
    // The stranger's open left the session waiting for its open.
    EXPECT_EQ(s->Status(), kRequest);
    wire.Pump();
    // Stanzas to an address with no Side in this test collect in wire.unrouted. Here the refusal
    // to the stranger is item-not-found.
    ASSERT_FALSE(wire.unrouted.empty());
    EXPECT_EQ(wire.unrouted.back().to, "dave@localhost/x");
    EXPECT_TRUE(HasElement(wire.unrouted.back().xml, "item-not-found"));
    // The peer, the bare part in another case; routed by the child's sid.
    EXPECT_EQ(Deliver(open("Carol@LocalHost/pc", "q7")), 1);
    EXPECT_EQ(s->Status(), kProgress);

    const auto data = [](const std::string& id, const std::string& from) {
        return "<message from='" + from + "' to='bob@localhost/work' id='" + id +
               "'><data xmlns='http://jabber.org/protocol/ibb' sid='s1' seq='0'>" +
               "QUJDREVGR0hJSg==</data></message>";
    };
    // Another resource of the peer is not the peer, so the data is not taken (0) and the position
    // stays 0.
    EXPECT_EQ(Deliver(data("m1", "carol@localhost/other")), 0);
    EXPECT_EQ(s->Position(), 0);
    // From the peer's own resource, the data is taken and the position reaches 10.
    EXPECT_EQ(Deliver(data("m1", "carol@localhost/pc")), 1);
    EXPECT_EQ(s->Position(), 10);

    // An iq named by the stream id goes to the session even when it carries
    // an offer.
    OfferSpec again;
    // The iq id names the existing stream s1, so the stanza goes to that session. No second
    // session is created for sid s2.
    again.iqId = "s1";
    again.sid = "s2";
    EXPECT_EQ(Deliver(OfferXml(again)), 1);
    EXPECT_EQ(b.Sessions().size(), 1u);
}

TEST_F(ManagerTest, PeerNamedWithoutResourceAnswersFromAnyResource) {
    Start();
    // The session is addressed to the bare address, so any resource of it may answer.
    TIBBSession* s = b.manager->SendInBand("carol@localhost", b.MakeFile("f.txt", 10));
    s->Start();
    wire.Pump();
    ASSERT_EQ(s->Status(), kRequest);
    // The answer comes from carol@localhost/pc, a full address, and is still taken.
    EXPECT_EQ(Deliver("<iq type='result' from='carol@localhost/pc' to='bob@localhost/work' id='" +
                      s->Sid() +
                      "'><si xmlns='http://jabber.org/protocol/si'><feature "
                      "xmlns='http://jabber.org/protocol/feature-neg'/></si></iq>"),
              1);
    wire.Pump();
    ASSERT_FALSE(wire.unrouted.empty());
    // The session follows the answer with its open, which lands in wire.unrouted rather than in
    // carol's inbox. It stays in kRequest until the open is answered.
    EXPECT_TRUE(HasElement(wire.unrouted.back().xml, "open"));
    EXPECT_EQ(s->Status(), kRequest);
}

TEST_F(ManagerTest, ProxyDiscoveryFollowsTheList) {
    // Entries are split at "\r\n", and the trailing separator adds no empty entry. One discover
    // request goes to each entry, in list order and with case kept.
    b.SetString(settings::kSocks5Key, s5::kProxy65List, "proxy.one\r\nProxy.Two\r\n");
    Start();
    // Each unrouted stanza must be a discover query. This collects their addresses and clears the
    // list for the next check.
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

    // Reloading an unchanged list sends no new requests.
    b.manager->LoadSettings();  // saved unchanged
    wire.Pump();
    EXPECT_TRUE(requests().empty());

    // Listed proxies are matched without regard to case.
    EXPECT_TRUE(b.manager->IsProxyListed("PROXY.one"));
    EXPECT_FALSE(b.manager->IsProxyListed("proxy.three"));

    const auto answer = [&](const std::string& from, const std::string& jid) {
        return Deliver("<iq type='result' id='proxy65:discover' from='" + from +
                       "'><query xmlns='http://jabber.org/protocol/bytestreams'><streamhost jid='" +
                       jid + "' host='127.0.0.1' port='7777'/></query></iq>");
    };
    // Both answers are taken (1) but change nothing. The first comes from an address that is not
    // the proxy, the second from a proxy not on the list, so every streamhost still has no host.
    EXPECT_EQ(answer("dave@localhost/x", "proxy.one"), 1);  // not the proxy itself
    EXPECT_EQ(answer("proxy.three", "proxy.three"), 1);     // not listed
    for (const auto& host : b.manager->ProxyStreamhosts()) {
        EXPECT_TRUE(host.host.empty()) << host.jid;
    }
    // An answer from the listed proxy fills its entry, even though the streamhost jid carries a
    // resource. The second entry stays empty until its own answer arrives.
    EXPECT_EQ(answer("proxy.one", "proxy.one/5586"), 1);
    const auto hosts = b.manager->ProxyStreamhosts();
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].host, "127.0.0.1");
    EXPECT_EQ(hosts[0].port, "7777");
    EXPECT_EQ(hosts[0].zeroconf, "_jabber.bytestreams");
    EXPECT_TRUE(hosts[1].host.empty());

    // Changing the list sends a discover for the new entry only, and no address learned earlier is
    // kept.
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
    // Masks 64, 128 and 256 read the direct byte-stream limits (total, in and out), and 2 and 4
    // read the SOCKS5 limits (in and out). Masks 1, 8 and 0 have no setting here and give 0.
    const std::pair<int, std::uint32_t> expected[] = {{64, 3000}, {128, 2000}, {256, 1000}, {1, 0},
                                                      {2, 40000}, {4, 50000},  {8, 0},      {0, 0}};
    for (const auto& [mask, value] : expected) {
        EXPECT_EQ(b.manager->GetLimit(mask), value) << mask;
    }
    TIBBSession* sending = b.manager->SendInBand(carol.jid, "");
    // A new sending session gets the three direct limits under masks 1, 2 and 4. Its GlobalLimit
    // here equals the outgoing one, 1000.
    EXPECT_EQ(sending->GetSpeedLimit(1), 3000u);
    EXPECT_EQ(sending->GetSpeedLimit(2), 2000u);
    EXPECT_EQ(sending->GetSpeedLimit(4), 1000u);
    EXPECT_EQ(sending->GlobalLimit(), 1000u);
}

TEST_F(ManagerTest, NothingIsSentWhileInactive) {
    Start();
    EXPECT_TRUE(b.manager->SendXml("<iq to='carol@localhost/pc'/>"));
    b.manager->SetActive(false);
    // SendXml fails once the manager is inactive. It fails again after reactivation while the side
    // is offline, so it needs both conditions.
    EXPECT_FALSE(b.manager->SendXml("<iq to='carol@localhost/pc'/>"));
    b.online = false;
    b.manager->SetActive(true);
    EXPECT_FALSE(b.manager->SendXml("<iq to='carol@localhost/pc'/>"));
}

TEST_F(ManagerTest, SwitchingOffRemovesTheSessionsAndUnstartedOnesLeaveNothing) {
    Start();
    ASSERT_EQ(Deliver(OfferXml({})), 1);
    // This gives the received session a partial file on disk, so the test can check that it is
    // removed.
    WriteFile(b.Session()->PartialFileName(), "leftover");
    b.manager->SendInBand(carol.jid, b.MakeFile("x.txt", 5));
    ASSERT_EQ(b.Sessions().size(), 2u);
    // Switching off removes the received and the sent session, their stored records and the
    // partial file of a.txt.
    b.manager->SetActive(false);
    EXPECT_TRUE(b.Sessions().empty());
    EXPECT_FALSE(b.HasStoredSessions());
    EXPECT_TRUE(PartialsOf(b.downloads + "/a.txt").empty());
}

TEST_F(ManagerTest, FileSentBySocks5GoesInBandUntilSocks5Exists) {
    Start(false);
    const std::string path = b.MakeFile("drop.txt", 5);
    // Without SOCKS5 (Start(false)), a file requested over SOCKS5 is sent in band from the same
    // path.
    b.manager->SendFile(carol.jid, path, IStreamInitiationManager::Method::Socks5);
    ASSERT_EQ(b.Sessions().size(), 1u);
    EXPECT_EQ(b.Sessions()[0]->Kind(), SessionKind::InBand);
    EXPECT_EQ(b.Sessions()[0]->FileName(), path);
}

TEST_F(ManagerTest, ManagerDestroyedWhileInactiveTakesItsSessionsAlong) {
    Start();
    ManagerContext context = b.manager->Context();
    // Drops b's manager so that a second manager on the same context can be built without it.
    b.manager.reset();
    // A manager that was never switched on.
    auto manager = std::make_unique<TJ96Manager>(context, TJ96Manager::Options{false});
    // A manager that was never switched on still takes an offer and creates a session.
    ASSERT_EQ(manager->HandleStanza(OfferXml({})), 1);
    EXPECT_EQ(b.Sessions().size(), 1u);
    // Destroying the manager removes that session from the shared list.
    manager.reset();
    EXPECT_TRUE(b.Sessions().empty()) << "no session outlives its manager";
}

// In-band stream requests for a stream we do not have went unanswered (the
// plug-in claimed every iq), and so did data before the open. Each request
// now gets one answer: item-not-found from here, or, for what the manager
// does not use, the host's own refusal (HandleStanza 0).
TEST_F(ManagerTest, RequestsForStreamsWeDoNotHaveGetOneAnswer) {
    Start();
    ASSERT_EQ(Deliver(OfferXml({})), 1);
    TIBBSession* s = b.Session();
    // Accepted sessions wait for the peer's open in kRequest.
    s->Start();  // accepted: waits for the open
    wire.Pump();
    carol.inbox.clear();
    const auto iq = [](const std::string& type, const std::string& id, const std::string& body) {
        return "<iq type='" + type + "' from='carol@localhost/pc' to='bob@localhost/work' id='" +
               id + "'>" + body + "</iq>";
    };
    const std::string ibb = "xmlns='http://jabber.org/protocol/ibb'";
    struct Case {
        const char* what;
        std::string stanza;
        int result;
        bool answered;  // with an error; else no answer from here
    };
    // The first four cases are iq stanzas the manager takes (1) and answers with one error.
    // Message data for an unknown stream is taken silently. The disco query and the stray result
    // are left to the host (0), which answers them itself.
    const Case cases[] = {
        {"open of an unknown stream",
         iq("set", "o1", "<open " + ibb + " sid='zz' block-size='4096'/>"), 1, true},
        {"iq data of an unknown stream",
         iq("set", "d1", "<data " + ibb + " sid='zz' seq='0'>QQ==</data>"), 1, true},
        {"close of an unknown stream", iq("set", "c1", "<close " + ibb + " sid='zz'/>"), 1, true},
        {"iq data before the open",
         iq("set", "d2", "<data " + ibb + " sid='s1' seq='0'>QQ==</data>"), 1, true},
        {"message data of an unknown stream",
         "<message from='carol@localhost/pc' id='m1'><data " + ibb +
             " sid='zz' seq='0'>QQ==</data></message>",
         0, false},
        {"a query nobody here handles",
         iq("get", "q1", "<query xmlns='http://jabber.org/protocol/disco#info'/>"), 0, false},
        {"a result nobody waits for", iq("result", "r1", ""), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        carol.inbox.clear();
        EXPECT_EQ(Deliver(c.stanza), c.result);
        wire.Pump();
        if (!c.answered) {
            EXPECT_TRUE(carol.inbox.empty());
            continue;
        }
        ASSERT_EQ(carol.inbox.size(), 1u) << "exactly one answer";
        EXPECT_EQ(AttributeOf(carol.inbox[0], "iq", "type"), "error");
        EXPECT_EQ(AttributeOf(carol.inbox[0], "iq", "id"), AttributeOf(c.stanza, "iq", "id"));
        // The session answers data before its open itself; a stream we do
        // not have is item-not-found.
        const char* condition = c.what == std::string("iq data before the open")
                                    ? "unexpected-request"
                                    : "item-not-found";
        EXPECT_EQ(AttributeOf(carol.inbox[0], condition, "xmlns"),
                  "urn:ietf:params:xml:ns:xmpp-stanzas");
    }
    // None of the rejected stanzas moved the session, which still waits for its open at position
    // 0.
    EXPECT_EQ(s->Status(), kRequest) << "the early data changed nothing";
    EXPECT_EQ(s->Position(), 0);

    // The open the session takes is answered once, by the session.
    carol.inbox.clear();
    // The open for s1 must be answered exactly once with id o2, and that answer, a result, is the
    // first thing carol receives.
    EXPECT_EQ(Deliver(iq("set", "o2", "<open " + ibb + " sid='s1' block-size='4096'/>")), 1);
    wire.Pump();
    ASSERT_FALSE(carol.inbox.empty());
    int answers = 0;
    for (const std::string& xml : carol.inbox) {
        answers += AttributeOf(xml, "iq", "id") == "o2" ? 1 : 0;
    }
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(AttributeOf(carol.inbox[0], "iq", "type"), "result");
    EXPECT_EQ(s->Status(), kProgress);
}

// A stranger's 2000 offers in a second became 2000 windows and sessions.
// Pending offers are now capped per peer and in all; the excess is refused
// with a "wait" error and logged once per burst.
TEST_F(ManagerTest, FloodOfOffersIsCappedAndAnsweredWithResourceConstraint) {
    Start();
    // Carol becomes a known contact, while dave stays unlisted. The flag is checked on the
    // sessions below.
    b.presence.Apply("carol@localhost/pc", "");  // carol is a contact, dave is not
    const auto offer = [](const std::string& from, int n) {
        OfferSpec o;
        o.from = from;
        o.iqId = "i" + std::to_string(n);
        o.sid = "sid" + std::to_string(n);
        return OfferXml(o);
    };
    // The debug log is shared and may already hold lines, so matches are counted before the burst
    // and compared afterward.
    const std::string log = DebugLog::Instance().Path();
    const auto logLines = [&](std::string_view text) {
        std::istringstream in(ReadFile(log));
        int n = 0;
        for (std::string line; std::getline(in, line);) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    };
    const int burstsBefore = logLines("refusing offers");

    for (int i = 0; i < 200; ++i) {
        // Every offer is taken (1), including the refused ones. The manager answers refused offers
        // itself.
        EXPECT_EQ(Deliver(offer("dave@evil/x", i)), 1);
    }
    wire.Pump();
    // Only kPendingPerPeer of dave's 200 offers become sessions.
    EXPECT_EQ(b.Sessions().size(), TJ96Manager::kPendingPerPeer);
    std::size_t refused = 0;
    for (const auto& r : wire.unrouted) {
        if (r.to == "dave@evil/x") {
            EXPECT_EQ(AttributeOf(r.xml, "error", "type"), "wait");
            EXPECT_TRUE(HasElement(r.xml, "resource-constraint")) << r.xml;
            ++refused;
        }
    }
    // Each offer beyond the cap got one "wait" refusal with resource-constraint: 200 −
    // kPendingPerPeer in all.
    EXPECT_EQ(refused, 200 - TJ96Manager::kPendingPerPeer);
    // The whole burst adds exactly one log line.
    EXPECT_EQ(logLines("refusing offers"), burstsBefore + 1) << "one line for the burst";
    for (TIBBSession* s : b.Sessions()) {
        EXPECT_TRUE(s->PeerUnlisted());
    }

    // Another peer still gets through, and is shown as a contact.
    ASSERT_EQ(Deliver(offer("carol@localhost/pc", 1000)), 1);
    ASSERT_EQ(b.Sessions().size(), TJ96Manager::kPendingPerPeer + 1);
    EXPECT_FALSE(b.Sessions().back()->PeerUnlisted());

    // Dealing with a pending offer makes room for one more.
    b.Sessions().front()->Cancel("no", false);
    b.loop.RunPosted();
    EXPECT_EQ(Deliver(offer("dave@evil/x", 2000)), 1);
    EXPECT_EQ(b.Sessions().size(), TJ96Manager::kPendingPerPeer + 1);

    // The cap in all, over many peers.
    for (int peer = 0; b.Sessions().size() < TJ96Manager::kPendingInAll; ++peer) {
        ASSERT_LT(peer, 100);
        for (int i = 0; i < 5; ++i) {
            Deliver(offer("p" + std::to_string(peer) + "@localhost/x", peer * 10 + i + 3000));
        }
    }
    EXPECT_EQ(b.Sessions().size(), TJ96Manager::kPendingInAll);
    wire.Pump();
    // Refusals from the filling loop are cleared so that only the newcomer's answer is counted.
    wire.unrouted.clear();
    EXPECT_EQ(Deliver(offer("newcomer@localhost/x", 9999)), 1);
    wire.Pump();
    EXPECT_EQ(b.Sessions().size(), TJ96Manager::kPendingInAll);
    // A new peer under its own per-peer cap is still refused, once, because the overall cap is
    // full.
    ASSERT_EQ(wire.unrouted.size(), 1u);
    EXPECT_TRUE(HasElement(wire.unrouted[0].xml, "resource-constraint"));
}

// A digest that could not be one was taken and failed the transfer only at
// its end.
TEST_F(ManagerTest, DigestThatIsNotOneIsTakenAsAbsent) {
    // Only exactly 32 hexadecimal digits are kept, in upper case. Anything else is stored as an
    // empty digest.
    const std::pair<std::string, std::string> cases[] = {
        {"552da749930852c69ae5d2141d3766b1", "552DA749930852C69AE5D2141D3766B1"},
        {"552da749930852c69ae5d2141d3766b", ""},    // 31 digits
        {"552da749930852c69ae5d2141d3766b1f", ""},  // 33
        {"552da749930852c69ae5d2141d3766g1", ""},   // not hexadecimal
        {"md5", ""},
    };
    for (const auto& [offered, kept] : cases) {
        SCOPED_TRACE(offered);
        Start();
        OfferSpec o;
        o.hash = offered;
        ASSERT_EQ(Deliver(OfferXml(o)), 1);
        EXPECT_EQ(b.Session()->Record().fileHash, kept);
        b.Stop(false);
    }
}

// With AutoReceive on, an offer under the name of an existing file replaced
// that file silently. An automatic receive now takes a numbered name.
TEST_F(ManagerTest, AutoReceiveKeepsAnExistingFileUnderItsName) {
    b.SetBool(settings::kFileTransferKey, ft::kAutoReceive, true);
    WriteFile(b.downloads + "/a.txt", "keep me");
    // A partial file with the ".!ft" suffix also blocks its name, so b.txt becomes "b (1).txt".
    WriteFile(b.downloads + "/b.txt.!ft", "someone's partial file");
    Start();
    const auto offer = [](const std::string& name, const std::string& sid) {
        OfferSpec o;
        o.name = name;
        o.sid = sid;
        o.iqId = "i" + sid;
        return OfferXml(o);
    };
    ASSERT_EQ(Deliver(offer("a.txt", "s1")), 1);
    ASSERT_EQ(Deliver(offer("a.txt", "s2")), 1);  // the first one's name is taken now
    ASSERT_EQ(Deliver(offer("b.txt", "s3")), 1);
    ASSERT_EQ(Deliver(offer("c.txt", "s4")), 1);
    ASSERT_EQ(b.Sessions().size(), 4u);
    // Numbering counts the names earlier sessions hold. The second a.txt gets "(2)" because the
    // first session already holds "a (1).txt", and c.txt needs no number.
    EXPECT_EQ(b.Sessions()[0]->FileName(), b.downloads + "/a (1).txt");
    EXPECT_EQ(b.Sessions()[1]->FileName(), b.downloads + "/a (2).txt");
    EXPECT_EQ(b.Sessions()[2]->FileName(), b.downloads + "/b (1).txt");
    EXPECT_EQ(b.Sessions()[3]->FileName(), b.downloads + "/c.txt");
    // The existing file keeps its content.
    EXPECT_EQ(ReadFile(b.downloads + "/a.txt"), "keep me");

    // Without AutoReceive the window shows the name and asks before it
    // replaces anything.
    b.Stop(false);
    b.SetBool(settings::kFileTransferKey, ft::kAutoReceive, false);
    Start();
    ASSERT_EQ(Deliver(offer("a.txt", "s5")), 1);
    // Without AutoReceive, the plain name is used and no number is added.
    EXPECT_EQ(b.Session()->FileName(), b.downloads + "/a.txt");
}

// Sessions of every kind are reached through the session interface: a kind
// the manager has no special code for gets its stanzas, its limits and its
// scheduler turns.
TEST_F(ManagerTest, SessionsOfAnyKindAreRoutedWithoutKnowingTheKind) {
    // A session kind the manager has no special code for. It records the ids routed to it, the
    // incoming limit applied to it and how often it was asked for a send bid.
    struct OtherKind : TTransferSession {
        OtherKind(SessionEnvironment env)
            : TTransferSession(SessionKind::Socks5, Direction::Receive, 0x77, "carol@localhost/pc",
                               "other-sid", std::move(env)) {}
        void Resume() override {}
        void ProcessElement(XmlElement stanza, std::size_t) override {
            routed.push_back(stanza.Attribute("id"));
        }
        void ApplyManagerLimits(const SessionLimits& limits) override { applied = limits.in; }
        BlockBid SendBid() override {
            ++bids;
            return {};
        }
        std::vector<std::string> routed;
        std::uint32_t applied = 0;
        int bids = 0;
    };
    Start();
    auto owned = std::make_unique<OtherKind>(b.manager->Context().sessionEnvironment);
    OtherKind* other = owned.get();
    // The session is added to b's shared session list, where the manager finds it.
    b.sessions.Add(SessionKind::Socks5).SetObject(std::move(owned));
    // The iq's id equals the session's sid, so the stanza reaches ProcessElement.
    EXPECT_EQ(Deliver("<iq type='result' from='carol@localhost/pc' id='other-sid'/>"), 1);
    EXPECT_EQ(other->routed, std::vector<std::string>{"other-sid"});
    b.SetCardinal(settings::kSocks5Key, s5::kMaxSpeedIn, 4321);
    b.manager->LoadSettings();
    // Reloading the settings passes the SOCKS5 incoming limit, 4321, to the session through
    // ApplyManagerLimits.
    EXPECT_EQ(other->applied, 4321u);
    b.manager->RunSchedulerRound();
    // One scheduler round asks the session for one send bid.
    EXPECT_EQ(other->bids, 1);
}

// The SOCKS5 meter was out of reach of SOCKS5 sessions.
TEST_F(ManagerTest, Socks5MeterIsReachableThroughTheOwnerInterface) {
    b.SetCardinal(settings::kSocks5Key, s5::kMaxSpeedOut, 1000);
    Start();
    IIbbOwner& owner = *b.manager;
    EXPECT_TRUE(owner.Socks5MayMove(true));
    // 50000 bytes are counted as outgoing, above the 1000 limit. Outgoing moves are then refused,
    // while incoming ones are still allowed.
    owner.CountSocks5(0, 50000);
    EXPECT_FALSE(owner.Socks5MayMove(true)) << "over the outgoing limit";
    EXPECT_TRUE(owner.Socks5MayMove(false));
}

// A derived manager's sessions were deleted by the base destructor, after
// the derived members they use were gone.
TEST_F(ManagerTest, DerivedManagerDeletesItsSessionsWhileItsMembersLive) {
    struct Derived;
    struct UsesDerived : TTransferSession {
        UsesDerived(SessionEnvironment env, const bool& alive, bool& sawAlive)
            : TTransferSession(SessionKind::Socks5, Direction::Send, 0x99, "carol@localhost/pc", "",
                               std::move(env)),
              alive_(alive),
              sawAlive_(sawAlive) {}
        // The session records, as it is destroyed, whether the derived manager's member was still
        // alive.
        ~UsesDerived() override { sawAlive_ = alive_; }
        void Resume() override {}
        const bool& alive_;
        bool& sawAlive_;
    };
    struct Derived : TJ96Manager {
        using TJ96Manager::TJ96Manager;
        // Shutdown runs before alive is set to false. Sessions deleted in Shutdown therefore see
        // it as true, which is what the test expects.
        ~Derived() override {
            Shutdown();
            alive = false;
        }
        bool alive = true;
    };
    Start();
    ManagerContext context = b.manager->Context();
    b.manager.reset();
    bool sawAlive = false;
    {
        Derived derived(context, TJ96Manager::Options{false});
        // The session belongs to b's session list and holds references into the derived manager
        // and into sawAlive.
        b.sessions.Add(SessionKind::Socks5)
            .SetObject(
                std::make_unique<UsesDerived>(context.sessionEnvironment, derived.alive, sawAlive));
    }
    // The session was destroyed while Derived::alive was still true, and no session or entry is
    // left.
    EXPECT_TRUE(sawAlive);
    EXPECT_TRUE(b.Sessions().empty());
    EXPECT_EQ(b.sessions.Count(), 0u);
}
}  // namespace
}  // namespace qfx::testing
