// What peers send is not to be trusted: malformed stanzas reaching the
// manager and running sessions change nothing, and mutated copies of a whole
// transfer's stanzas never crash either side.
#include <gtest/gtest.h>

#include <random>

#include "plugin/SettingsNames.h"
#include "si/si_fixture.h"

namespace qfx::testing {
namespace {

// Two live sides, A and B, share one manual clock and one wire. Each test first starts a partial
// transfer from A to B, then throws stanzas at both managers and checks how the sessions are left.
class FuzzTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // This is set before Start so the started manager reads it. A small packet size spreads a
        // 20000-byte file over many steps, so a transfer is still running when the tests cut in.
        a.SetInteger(settings::kFileTransferKey, settings::file_transfer::kPaketSize, 100);
        a.Start();
        b.Start();
    }
    // A transfer from A to B, part of the way through.
    void StartTransfer(unsigned seed) {
        // The seed goes into both the name and the content, so each call makes a distinct file
        // that no earlier transfer has used.
        const std::string source = a.MakeFile("f" + std::to_string(seed) + ".bin", 20000, seed);
        a.manager->SendInBand(b.jid, source)->Start();
        // Delivers A's offer to B, which creates B's receiving session.
        wire.Pump();
        // B accepts its newest session. The second Pump carries that answer back to A so the
        // stream can open.
        b.Sessions().back()->Start();
        wire.Pump();
        // Stops once B holds at least 2000 of the 20000 bytes, a tenth of the file. Both sessions
        // are then mid-transfer.
        wire.RunUntil([&] { return b.Sessions().back()->Position() >= 2000; });
    }

    // Holds the status and position of every session, in side and session order. Two equal
    // snapshots therefore mean no session changed state, moved, appeared or vanished.
    struct Snapshot {
        std::vector<std::pair<int, std::int64_t>> sessions;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot Take() const {
        Snapshot s;
        // A comes before B in every snapshot, so the order of the pairs is stable between calls.
        for (const Side* side : {&a, &b}) {
            for (TIBBSession* session : side->Sessions()) {
                s.sessions.emplace_back(session->Status(), session->Position());
            }
        }
        return s;
    }
    // Replaces every "$SID" with sid and every "$TO" with to. For example, "<iq id='$SID'/>" with
    // sid "s1" becomes "<iq id='s1'/>".
    static std::string Fill(std::string text, const std::string& sid, const std::string& to) {
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"$SID", sid}, {"$TO", to}}) {
            // Each search starts again from the front, so all occurrences are replaced, not only
            // the first.
            for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
                text.replace(at, key.size(), value);
            }
        }
        return text;
    }

    // The clock and wire are declared before the sides because each Side takes references to them.
    // Members are built in declaration order, so moving these lines below a or b would hand the
    // sides unbuilt objects.
    ManualClock clock;
    Wire wire;
    Side a{"alice@localhost/home", clock, wire};
    Side b{"bob@localhost/work", clock, wire};
};

