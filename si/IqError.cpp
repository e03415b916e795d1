/*
 * Maps each refusal reason to a fixed error form and builds the iq error from it. FormOf holds the
 * table of code, type, condition, optional si condition and optional text. IqErrorReply addresses
 * the reply back to the request's sender with the request's id. It then writes these pieces into a
 * fresh document and serializes it.
 */
#include "si/IqError.h"

#include "si/SiProtocol.h"
#include "util/XmlDocument.h"

namespace qfx {

namespace {

struct Form {
    std::string_view code;
    std::string_view type;
    std::string_view condition;
    std::string_view siCondition;  // none when empty
    std::string_view text;         // none when empty
};

Form FormOf(IqRefusal refusal) {
    switch (refusal) {
        case IqRefusal::BadRequest:
            return {"400", si::kErrorTypeModify, si::kCondBadRequest, {}, {}};
        case IqRefusal::BadProfile:
            return {"400", si::kErrorTypeModify, si::kCondBadRequest, si::kSiBadProfile, {}};
        case IqRefusal::NoValidStreams:
            return {"400", si::kErrorTypeCancel, si::kCondBadRequest, si::kSiNoValidStreams, {}};
        case IqRefusal::Declined:
            return {"403", si::kErrorTypeCancel, si::kCondForbidden, {}, si::kTextOfferDeclined};
        case IqRefusal::Busy:
            return {"500", si::kErrorTypeWait, si::kCondResourceConstraint, {}, {}};
        case IqRefusal::NoSuchStream:
            return {"404", si::kErrorTypeCancel, si::kCondItemNotFound, {}, {}};
    }
    // Reached only for a value outside the listed enumerators: it falls back to a plain 400 modify
    // bad-request.
    return {"400", si::kErrorTypeModify, si::kCondBadRequest, {}, {}};
}

}  // namespace

std::string IqErrorReply(XmlElement request, IqRefusal refusal) {
    const Form form = FormOf(refusal);
    XmlDocument doc;
    doc.LoadTemplate("<iq type=\"error\"/>");
    XmlElement root = doc.Root();
    // The request's from becomes the reply's to, and its id is echoed, so the peer can match the
    // error to its request.
    root.SetAttribute(si::kAttrTo, request.Attribute(si::kAttrFrom));
    root.SetAttribute(si::kAttrId, request.Attribute(si::kAttrId));
    XmlElement error = root.AddChild(si::kError);
    // Here the code and type are always written, unlike the session's AnswerError, which omits an
    // empty code.
    error.SetAttribute(si::kAttrCode, form.code);
    error.SetAttribute(si::kAttrType, form.type);
    error.AddChild(form.condition, si::kNsStanzas);
    // The si-namespace condition follows the standard one only for the two offer refusals that
    // name a stream problem.
    if (!form.siCondition.empty()) {
        error.AddChild(form.siCondition, si::kNsSi);
    }
    if (!form.text.empty()) {
        error.AddChild(si::kText, si::kNsStanzas).SetText(form.text);
    }
    return doc.Serialize();
}

}  // namespace qfx
