// The XML layer in one include: XmlDocument, XmlElement, XmlError and the
// escaping helpers, plus the two ways of getting a document from text.
//
// ParseXml is for text from outside and returns either the document or the
// reason it was refused (see XmlDocument::Load); it does not throw on bad
// input. LoadXmlTemplate is for our own fixed texts and throws XmlError.
//
// Threads: any; the documents returned belong to the caller.
#pragma once

#include <string_view>
#include <variant>

#include "util/XmlDocument.h"
#include "util/XmlElement.h"
#include "util/XmlError.h"
#include "util/XmlEscape.h"

namespace qfx {

using XmlParseResult = std::variant<XmlDocument, XmlParseError>;

XmlParseResult ParseXml(std::string_view text);
XmlDocument LoadXmlTemplate(std::string_view text);

}  // namespace qfx
