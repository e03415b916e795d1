/*
 * Answers two kinds of iq get addressed to this account. Service-discovery info gets a client/pc
 * identity and a sorted feature list, and software version gets the stored name and version. The
 * feature list merges the host's own namespaces with the plug-in's, which are set from a
 * '|'-joined string. Answer returns the serialized reply, or nullopt for anything it does not
 * handle, leaving the error reply to its caller.
 */
#include "host/ServiceDiscovery.h"

#include <algorithm>
#include <sstream>

#include "host/StanzaPattern.h"
#include "util/Jid.h"

namespace qfx {

namespace {

// The host answers these itself (HostApp answers ping).
constexpr std::string_view kOwnFeatures[] = {
    ServiceDiscovery::kNsDiscoInfo, ServiceDiscovery::kNsVersion, ServiceDiscovery::kNsPing};

bool AddressedTo(std::string_view to, std::string_view ownJid) {
    if (to.empty() || to == ownJid) {
        return true;
    }
    // The bare part is compared without case, as servers treat it.
    return to.find('/') == std::string_view::npos && EqualsIgnoreCase(to, JidBare(ownJid));
}

std::string Serialize(const pugi::xml_document& doc) {
    std::ostringstream out;
    // format_raw writes the reply on one line without indentation.
    doc.document_element().print(out, "", pugi::format_raw);
    return out.str();
}

}  // namespace

ServiceDiscovery::ServiceDiscovery(std::string name, std::string version)
    : name_(std::move(name)), version_(std::move(version)) {}

void ServiceDiscovery::SetPluginFeatures(std::string_view joined) {
    pluginFeatures_.clear();
    std::size_t start = 0;
    // The <= lets a final piece with no trailing '|' be taken, and empty pieces are skipped, so
    // "a||b|" gives a and b.
    while (start <= joined.size()) {
        std::size_t end = joined.find('|', start);
        if (end == std::string_view::npos) {
            end = joined.size();
        }
        if (end > start) {
            pluginFeatures_.emplace_back(joined.substr(start, end - start));
        }
        start = end + 1;
    }
}

std::vector<std::string> ServiceDiscovery::Features() const {
    std::vector<std::string> features(pluginFeatures_);
    features.insert(features.end(), std::begin(kOwnFeatures), std::end(kOwnFeatures));
    // Sorting before deduplicating means a plug-in that names a host feature lists it only once.
    std::ranges::sort(features);
    // std::unique: clang 14 cannot use the subrange std::ranges::unique returns.
    features.erase(std::unique(features.begin(), features.end()), features.end());
    return features;
}

std::optional<std::string> ServiceDiscovery::Answer(const pugi::xml_node& iq,
                                                    std::string_view ownJid) const {
    if (std::string_view(iq.name()) != "iq" ||
        std::string_view(iq.attribute("type").value()) != "get" ||
        !AddressedTo(iq.attribute("to").value(), ownJid)) {
        return std::nullopt;
    }
    // Only a disco#info query without node, or a version query, goes on. With both present, info
    // wins unless it has a node, in which case the version query is answered.
    const pugi::xml_node info = ChildInNamespace(iq, "query", kNsDiscoInfo);
    const pugi::xml_node version = ChildInNamespace(iq, "query", kNsVersion);
    // A node names something we do not publish (no caps): left to the
    // caller's service-unavailable.
    if ((!info || info.attribute("node")) && !version) {
        return std::nullopt;
    }
    pugi::xml_document doc;
    pugi::xml_node reply = doc.append_child("iq");
    reply.append_attribute("type") = "result";
    // The reply goes back to the sender when there is one and always echoes the id, which is empty
    // if the request had none.
    if (const auto from = iq.attribute("from")) {
        reply.append_attribute("to") = from.value();
    }
    reply.append_attribute("id") = iq.attribute("id").value();
    pugi::xml_node query = reply.append_child("query");
    if (info && !info.attribute("node")) {
        query.append_attribute("xmlns") = std::string(kNsDiscoInfo).c_str();
        pugi::xml_node identity = query.append_child("identity");
        identity.append_attribute("category") = "client";
        identity.append_attribute("type") = "pc";
        identity.append_attribute("name") = name_.c_str();
        for (const std::string& feature : Features()) {
            query.append_child("feature").append_attribute("var") = feature.c_str();
        }
    } else {
        query.append_attribute("xmlns") = std::string(kNsVersion).c_str();
        query.append_child("name").text() = name_.c_str();
        query.append_child("version").text() = version_.c_str();
    }
    return Serialize(doc);
}

}  // namespace qfx
