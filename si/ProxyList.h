// The proxy streamhosts the user lists for SOCKS5 transfers ("Proxy65List"),
// with the addresses their discovery answers gave. The list is rebuilt only
// when the text's MD5 changes, so saving the settings unchanged keeps the
// discovered addresses.
//
// Threads: any; a mutex guards the entries (SOCKS5 workers read them).
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/XmlElement.h"

namespace qfx {

class TProxyList {
  public:
    struct Streamhost {
        std::string jid;
        std::string host;  // empty until discovered
        std::string port;
        std::string zeroconf;  // "_jabber.bytestreams" once discovered
    };

    // Rebuilds from the list text (one JID per line) when its digest differs
    // from the last one; true when it did.
    bool Update(std::string_view listText);

    std::vector<Streamhost> Streamhosts() const;
    std::string Hash() const;
    // A listed JID equal to jid, ignoring case.
    bool IsListed(std::string_view jid) const;

    // The discovery request for one listed JID.
    static std::string DiscoveryRequest(std::string_view jid);
    // Whether the stanza is a discovery answer (a "result" with the discovery
    // id).
    static bool IsDiscoveryAnswer(XmlElement stanza);
    // For a discovery answer that comes from a listed JID and names that JID
    // (or that JID with a resource) as its first streamhost: the entry takes
    // its host and port. Returns the JID so updated, or "" when none was.
    std::string TakeAnswer(XmlElement stanza);

  private:
    mutable std::mutex mutex_;
    std::string hash_;               // guarded by mutex_
    std::vector<Streamhost> hosts_;  // guarded by mutex_
};

}  // namespace qfx