TEST_F(FuzzTest, MalformedStanzasChangeNothing) {
    StartTransfer(1);
    // This builds 5000 levels of nested <a> elements, 35000 characters in all, to test how deeply
    // the parser nests.
    std::string deep;
    for (int i = 0; i < 5000; ++i) {
        deep.insert(0, "<a>");
        deep += "</a>";
    }
    const std::vector<std::string> stanzas = {
        "",
        "<",
        "<iq",
        "not xml at all",
        "<iq type='set' id='$SID'><open xmlns='http://jabber.org/protocol/ibb'",
        "<!DOCTYPE iq [<!ENTITY x 'y'>]><iq type='set' id='$SID'>&x;</iq>",
        "<iq type='set' id='$SID'/><iq type='set' id='$SID'/>",
        "<message id='$SID'><data xmlns='http://jabber.org/protocol/ibb' sid='$SID' "
        "seq='abc'>QUJD</data></message>",
        "<message id='$SID'><data xmlns='http://jabber.org/protocol/ibb' sid='$SID' "
        "seq=''>QUJD</data></message>",
        "<message id='$SID'><data xmlns='urn:other' sid='$SID' seq='0'>QUJD</data></message>",
        "<message id='$SID'><data sid='$SID' seq='0'>QUJD</data></message>",
        "<iq type='set' id='$SID'><params xmlns='kvn:qfx:iq:ibb:params' sid='$SID' MS='x' "
        "MSI='-1' MSO='99999999999' SKI='nan'/></iq>",
        "<iq type='set' id='$SID'><params xmlns='kvn:qfx:iq:ibb:params' SKI='-3'/></iq>",
        "<iq type='result' id='$SID'/>",
        "<iq type='result' id='$SID'><si xmlns='http://jabber.org/protocol/si'><file "
        "xmlns='http://jabber.org/protocol/si/profile/file-transfer'><range "
        "offset='-7'/></file></si></iq>",
        "<iq type='set' id='$SID'><open xmlns='http://jabber.org/protocol/ibb' sid='$SID' "
        "block-size='zz'/></iq>",
        "<iq type='get' id='$SID'><si xmlns='http://jabber.org/protocol/si'/></iq>",
        "<iq id='$SID'><close xmlns='http://jabber.org/protocol/ibb' sid='$SID'/></iq>",
        "<iq type='set' id='$SID'><close xmlns='urn:wrong' sid='$SID'/></iq>",
        "<presence id='$SID'/>",
        "<iq type='set' id='$SID'><unknown xmlns='urn:x'/></iq>",
        "<iq type='set' id='$SID'><suspend xmlns='urn:wrong'/></iq>",
        "<iq type='set' id='$SID'>" + deep + "</iq>",
        "<iq type='set' id='" + std::string(1 << 20, 'x') + "'/>",
        "<iq type='set' id='\xff\xfe'><close xmlns='http://jabber.org/protocol/ibb' "
        "sid='\xc3'/></iq>",
        "<iq type='error' id='other'/>",
        "<iq type='set' id='o1'><si xmlns='http://jabber.org/protocol/si' "
        "profile='http://jabber.org/protocol/si/profile/file-transfer'/></iq>",
        "<iq type='set' id='o2'><si xmlns='http://jabber.org/protocol/si' id='z' "
        "profile='http://jabber.org/protocol/si/profile/file-transfer'><feature "
        "xmlns='http://jabber.org/protocol/feature-neg'><x xmlns='jabber:x:data'><field><option>"
        "<value>http://jabber.org/protocol/ibb</value></option></field></x></feature></si></iq>",
        "<iq type='result' id='proxy65:discover'/>",
        "<iq type='result' id='proxy65:discover'><query "
        "xmlns='http://jabber.org/protocol/bytestreams'><x/></query></iq>",
    };
    // The live stream's id is substituted for $SID, so the stanzas name a real session instead of
    // being dropped as unknown.
    const std::string sid = b.Session()->Sid();
    const Snapshot before = Take();
    for (const std::string& text : stanzas) {
        // The trace is cut to 120 characters so that the 1 MiB id case does not flood the failure
        // output.
        SCOPED_TRACE(text.substr(0, 120));
        // Each stanza is delivered twice, once to B as if from A and once to A as if from B, so
        // both the sending and the receiving session see it.
        for (auto [from, to] : {std::pair<Side*, Side*>{&a, &b}, {&b, &a}}) {
            std::string stanza = Fill(text, sid, to->jid);
            // Stamped with the peer's address, as the server would.
            if (const auto end = stanza.find_first_of(" />");
                stanza.size() > 1 && stanza[0] == '<' && end != std::string::npos) {
                // The from attribute goes in right after the element name. In "<iq type='set'" the
                // first of " />" is at 3, which gives "<iq from='…' type='set'". The guard skips
                // "" and "<", and "<iq" has no such character, so it is delivered unstamped.
                stanza.insert(end, " from='" + from->jid + "'");
            }
            // The return value is ignored: whether the manager takes or refuses the stanza, only
            // the sessions' state is checked.
            to->manager->HandleStanza(stanza);
            wire.Pump();
        }
        // Equality is checked through operator== because the test only needs to know whether
        // anything changed.
        EXPECT_TRUE(Take() == before);
        EXPECT_EQ(a.Sessions().size(), 1u);
        EXPECT_EQ(b.Sessions().size(), 1u);
    }
    // Runs the wire to the end. Once A's sending session has finished it is no longer listed,
    // which shows the garbage did not derail the transfer.
    wire.Run();
    EXPECT_TRUE(a.Sessions().empty()) << "the transfer still completes";
}

