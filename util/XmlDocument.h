// An XML document: one stanza (or template) parsed into a tree of XmlElement
// nodes, or built from a template and changed through them.
//
// Load is for text from outside (the network, the host, the registry): it
// never throws on bad input but returns an XmlParseError, and it refuses what
// a stanza may not contain: a DOCTYPE (so no entity declared there is ever
// expanded; only the five predefined entities and character references are),
// a second root element, text outside the root, or a character XML 1.0 does
// not allow, raw or as a character reference (XmlCharacters.h). LoadTemplate is for our
// own fixed texts and throws XmlError, since a bad template is a fault of ours.
// A document can be reloaded any number of times (the sessions keep one per
// direction and reload it for every stanza).
//
// Ownership and lifetime: the document owns its tree. Element handles stay
// valid across a move of the document; reloading, Clear, CopyFrom and
// destruction invalidate them.
//
// Threads: one thread at a time per document (and its handles).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/XmlElement.h"
#include "util/XmlError.h"

namespace pugi {
class xml_document;
}

namespace qfx {

class XmlDocument {
  public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(XmlDocument&&) noexcept;
    XmlDocument& operator=(XmlDocument&&) noexcept;
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Replaces the content by the parse of text (UTF-8). On failure the
    // document is left empty and the error is returned.
    std::optional<XmlParseError> Load(std::string_view text);
    // Replaces the content by a template of ours; throws XmlError if it does
    // not parse.
    void LoadTemplate(std::string_view text);
    // Replaces the content by a deep copy of source (namespaces it inherited
    // are declared on the copy). source may belong to this document.
    XmlElement CopyFrom(XmlElement source);
    void Clear();

    bool Empty() const;
    XmlElement Root() const;  // the root element; null when empty
    // The root element serialised (XmlElement::Serialize); "" when empty.
    std::string Serialize() const;

  private:
    pugi::xml_document& Doc();

    std::unique_ptr<pugi::xml_document> doc_;
};

}  // namespace qfx
