// The host's answers to service discovery (XEP-0030 disco#info) and software
// version (XEP-0092) requests, as a desktop client gives them: identity
// client/pc, the host's own features and those the loaded plug-in lists
// (IQfxFeatures). The host sends no entity capabilities, so nothing else
// has to agree with this list.
//
// Pure logic on a parsed stanza; one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace qfx {

class ServiceDiscovery {
  public:
    static constexpr std::string_view kNsDiscoInfo = "http://jabber.org/protocol/disco#info";
    static constexpr std::string_view kNsVersion = "jabber:iq:version";
    static constexpr std::string_view kNsPing = "urn:xmpp:ping";

    // name: the identity's and version answer's name.
    ServiceDiscovery(std::string name, std::string version);

    // The plug-in's features, joined by "|" (IQfxFeatures); empty for none.
    void SetPluginFeatures(std::string_view joined);
    // Every feature answered, each once, in sorted order.
    std::vector<std::string> Features() const;

    // The reply to iq, when it is a "get" of disco#info (without a node) or
    // of the version addressed to ownJid, its bare form, or nobody; none for
    // every other stanza.
    std::optional<std::string> Answer(const pugi::xml_node& iq, std::string_view ownJid) const;

  private:
    std::string name_;
    std::string version_;
    std::vector<std::string> pluginFeatures_;
};

}  // namespace qfx
