// Wire names of stream initiation, in-band bytestreams and our extension of
// them: namespaces, element and attribute names, values and the fixed stanza
// templates the sessions fill in. Peers of this system expect exactly these
// (the resume element lives in the bytestreams namespace, suspend in the
// in-band one), so none of them ever changes.
#pragma once

#include <cstdint>
#include <string_view>

#include "plugin/Protocol.h"

namespace qfx::si {

// Namespaces.
inline constexpr std::string_view kNsSi = "http://jabber.org/protocol/si";
inline constexpr std::string_view kNsFileTransfer =
    "http://jabber.org/protocol/si/profile/file-transfer";
inline constexpr std::string_view kNsFeatureNeg = "http://jabber.org/protocol/feature-neg";
inline constexpr std::string_view kNsXData = "jabber:x:data";
inline constexpr std::string_view kNsIbb = protocol::kNsIbb;
inline constexpr std::string_view kNsBytestreams = protocol::kNsBytestreams;
inline constexpr std::string_view kNsParams = "kvn:qfx:iq:ibb:params";
inline constexpr std::string_view kNsStanzas = "urn:ietf:params:xml:ns:xmpp-stanzas";

// Stanza attributes and values.
inline constexpr std::string_view kAttrTo = "to";
inline constexpr std::string_view kAttrFrom = "from";
inline constexpr std::string_view kAttrId = "id";
inline constexpr std::string_view kAttrType = "type";
inline constexpr std::string_view kTypeSet = "set";
inline constexpr std::string_view kTypeGet = "get";
inline constexpr std::string_view kTypeResult = "result";
inline constexpr std::string_view kTypeError = "error";
inline constexpr std::string_view kMessage = "message";

// Stream initiation offer and answer.
inline constexpr std::string_view kSi = "si";
inline constexpr std::string_view kAttrProfile = "profile";
inline constexpr std::string_view kAttrQfxExpansion = "qfxExpansion";
inline constexpr int kExpansionVersion = 2;
inline constexpr std::string_view kFile = "file";
inline constexpr std::string_view kAttrName = "name";
inline constexpr std::string_view kAttrSize = "size";
inline constexpr std::string_view kAttrHash = "hash";
inline constexpr std::string_view kDesc = "desc";
inline constexpr std::string_view kRange = "range";
inline constexpr std::string_view kAttrOffset = "offset";
inline constexpr std::string_view kFeature = "feature";
inline constexpr std::string_view kX = "x";
inline constexpr std::string_view kField = "field";
inline constexpr std::string_view kOption = "option";
inline constexpr std::string_view kValue = "value";

// In-band bytestreams.
inline constexpr std::string_view kOpen = "open";
inline constexpr std::string_view kData = "data";
inline constexpr std::string_view kClose = "close";
inline constexpr std::string_view kAttrSid = "sid";
inline constexpr std::string_view kAttrSeq = "seq";
inline constexpr std::string_view kAttrBlockSize = "block-size";
// Our data travels in messages; said in the open so that a standard peer,
// whose default is iq, knows.
inline constexpr std::string_view kAttrStanza = "stanza";

// The extension: params, suspend and resume.
inline constexpr std::string_view kParams = "params";
inline constexpr std::string_view kSuspend = "suspend";
inline constexpr std::string_view kResume = "resume";
inline constexpr std::string_view kAttrMaxSpeed = "MS";
inline constexpr std::string_view kAttrMaxSpeedIn = "MSI";
inline constexpr std::string_view kAttrMaxSpeedOut = "MSO";
inline constexpr std::string_view kAttrFactorIn = "SKI";

// Params mask bits (also the speed-limit kinds of the sessions).
inline constexpr int kParamTotal = 1;
inline constexpr int kParamIn = 2;
inline constexpr int kParamOut = 4;
inline constexpr int kParamFactor = 1024;

// Errors.
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kAttrCode = "code";
inline constexpr std::string_view kErrorTypeCancel = "cancel";
inline constexpr std::string_view kErrorTypeStop = "stop";
inline constexpr std::string_view kCondItemNotFound = "item-not-found";
inline constexpr std::string_view kErrorTypeModify = "modify";
inline constexpr std::string_view kText = "text";
// Standard conditions (RFC 6120) for a peer that knows no extension.
inline constexpr std::string_view kCondForbidden = "forbidden";
inline constexpr std::string_view kCondUnexpectedRequest = "unexpected-request";
inline constexpr std::string_view kCondBadRequest = "bad-request";
inline constexpr std::string_view kCondNotAcceptable = "not-acceptable";
inline constexpr std::string_view kCondResourceConstraint = "resource-constraint";
inline constexpr std::string_view kCondInternalServerError = "internal-server-error";
// The code XEP-0095 gives a declined offer.
inline constexpr std::string_view kCodeForbidden = "403";
inline constexpr std::string_view kCondSessionStoped = "session-stoped";
inline constexpr std::string_view kErrorTypeWait = "wait";
// Stream initiation's own conditions, beside a stanza error's condition.
inline constexpr std::string_view kSiBadProfile = "bad-profile";
inline constexpr std::string_view kSiNoValidStreams = "no-valid-streams";
inline constexpr std::string_view kTextOfferDeclined = "Offer Declined";
// What a server answers in place of a peer that is gone.
inline constexpr std::string_view kCondServiceUnavailable = "service-unavailable";
inline constexpr std::string_view kCondRecipientUnavailable = "recipient-unavailable";
inline constexpr std::string_view kCondRemoteServerNotFound = "remote-server-not-found";

// Proxy streamhost discovery.
inline constexpr std::string_view kDiscoverId = "proxy65:discover";
inline constexpr std::string_view kQuery = "query";
inline constexpr std::string_view kStreamhost = "streamhost";
inline constexpr std::string_view kAttrJid = "jid";
inline constexpr std::string_view kAttrHost = "host";
inline constexpr std::string_view kAttrPort = "port";
inline constexpr std::string_view kAttrZeroconf = "zeroconf";
inline constexpr std::string_view kZeroconfValue = "_jabber.bytestreams";

// The partial file of a transfer being received: the final name, ".", the
// session id as 8 hexadecimal digits, then this.
inline constexpr std::string_view kPartialSuffix = ".!ft";

// The largest in-band block-size we accept in an open (XEP-0047 allows up to
// 65535).
inline constexpr std::int64_t kMaxBlockSize = 65535;

// Templates.
inline constexpr std::string_view kOfferTemplate =
    "<iq type=\"set\">"
    "<si xmlns=\"http://jabber.org/protocol/si\" "
    "qfxExpansion=\"2\" "
    "mime-type=\"text/plain\" "
    "profile=\"http://jabber.org/protocol/si/profile/file-transfer\">"
    "<file xmlns=\"http://jabber.org/protocol/si/profile/file-transfer\"/>"
    "<feature xmlns=\"http://jabber.org/protocol/feature-neg\">"
    "<x xmlns=\"jabber:x:data\" type=\"form\">"
    "<field var=\"stream-method\" type=\"list-single\">"
    "<option><value>http://jabber.org/protocol/ibb</value></option>"
    "</field>"
    "</x>"
    "</feature>"
    "</si>"
    "</iq>";
inline constexpr std::string_view kAcceptTemplate =
    "<iq type=\"result\">"
    "<si xmlns=\"http://jabber.org/protocol/si\" qfxExpansion=\"2\">"
    "<feature xmlns=\"http://jabber.org/protocol/feature-neg\">"
    "<x xmlns=\"jabber:x:data\" type=\"submit\">"
    "<field var=\"stream-method\">"
    "<value>http://jabber.org/protocol/ibb</value>"
    "</field>"
    "</x>"
    "</feature>"
    "</si>"
    "</iq>";
inline constexpr std::string_view kOpenTemplate =
    "<iq type=\"set\"><open xmlns=\"http://jabber.org/protocol/ibb\"/></iq>";
inline constexpr std::string_view kResultTemplate = "<iq type=\"result\"/>";
inline constexpr std::string_view kDataTemplate =
    "<message><data xmlns=\"http://jabber.org/protocol/ibb\"/></message>";
inline constexpr std::string_view kCloseTemplate =
    "<iq type=\"set\"><close xmlns=\"http://jabber.org/protocol/ibb\"/></iq>";
inline constexpr std::string_view kCancelErrorTemplate =
    "<iq type=\"error\"><error code=\"404\" type=\"cancel\"/></iq>";
inline constexpr std::string_view kStandardErrorTemplate = "<iq type=\"error\"><error/></iq>";
inline constexpr std::string_view kStopErrorTemplate =
    "<iq type=\"error\"><error code=\"405\" type=\"stop\"/></iq>";
inline constexpr std::string_view kParamsTemplate =
    "<iq type=\"set\"><params xmlns=\"kvn:qfx:iq:ibb:params\"/></iq>";
inline constexpr std::string_view kSuspendTemplate =
    "<iq type=\"set\"><suspend xmlns=\"http://jabber.org/protocol/ibb\"/></iq>";
inline constexpr std::string_view kResumeTemplate =
    "<iq type=\"set\"><resume xmlns=\"http://jabber.org/protocol/bytestreams\"/></iq>";
inline constexpr std::string_view kDiscoverTemplate =
    "<iq type=\"get\" id=\"proxy65:discover\">"
    "<query xmlns=\"http://jabber.org/protocol/bytestreams\"/></iq>";

}  // namespace qfx::si
