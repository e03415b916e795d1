// Builds the stanzas of one in-band session from the fixed templates of
// SiProtocol.h: the offer and its acceptance, the in-band open, data and
// close, results, the two error forms and the extension's params, suspend
// and resume. Every stanza is addressed to the peer; requests carry the
// stream id as their id, results the id of the stanza they answer.
//
// Owns one document that it reloads for every stanza.
// Threads: one thread at a time (the owning session serialises its calls).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/XmlDocument.h"

namespace qfx {

class TIbbStanzas {
  public:
    TIbbStanzas(std::string peer, std::string sid);

    struct OfferFile {
        std::string name;  // without folder
        std::int64_t size = 0;
        bool withHash = false;
        std::string hash;
        std::string description;  // no "desc" when empty
    };
    std::string Offer(const OfferFile& file);
    // offset > 0 adds the range to resume from.
    std::string Acceptance(std::string_view offerId, std::int64_t offset);
    std::string Open(int blockSize);
    std::string Result(std::string_view id);
    std::string Data(std::uint16_t seq, std::string_view bytes);
    std::string Close();
    // The reason is the condition's text in each. 404 "cancel" with
    // item-not-found: this side cancels. 405 "stop" with session-stoped: this
    // side stops, resumable. 404 "cancel" with session-stoped: a session
    // without the extension ends unfinished.
    // id empty: the stream id (an error this side starts); otherwise the id
    // of the request it answers.
    std::string CancelError(std::string_view reason, std::string_view id = {});
    std::string StopError(std::string_view reason);
    // An answer a standard peer understands (RFC 6120): to request id, the
    // condition and the reason as its text; code only when not empty.
    struct StandardError {
        std::string_view type;  // "cancel", "modify"
        std::string_view condition;
        std::string_view code;
    };
    std::string AnswerError(std::string_view id, const StandardError& error,
                            std::string_view reason);
    std::string EndedError(std::string_view reason);

    struct Limits {
        std::uint32_t total = 0;
        std::uint32_t in = 0;
        std::uint32_t out = 0;
        double factor = 1.0;
    };
    // mask bits: 1 MS, 2 MSI, 4 MSO, 1024 SKI.
    std::string Params(int mask, const Limits& limits);
    std::string Suspend();
    std::string Resume();

    // A real number as "SKI" carries it: "." as the separator, whatever the
    // locale, and read back the same way.
    static std::string FormatFactor(double value);
    static bool ParseFactor(std::string_view text, double& value);

  private:
    // Loads the template and addresses its root; returns the root.
    XmlElement Begin(std::string_view templateText, std::string_view id);
    std::string Error(std::string_view templateText, std::string_view condition,
                      std::string_view reason, std::string_view id = {});

    std::string peer_;
    std::string sid_;
    XmlDocument doc_;
};

}  // namespace qfx
