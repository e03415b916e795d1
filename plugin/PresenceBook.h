// What the account has learnt from the presence it received: which JIDs are
// contacts (a JID that ever sent us available presence: the server sends
// that only to those who share presence with us, so a stranger who offers a
// file has never done so) and which resources are online now. The plug-in
// object feeds it every presence from the moment it is loaded, so that it
// also knows the contacts that came online before the managers started.
//
// Threads: user-interface thread only.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace qfx {

class TPresenceBook {
  public:
    // What one presence changed, as far as availability goes.
    enum class Change {
        None,         // no availability news (a probe, an error, an update)
        CameOnline,   // the resource was not online before
        WentOffline,  // the resource (or, from a bare JID, every one) left
    };

    // Takes a presence's "from" and "type".
    Change Apply(std::string_view from, std::string_view type);
    // The bare JID of jid has sent us available presence at some time.
    bool IsContact(std::string_view jid) const;
    // A full JID: that resource is online; a bare JID: any resource is.
    bool IsOnline(std::string_view jid) const;

  private:
    std::set<std::string> contacts_;                       // bare, lower-cased
    std::map<std::string, std::set<std::string>> online_;  // bare, lower-cased -> resources
};

}  // namespace qfx
