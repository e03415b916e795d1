#include "util/XmlDocument.h"

#include <pugixml.hpp>

#include <algorithm>
#include <utility>

#include "util/XmlCharacters.h"

namespace qfx {
namespace {

// Whitespace-only text is kept when it is an element's whole content (a
// description of " " is content) and dropped between elements (layout).
// parse_fragment keeps text and a DOCTYPE at the top level visible, so that
// they can be refused rather than silently skipped; parse_doctype only
// records a DOCTYPE, pugixml never expands what it declares.
constexpr unsigned kParseOptions =
    pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_eol |
    pugi::parse_ws_pcdata_single | pugi::parse_doctype | pugi::parse_fragment;

bool IsXmlWhitespace(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::size_t OffsetOf(pugi::xml_node node) {
    const std::ptrdiff_t offset = node.offset_debug();
    return offset < 0 ? 0 : static_cast<std::size_t>(offset);
}

// What a stanza may have at the top level: one element, layout whitespace.
std::optional<XmlParseError> CheckTopLevel(const pugi::xml_document& doc, std::size_t textSize) {
    bool haveRoot = false;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        switch (n.type()) {
            case pugi::node_element:
                if (haveRoot) {
                    return XmlParseError{"More than one root element", OffsetOf(n)};
                }
                haveRoot = true;
                break;
            case pugi::node_doctype:
                return XmlParseError{"DOCTYPE is not allowed", OffsetOf(n)};
            case pugi::node_pcdata:
            case pugi::node_cdata:
                if (!IsXmlWhitespace(n.value())) {
                    return XmlParseError{"Text outside the root element", OffsetOf(n)};
                }
                break;
            default:
                break;
        }
    }
    if (!haveRoot) {
        return XmlParseError{"No root element", textSize};
    }
    return std::nullopt;
}

}  // namespace

XmlDocument::XmlDocument() : doc_(std::make_unique<pugi::xml_document>()) {}
XmlDocument::~XmlDocument() = default;
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;

pugi::xml_document& XmlDocument::Doc() {
    if (!doc_) {
        doc_ = std::make_unique<pugi::xml_document>();  // moved from
    }
    return *doc_;
}

std::optional<XmlParseError> XmlDocument::Load(std::string_view text) {
    pugi::xml_document& doc = Doc();
    // pugixml decodes any character reference and passes any raw byte.
    std::optional<XmlParseError> error = FindForbiddenXmlCharacter(text);
    if (error) {
        doc.reset();
        return error;
    }
    const pugi::xml_parse_result result =
        doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
    if (!result) {
        error = XmlParseError{result.description(), static_cast<std::size_t>(result.offset)};
    } else {
        error = CheckTopLevel(doc, text.size());
    }
    if (error) {
        doc.reset();
        // pugixml may place an error at the end of a buffer longer than the text.
        error->offset = std::min(error->offset, text.size());
    }
    return error;
}

void XmlDocument::LoadTemplate(std::string_view text) {
    if (const auto error = Load(text)) {
        throw XmlError("Bad XML template at offset " + std::to_string(error->offset) + ": " +
                       error->message + ": " + std::string{text});
    }
}

XmlElement XmlDocument::CopyFrom(XmlElement source) {
    if (!source) {
        throw XmlError("XML element handle is null");
    }
    // Copy first: source may live in this document.
    auto fresh = std::make_unique<pugi::xml_document>();
    XmlElement top(fresh->internal_object());
    const XmlElement copy = top.AppendCopy(source);
    doc_ = std::move(fresh);
    return copy;
}

void XmlDocument::Clear() {
    Doc().reset();
}

bool XmlDocument::Empty() const {
    return !Root();
}

XmlElement XmlDocument::Root() const {
    if (!doc_) {
        return {};
    }
    const pugi::xml_node root = doc_->document_element();
    return root ? XmlElement(root.internal_object()) : XmlElement();
}

std::string XmlDocument::Serialize() const {
    const XmlElement root = Root();
    return root ? root.Serialize() : std::string{};
}

}  // namespace qfx
