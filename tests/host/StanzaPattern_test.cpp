/*
 * Fixes the syntax and matching rules of StanzaPattern, the path expressions that select incoming
 * stanzas. A pattern is a list of /name[...] steps. The first step names the root element, and
 * each later step names a direct child of the element the previous step matched; any such child
 * may match. Bracket groups hold conditions that must all hold, and empty brackets add none. The
 * parameterised cases run MatchesText on raw stanza text. A separate test lists pattern texts the
 * constructor must reject with std::invalid_argument.
 */
#include "host/StanzaPattern.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qfx {
namespace {

// These are the same pattern texts the test plug-in registers with the host.
constexpr const char* kEngine = R"(/iq[]/x[@xmlns="kvn:bs"])";
constexpr const char* kTransfer = R"(/iq[]/x[@xmlns="kvn:bs:ft"])";
constexpr const char* kIbbData = R"(/message[]/data[@xmlns="http://jabber.org/protocol/ibb"])";
constexpr const char* kAnyIq = "/iq[]";
constexpr const char* kRoom = R"(/presence[]/x[@xmlns="http://jabber.org/protocol/muc"])";
constexpr const char* kRoomUser = R"(/presence[]/x[@xmlns="http://jabber.org/protocol/muc#user"])";

struct MatchCase {
    const char* pattern;
    const char* stanza;
    bool matches;
};

// Each MatchCase given to INSTANTIATE_TEST_SUITE_P below runs as its own test instance.
class StanzaPatternMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(StanzaPatternMatch, DecidesLikeThePluginExpects) {
    const MatchCase& c = GetParam();
    // MatchesText parses the stanza itself, so text that is not well-formed gives false rather
    // than an error.
    EXPECT_EQ(StanzaPattern(c.pattern).MatchesText(c.stanza), c.matches)
        << c.pattern << " on " << c.stanza;
}

// The cases pin down several rules. @xmlns compares the element's resolved namespace in full, so
// kvn:bs:ft does not satisfy kvn:bs, and a prefix or inherited default counts. [@attr] needs only
// the attribute, even with an empty value. * matches any element name. Values may use either
// quote. Several bracket groups on one step must all hold.
INSTANTIATE_TEST_SUITE_P(
    PluginPatterns, StanzaPatternMatch,
    testing::Values(
        MatchCase{kEngine, R"(<iq type="set" id="1"><x xmlns="kvn:bs"/></iq>)", true},
        MatchCase{kEngine, R"(<iq type="set"><x xmlns="kvn:bs:ft"/></iq>)", false},
        // The child must be a direct child of the iq.
        MatchCase{kEngine, R"(<iq><query><x xmlns="kvn:bs"/></query></iq>)", false},
        MatchCase{kEngine, R"(<message><x xmlns="kvn:bs"/></message>)", false},
        // Any child may match, not only the first.
        MatchCase{kEngine, R"(<iq><y/><x xmlns="other"/><x xmlns="kvn:bs"/></iq>)", true},
        MatchCase{kTransfer, R"(<iq><x xmlns="kvn:bs:ft" a="1"/></iq>)", true},
        MatchCase{kTransfer, R"(<iq><x xmlns="kvn:bs"/></iq>)", false},
        MatchCase{
            kIbbData,
            R"(<message from="a@b/c"><data xmlns="http://jabber.org/protocol/ibb" seq="0">AAAA</data></message>)",
            true},
        MatchCase{kIbbData, R"(<message><data xmlns="urn:other"/></message>)", false},
        MatchCase{kIbbData, R"(<message><body>hi</body></message>)", false},
        MatchCase{kAnyIq, R"(<iq type="result" id="x"/>)", true},
        MatchCase{kAnyIq, R"(<message/>)", false},
        MatchCase{kRoom, R"(<presence><x xmlns="http://jabber.org/protocol/muc"/></presence>)",
                  true},
        MatchCase{kRoom, R"(<presence><x xmlns="http://jabber.org/protocol/muc#user"/></presence>)",
                  false},
        MatchCase{
            kRoomUser,
            R"(<presence><x xmlns="http://jabber.org/protocol/muc#user"><item/></x></presence>)",
            true},
        MatchCase{kRoomUser, R"(<presence type="unavailable"/>)", false},
        // A namespace declared with a prefix or inherited from the parent.
        MatchCase{kEngine, R"(<iq xmlns:k="kvn:bs"><k:x/></iq>)", true},
        MatchCase{"/iq[]/query[]/item[@xmlns=\"jabber:iq:roster\"]",
                  R"(<iq><query xmlns="jabber:iq:roster"><item jid="a@b"/></query></iq>)", true},
        // A stanza with no namespace is in jabber:client (what the stream gives it).
        MatchCase{R"(/message[@xmlns="jabber:client"])", "<message/>", true},
        MatchCase{R"(/message[@type="chat"]/body[])", R"(<message type="chat"><body/></message>)",
                  true},
        MatchCase{R"(/message[@type="chat"]/body[])", R"(<message type="normal"><body/></message>)",
                  false},
        MatchCase{"/message[@type]", "<message/>", false},
        MatchCase{"/message[@type]", R"(<message type=""/>)", true},
        MatchCase{"/*[]/x[@xmlns='kvn:bs']", R"(<presence><x xmlns="kvn:bs"/></presence>)", true},
        MatchCase{"/iq[@type=\"get\"][@id=\"7\"]", R"(<iq type="get" id="7"/>)", true},
        MatchCase{"/iq[@type=\"get\"][@id=\"7\"]", R"(<iq type="get" id="8"/>)", false},
        // Not well-formed text never matches.
        MatchCase{kAnyIq, "<iq", false}));

TEST(StanzaPatternParse, RejectsMalformedPatterns) {
    // Rejected forms: the empty string, no leading slash, a lone slash, an unclosed bracket, a
    // condition without a name or without @, an unquoted or unterminated value, text after a
    // bracket, and an empty step.
    for (const char* bad : {"", "iq[]", "/", "/iq[", "/iq[@]", "/iq[type]", "/iq[@a=b]",
                            "/iq[@a=\"b]", "/iq[]x", "/iq//x"}) {
        // The throw must come from the constructor, before any matching is tried.
        EXPECT_THROW(StanzaPattern{bad}, std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace qfx
