/*
 * Checks that the host's service discovery answers disco#info and version requests addressed to
 * this account and stays silent for everything else. AnswerTo parses a stanza and hands its root
 * element to Answer with the own full JID; an empty optional means no reply. Replies are compared
 * as exact strings, so the order of attributes and of features is part of what is checked.
 */
#include "host/ServiceDiscovery.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qfx {
namespace {

constexpr std::string_view kOwnJid = "alice@localhost/pc";

// Fails the current test and prints the text when it is not well-formed; Answer is still called
// with the empty document.
std::optional<std::string> AnswerTo(const ServiceDiscovery& discovery, const std::string& xml) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
    return discovery.Answer(doc.document_element(), kOwnJid);
}

TEST(ServiceDiscoveryTest, InfoNamesAClientAndEveryFeatureOnce) {
    ServiceDiscovery discovery("qfxhost", "4.2.2");
    // The features are a pipe-separated list. The empty segment between the two bars adds nothing.
    // jabber:iq:version, which the host already has, appears only once in the reply.
    discovery.SetPluginFeatures(
        "http://jabber.org/protocol/si|http://jabber.org/protocol/si/profile/"
        "file-transfer||http://jabber.org/protocol/ibb|jabber:iq:version");
    const auto answer = AnswerTo(
        discovery,
        R"(<iq type="get" from="bob@localhost/x" to="alice@localhost/pc" id="d1"><query xmlns="http://jabber.org/protocol/disco#info"/></iq>)");
    ASSERT_TRUE(answer);
    // The reply goes to the sender's JID with the request id and carries no from attribute. It
    // names the client with the constructor's first argument. Features are listed in sorted order,
    // with the host's own disco#info and urn:xmpp:ping merged in.
    EXPECT_EQ(
        *answer,
        R"(<iq type="result" to="bob@localhost/x" id="d1"><query xmlns="http://jabber.org/protocol/disco#info">)"
        R"(<identity category="client" type="pc" name="qfxhost"/>)"
        R"(<feature var="http://jabber.org/protocol/disco#info"/>)"
        R"(<feature var="http://jabber.org/protocol/ibb"/>)"
        R"(<feature var="http://jabber.org/protocol/si"/>)"
        R"(<feature var="http://jabber.org/protocol/si/profile/file-transfer"/>)"
        R"(<feature var="jabber:iq:version"/><feature var="urn:xmpp:ping"/></query></iq>)");
}

TEST(ServiceDiscoveryTest, WithoutPluginOnlyTheHostsFeatures) {
    const ServiceDiscovery discovery("qfxhost", "4.2.2");
    // The host alone advertises exactly these three features, in sorted order.
    EXPECT_EQ(discovery.Features(),
              (std::vector<std::string>{"http://jabber.org/protocol/disco#info",
                                        "jabber:iq:version", "urn:xmpp:ping"}));
}

TEST(ServiceDiscoveryTest, VersionAnswersNameAndVersion) {
    const ServiceDiscovery discovery("qfxhost", "4.2.2");
    // The name and version come straight from the two constructor arguments.
    EXPECT_EQ(
        AnswerTo(
            discovery,
            R"(<iq type="get" from="bob@localhost/x" id="v1"><query xmlns="jabber:iq:version"/></iq>)"),
        R"(<iq type="result" to="bob@localhost/x" id="v1"><query xmlns="jabber:iq:version"><name>qfxhost</name><version>4.2.2</version></query></iq>)");
}

struct AddressCase {
    const char* name;
    std::string xml;
    bool answered;
};

TEST(ServiceDiscoveryTest, AnswersOnlyItsOwnRequests) {
    const ServiceDiscovery discovery("qfxhost", "4.2.2");
    const std::string info = R"(<query xmlns="http://jabber.org/protocol/disco#info"/>)";
    // A request is answered only when all of these hold: it is an iq of type get, it asks for
    // disco#info without a node, and its to attribute is absent, the own full JID, or the own bare
    // JID in any letter case.
    const AddressCase cases[] = {
        {"full JID", R"(<iq type="get" to="alice@localhost/pc" id="1">)" + info + "</iq>", true},
        {"bare JID, other case", R"(<iq type="get" to="Alice@LocalHost" id="1">)" + info + "</iq>",
         true},
        {"no to", R"(<iq type="get" id="1">)" + info + "</iq>", true},
        {"another resource",
         R"(<iq type="get" to="alice@localhost/phone" id="1">)" + info + "</iq>", false},
        {"another account", R"(<iq type="get" to="carol@localhost" id="1">)" + info + "</iq>",
         false},
        {"set", R"(<iq type="set" id="1">)" + info + "</iq>", false},
        {"result", R"(<iq type="result" id="1">)" + info + "</iq>", false},
        {"node we do not publish",
         R"(<iq type="get" id="1"><query xmlns="http://jabber.org/protocol/disco#info" node="n"/></iq>)",
         false},
        {"disco#items",
         R"(<iq type="get" id="1"><query xmlns="http://jabber.org/protocol/disco#items"/></iq>)",
         false},
        {"message", R"(<message><query xmlns="http://jabber.org/protocol/disco#info"/></message>)",
         false},
    };
    // SCOPED_TRACE adds the case name to any failure, since the cases share one assertion.
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnswerTo(discovery, c.xml).has_value(), c.answered);
    }
}

}  // namespace
}  // namespace qfx
