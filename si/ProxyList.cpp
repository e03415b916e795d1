/*
 * Keeps the listed proxy streamhosts and fills in their addresses from discovery answers, with one
 * mutex guarding the entries and the digest. Update replaces the entries only when the MD5 of the
 * list text changes. DiscoveryRequest builds the query for one JID, and TakeAnswer matches a
 * result back to an entry by its sender.
 */
#include "si/ProxyList.h"

#include "plugin/SettingsNames.h"
#include "si/SiProtocol.h"
#include "util/Hash.h"
#include "util/Jid.h"
#include "util/Xml.h"

namespace qfx {

bool TProxyList::Update(std::string_view listText) {
    // The digest is computed before locking. A changed list clears every discovered address, even
    // for JIDs that stay listed.
    const std::string digest = Md5Hex(listText);
    std::lock_guard lock(mutex_);
    if (digest == hash_) {
        return false;
    }
    hosts_.clear();
    for (std::string& jid : settings::SplitProxyList(listText)) {
        hosts_.push_back(Streamhost{std::move(jid), {}, {}, {}});
    }
    hash_ = digest;
    return true;
}

std::vector<TProxyList::Streamhost> TProxyList::Streamhosts() const {
    std::lock_guard lock(mutex_);
    // Returned by value, so a worker keeps its own entries after the lock is released.
    return hosts_;
}

std::string TProxyList::Hash() const {
    std::lock_guard lock(mutex_);
    return hash_;
}

bool TProxyList::IsListed(std::string_view jid) const {
    std::lock_guard lock(mutex_);
    for (const Streamhost& host : hosts_) {
        if (EqualsIgnoreCase(host.jid, jid)) {
            return true;
        }
    }
    return false;
}

std::string TProxyList::DiscoveryRequest(std::string_view jid) {
    XmlDocument doc = LoadXmlTemplate(si::kDiscoverTemplate);
    doc.Root().SetAttribute(si::kAttrTo, jid);
    return doc.Serialize();
}

bool TProxyList::IsDiscoveryAnswer(XmlElement stanza) {
    return stanza.Attribute(si::kAttrId) == si::kDiscoverId &&
           stanza.Attribute(si::kAttrType) == si::kTypeResult;
}

std::string TProxyList::TakeAnswer(XmlElement stanza) {
    if (!IsDiscoveryAnswer(stanza)) {
        return {};
    }
    const XmlElement query = stanza.Child(si::kQuery, si::kNsBytestreams);
    const XmlElement first = query.FirstChildElement();
    if (!first || first.LocalName() != si::kStreamhost) {
        return {};
    }
    const std::string from = stanza.Attribute(si::kAttrFrom);
    const std::string jid = first.Attribute(si::kAttrJid);
    std::lock_guard lock(mutex_);
    for (Streamhost& host : hosts_) {
        // Only the proxy itself may tell its address; its streamhost JID may
        // carry a resource.
        if (!EqualsIgnoreCase(host.jid, from)) {
            continue;
        }
        // The answer's streamhost JID must equal the listed JID, either as it stands or after
        // JidBare. The first entry that passes both tests is updated, and its JID is returned.
        if (EqualsIgnoreCase(host.jid, jid) || EqualsIgnoreCase(host.jid, JidBare(jid))) {
            host.host = first.Attribute(si::kAttrHost);
            host.port = first.Attribute(si::kAttrPort);
            host.zeroconf = std::string(si::kZeroconfValue);
            return host.jid;
        }
    }
    return {};
}

}  // namespace qfx