TEST_F(FuzzTest, MutatedStanzasNeverCrash) {
    StartTransfer(2);
    // The whole transfer is run so that wire.log holds every stanza of a real exchange, which then
    // serves as the seed corpus.
    wire.Run();
    std::vector<Wire::Record> corpus = wire.log;
    // Adds an error iq that no real run produces, so error handling is mutated too.
    corpus.push_back(
        {a.jid, b.jid,
         "<iq type='error' from='" + a.jid +
             "' id='S'><error code='405' "
             "type='stop'><session-stoped "
             "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>x</session-stoped></error></iq>",
         0});
    ASSERT_GT(corpus.size(), 10u);

    // A fixed seed makes every run replay the same mutations, so a failure can be reproduced.
    std::mt19937 random(12345);
    // Returns a value in 0..n-1. It needs n > 0, which the corpus size check and the non-empty
    // text guard below ensure.
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    unsigned seed = 100;
    for (int round = 0; round < 3000; ++round) {
        // Every 300 rounds a new transfer starts, seeded 101 to 110 over the 3000 rounds. Stanzas
        // then reach sessions that are just offered as well as ones that are worn down.
        if (round % 300 == 0) {
            // Fresh sessions now and then, so that stanzas meet every state.
            StartTransfer(++seed);
        }
        // The reference stays valid because corpus is not changed inside the loop.
        const Wire::Record& original = corpus[pick(corpus.size())];
        std::string text = original.xml;
        // Aim most stanzas at live sessions.
        if (!b.Sessions().empty() && random() % 2 == 0) {
            const std::string sid = b.Sessions().back()->Sid();
            // Only the first occurrence of each key is rewritten. "id='" can also match inside
            // "sid='", which only changes which value is replaced.
            for (const std::string key : {"id='", "sid='", "id=\"", "sid=\""}) {
                const auto at = text.find(key);
                if (at != std::string::npos) {
                    // With no closing quote, end is npos and the count below runs past the end,
                    // which std::string::replace clamps to the rest of the text.
                    const auto end = text.find_first_of("'\"", at + key.size());
                    text.replace(at + key.size(), end - at - key.size(), sid);
                }
            }
        }
        // Each stanza gets between one and four mutations.
        const int mutations = 1 + static_cast<int>(pick(4));
        // Stopping once the text is empty keeps pick(text.size()) from being called with 0, since
        // one erase can remove the last characters.
        for (int m = 0; m < mutations && !text.empty(); ++m) {
            const std::size_t at = pick(text.size());
            switch (pick(5)) {
                case 0:
                    // Overwrites one character with a random byte, which can be a control or
                    // non-ASCII byte.
                    text[at] = static_cast<char>(random());
                    break;
                case 1:
                    // Erases 1 to 16 characters. Erase stops at the end of the string.
                    text.erase(at, 1 + pick(16));
                    break;
                case 2:
                    // Inserts a run of 1 to 8 copies of one random byte.
                    text.insert(at, std::string(1 + pick(8), static_cast<char>(random())));
                    break;
                case 3:
                    // Copies a piece of the stanza itself, up to 40 characters, to another place,
                    // duplicating tags and attributes.
                    text.insert(at, text.substr(pick(text.size()), 1 + pick(40)));
                    break;
                default:
                    // Case 4 changes a digit to another digit and leaves every other character
                    // alone. This shifts numbers such as seq, size or offset while the stanza
                    // still looks well formed.
                    if (std::isdigit(static_cast<unsigned char>(text[at]))) {
                        text[at] = static_cast<char>('0' + pick(10));
                    }
                    break;
            }
        }
        // The mutated stanza goes to the side the original was sent to. Records addressed to A go
        // to A, and everything else goes to B.
        Side& to = original.to == a.jid ? a : b;
        to.manager->HandleStanza(text);
        wire.Run(20);
        // After each stanza, every session on both sides must still have a status between
        // kInitialise and kCanceled and a non-negative position. ASSERT stops at the first broken
        // round.
        for (const Side* side : {&a, &b}) {
            for (TIBBSession* session : side->Sessions()) {
                ASSERT_GE(session->Status(), kInitialise);
                ASSERT_LE(session->Status(), kCanceled);
                ASSERT_GE(session->Position(), 0);
            }
        }
    }
}

}  // namespace
}  // namespace qfx::testing
