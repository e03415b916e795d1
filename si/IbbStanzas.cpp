/*
 * Turns one session's events into the text of its stanzas. Each public builder calls Begin, which
 * reloads the single owned document from a fixed template and puts the peer and an id on its root.
 * The builder then fills in the template's children and serializes, so the output never carries
 * anything left from the previous stanza. Requests this side starts take the stream id as their
 * id; results and error answers take the id passed in. The two factor helpers convert a real
 * number to and from text without regard to the locale.
 */
#include "si/IbbStanzas.h"

#include <charconv>
#include <cmath>

#include "si/SiProtocol.h"
#include "util/Base64.h"
#include "util/Text.h"

namespace qfx {

TIbbStanzas::TIbbStanzas(std::string peer, std::string sid)
    : peer_(std::move(peer)), sid_(std::move(sid)) {}

// Reloads doc_, so every builder finishes with Serialize before the next call reaches Begin again.
XmlElement TIbbStanzas::Begin(std::string_view templateText, std::string_view id) {
    doc_.LoadTemplate(templateText);
    XmlElement root = doc_.Root();
    root.SetAttribute(si::kAttrTo, peer_);
    root.SetAttribute(si::kAttrId, id);
    return root;
}

std::string TIbbStanzas::Offer(const OfferFile& file) {
    // The iq id and the si element's id are both the stream id.
    XmlElement root = Begin(si::kOfferTemplate, sid_);
    XmlElement siElement = root.Child(si::kSi, si::kNsSi);
    siElement.SetAttribute(si::kAttrId, sid_);
    XmlElement fileElement = siElement.Child(si::kFile, si::kNsFileTransfer);
    fileElement.SetAttribute(si::kAttrName, file.name);
    // Written as a decimal integer; an empty file gives "0".
    fileElement.SetAttribute(si::kAttrSize, std::to_string(file.size));
    // The flag alone decides: with withHash set and an empty hash, the attribute is still written,
    // with an empty value.
    if (file.withHash) {
        fileElement.SetAttribute(si::kAttrHash, file.hash);
    }
    if (!file.description.empty()) {
        fileElement.AddChild(si::kDesc, si::kNsFileTransfer).SetText(file.description);
    }
    return doc_.Serialize();
}

std::string TIbbStanzas::Acceptance(std::string_view offerId, std::int64_t offset) {
    // The iq id answers the offer's id, while the si element carries this session's sid_. An
    // offset of 0 or less adds no file element, and the transfer starts from the beginning.
    // Example: offset 4096 gives a file element holding a range whose offset is "4096".
    XmlElement root = Begin(si::kAcceptTemplate, offerId);
    XmlElement siElement = root.Child(si::kSi, si::kNsSi);
    siElement.SetAttribute(si::kAttrId, sid_);
    if (offset > 0) {
        siElement.AddChild(si::kFile, si::kNsFileTransfer)
            .AddChild(si::kRange, si::kNsFileTransfer)
            .SetAttribute(si::kAttrOffset, std::to_string(offset));
    }
    return doc_.Serialize();
}

// The block size is written exactly as given, with no check of its range.
std::string TIbbStanzas::Open(int blockSize) {
    XmlElement root = Begin(si::kOpenTemplate, sid_);
    XmlElement open = root.Child(si::kOpen, si::kNsIbb);
    open.SetAttribute(si::kAttrSid, sid_);
    open.SetAttribute(si::kAttrBlockSize, std::to_string(blockSize));
    open.SetAttribute(si::kAttrStanza, si::kMessage);
    return doc_.Serialize();
}

// A bare result: only the peer and the answered id, no payload.
std::string TIbbStanzas::Result(std::string_view id) {
    Begin(si::kResultTemplate, id);
    return doc_.Serialize();
}

// seq is 16-bit, so it always prints as 0 to 65535. The bytes go in as Base64 text, so every 3
// bytes of the block take 4 characters in the stanza.
std::string TIbbStanzas::Data(std::uint16_t seq, std::string_view bytes) {
    XmlElement root = Begin(si::kDataTemplate, sid_);
    XmlElement data = root.Child(si::kData, si::kNsIbb);
    data.SetAttribute(si::kAttrSid, sid_);
    data.SetAttribute(si::kAttrSeq, std::to_string(seq));
    data.SetText(Base64Encode(bytes));
    return doc_.Serialize();
}

std::string TIbbStanzas::Close() {
    XmlElement root = Begin(si::kCloseTemplate, sid_);
    root.Child(si::kClose, si::kNsIbb).SetAttribute(si::kAttrSid, sid_);
    return doc_.Serialize();
}

std::string TIbbStanzas::Error(std::string_view templateText, std::string_view condition,
                               std::string_view reason, std::string_view id) {
    // An empty id falls back to the stream id, which makes the error one that this side starts.
    XmlElement root = Begin(templateText, id.empty() ? std::string_view(sid_) : id);
    // The reason becomes the text of the condition element itself, unlike AnswerError, which puts
    // it in a separate text element.
    root.FirstChild(si::kError).AddChild(condition, si::kNsStanzas).SetText(reason);
    return doc_.Serialize();
}

std::string TIbbStanzas::CancelError(std::string_view reason, std::string_view id) {
    return Error(si::kCancelErrorTemplate, si::kCondItemNotFound, reason, id);
}

std::string TIbbStanzas::AnswerError(std::string_view id, const StandardError& error,
                                     std::string_view reason) {
    XmlElement root = Begin(si::kStandardErrorTemplate, id);
    XmlElement element = root.FirstChild(si::kError);
    // The code is left out when empty; the type is always written.
    if (!error.code.empty()) {
        element.SetAttribute(si::kAttrCode, error.code);
    }
    element.SetAttribute(si::kAttrType, error.type);
    element.AddChild(error.condition, si::kNsStanzas);
    if (!reason.empty()) {
        element.AddChild(si::kText, si::kNsStanzas).SetText(reason);
    }
    return doc_.Serialize();
}

std::string TIbbStanzas::StopError(std::string_view reason) {
    return Error(si::kStopErrorTemplate, si::kCondSessionStoped, reason);
}

std::string TIbbStanzas::EndedError(std::string_view reason) {
    return Error(si::kCancelErrorTemplate, si::kCondSessionStoped, reason);
}

std::string TIbbStanzas::Params(int mask, const Limits& limits) {
    XmlElement root = Begin(si::kParamsTemplate, sid_);
    XmlElement params = root.Child(si::kParams, si::kNsParams);
    params.SetAttribute(si::kAttrSid, sid_);
    // Each mask bit adds one attribute and unset bits add nothing. Example: a mask of kParamIn |
    // kParamOut writes only the in and out limits.
    if ((mask & si::kParamTotal) != 0) {
        params.SetAttribute(si::kAttrMaxSpeed, std::to_string(limits.total));
    }
    if ((mask & si::kParamIn) != 0) {
        params.SetAttribute(si::kAttrMaxSpeedIn, std::to_string(limits.in));
    }
    if ((mask & si::kParamOut) != 0) {
        params.SetAttribute(si::kAttrMaxSpeedOut, std::to_string(limits.out));
    }
    if ((mask & si::kParamFactor) != 0) {
        params.SetAttribute(si::kAttrFactorIn, FormatFactor(limits.factor));
    }
    return doc_.Serialize();
}

std::string TIbbStanzas::Suspend() {
    XmlElement root = Begin(si::kSuspendTemplate, sid_);
    root.Child(si::kSuspend, si::kNsIbb).SetAttribute(si::kAttrSid, sid_);
    return doc_.Serialize();
}

std::string TIbbStanzas::Resume() {
    XmlElement root = Begin(si::kResumeTemplate, sid_);
    root.Child(si::kResume, si::kNsBytestreams).SetAttribute(si::kAttrSid, sid_);
    return doc_.Serialize();
}

// to_chars without a format gives the shortest text that reads back to the same double, with "."
// as the separator. Examples: 0.5 gives "0.5" and 2.0 gives "2". On failure the result is "1".
std::string TIbbStanzas::FormatFactor(double value) {
    char buffer[64];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) {
        return "1";
    }
    return std::string(buffer, ptr);
}

bool TIbbStanzas::ParseFactor(std::string_view text, double& value) {
    // A factor multiplies a limit: only a finite, non-negative number makes
    // sense.
    const std::optional<double> parsed = ParseNumber<double>(text);
    // Rejects text that does not parse, NaN, infinities and negatives; value is left unchanged
    // whenever the result is false.
    if (!parsed || !std::isfinite(*parsed) || *parsed < 0) {
        return false;
    }
    value = *parsed;
    return true;
}

}  // namespace qfx
