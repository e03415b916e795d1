/*
 * Wraps pugixml nodes as element handles for navigation, namespace resolution, editing and
 * serialisation. Namespaces are never cached: each query climbs parent links and reads xmlns
 * attributes as they stand. AppendCopy and SerializeTo share InheritedDeclarations. It finds the
 * prefixes a subtree uses and adds the declarations its new context (another parent, or none when
 * serialising) would not supply. Output is written by an iterative walk that escapes through
 * XmlEscape rather than by pugixml's writer. The mutating methods and SerializeTo call
 * RequireValid first, so a null handle throws XmlError.
 */
#include "util/XmlElement.h"

#include <pugixml.hpp>

#include <algorithm>
#include <vector>

#include "util/XmlError.h"
#include "util/XmlEscape.h"

namespace qfx {
namespace {

using pugi::xml_attribute;
using pugi::xml_node;

constexpr std::string_view kXmlns = "xmlns";
constexpr std::string_view kXmlPrefix = "xml";
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// Splits at the first colon only: "x:feature" gives "x", "feature" gives "", "a:b:c" gives "a".
std::string_view PrefixOf(std::string_view qualifiedName) {
    const auto colon = qualifiedName.find(':');
    return colon == std::string_view::npos ? std::string_view{} : qualifiedName.substr(0, colon);
}

// "x:feature" gives "feature", and "a:b:c" gives "b:c", matching PrefixOf's first-colon split.
std::string_view LocalOf(std::string_view qualifiedName) {
    const auto colon = qualifiedName.find(':');
    return colon == std::string_view::npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

bool IsElement(xml_node node) {
    return node.type() == pugi::node_element;
}

// CDATA counts as text, so Text() includes it and serialisation writes it as ordinary escaped text
// rather than as a CDATA section.
bool IsText(xml_node node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// The prefix an attribute name declares ("" for the default namespace), if
// it is a namespace declaration at all.
std::optional<std::string_view> DeclaredPrefix(std::string_view attributeName) {
    // A name like "xmlnsfoo" passes this test but fails the colon check below; "xmlns" gives ""
    // and "xmlns:x" gives "x".
    if (!attributeName.starts_with(kXmlns)) {
        return std::nullopt;
    }
    if (attributeName.size() == kXmlns.size()) {
        return std::string_view{};
    }
    if (attributeName[kXmlns.size()] == ':') {
        return attributeName.substr(kXmlns.size() + 1);
    }
    return std::nullopt;
}

// Looks at this element's own attributes only and returns the first declaration of prefix;
// ancestors are Lookup's job.
std::optional<std::string_view> DeclarationOn(xml_node element, std::string_view prefix) {
    for (xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        const auto declared = DeclaredPrefix(a.name());
        if (declared && *declared == prefix) {
            return std::string_view{a.value()};
        }
    }
    return std::nullopt;
}

// The binding of prefix in scope at `from` (an element; anything else has no
// bindings).
std::optional<std::string_view> Lookup(xml_node from, std::string_view prefix) {
    // The xml prefix is bound implicitly, so it is answered without reading attributes.
    if (prefix == kXmlPrefix) {
        return kXmlNamespace;
    }
    // The climb stops at the document node, so the innermost declaration wins. A null `from`
    // yields nullopt for every prefix except "xml".
    for (xml_node n = from; n && IsElement(n); n = n.parent()) {
        if (auto uri = DeclarationOn(n, prefix)) {
            return uri;
        }
    }
    return std::nullopt;
}

// An undeclared prefix gives "", the same as no namespace.
std::string_view NamespaceOf(xml_node element) {
    return Lookup(element, PrefixOf(element.name())).value_or(std::string_view{});
}

// Compares the name exactly as written, prefix included, with no namespace resolution.
xml_attribute FindAttribute(xml_node element, std::string_view name) {
    for (xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        if (name == a.name()) {
            return a;
        }
    }
    return {};
}

// Next node after n in document order, staying inside the subtree of top.
xml_node NextInSubtree(xml_node n, xml_node top) {
    // Pre-order step: climbs until some node below top has a next sibling, so top's own siblings
    // are never visited.
    if (n.first_child()) {
        return n.first_child();
    }
    while (n != top && !n.next_sibling()) {
        n = n.parent();
    }
    return n == top ? xml_node{} : n.next_sibling();
}

// Owns its strings; the views that Lookup returns point into attribute values of the tree.
struct Declaration {
    std::string prefix;
    std::string uri;
};

// The namespace declarations `element` inherits from its ancestors that it
// must carry to mean the same under `target` (a null target: standing alone).
std::vector<Declaration> InheritedDeclarations(xml_node element, xml_node target) {
    std::vector<Declaration> result;
    const xml_node sourceScope = element.parent();
    // A null target or a document node has only the implicit xml binding, so with no element scope
    // on either side nothing needs declaring.
    if (!IsElement(sourceScope) && !IsElement(target)) {
        return result;  // nothing in scope on either side
    }
    // Distinct prefixes in first-use order, which sets the order the declarations are written in.
    std::vector<std::string_view> used;
    const auto use = [&](std::string_view prefix) {
        if (std::find(used.begin(), used.end(), prefix) == used.end()) {
            used.push_back(prefix);
        }
    };
    // Collects each element's prefix ("" for unprefixed ones) and each prefixed attribute's.
    // Unprefixed attributes are in no namespace, and declarations are not uses.
    for (xml_node n = element; n; n = NextInSubtree(n, element)) {
        if (!IsElement(n)) {
            continue;
        }
        use(PrefixOf(n.name()));
        for (xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            const std::string_view name = a.name();
            const std::string_view prefix = PrefixOf(name);
            if (!DeclaredPrefix(name) && !prefix.empty()) {
                use(prefix);
            }
        }
    }
    for (const std::string_view prefix : used) {
        // A declaration on the element itself travels with it, and xml needs none.
        if (prefix == kXmlPrefix || DeclarationOn(element, prefix)) {
            continue;
        }
        const auto source = Lookup(sourceScope, prefix);
        const auto there = Lookup(target, prefix);
        // Example: <a> whose source parent has xmlns="urn:x", placed where no default applies,
        // gains xmlns="urn:x". Unbound <a> placed under xmlns="urn:y" gains xmlns="".
        if (prefix.empty()) {
            // An unprefixed element without a binding is in no namespace, and
            // must say so (xmlns="") where a default would otherwise apply.
            const std::string_view uri = source.value_or(std::string_view{});
            if (uri != there.value_or(std::string_view{})) {
                result.push_back({std::string{}, std::string{uri}});
            }
        } else if (source && source != there) {
            result.push_back({std::string{prefix}, std::string{*source}});
        }
    }
    return result;
}

// "" gives "xmlns", and "x" gives "xmlns:x".
void AppendDeclarationName(std::string& out, std::string_view prefix) {
    out += kXmlns;
    if (!prefix.empty()) {
        out += ':';
        out += prefix;
    }
}

// Attribute names are written unescaped, then the stored attributes, then the extra declarations.
void WriteStartTag(std::string& out, xml_node element, const std::vector<Declaration>& extra) {
    out += '<';
    out += element.name();
    for (xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        out += ' ';
        out += a.name();
        out += "=\"";
        AppendXmlAttributeValue(out, a.value());
        out += '"';
    }
    for (const Declaration& d : extra) {
        out += ' ';
        AppendDeclarationName(out, d.prefix);
        out += "=\"";
        AppendXmlAttributeValue(out, d.uri);
        out += '"';
    }
    // Any child node, even one never written, opens a full tag; with no children WriteElement
    // writes no end tag.
    out += element.first_child() ? ">" : "/>";
}

void WriteEndTag(std::string& out, xml_node element) {
    out += "</";
    out += element.name();
    out += '>';
}

// Iterative, so that deeply nested input cannot exhaust the stack.
void WriteElement(std::string& out, xml_node top, const std::vector<Declaration>& extra) {
    // Extra declarations go on top only; descendants inherit them in the output.
    WriteStartTag(out, top, extra);
    xml_node n = top.first_child();
    if (!n) {
        return;
    }
    const std::vector<Declaration> none;
    // Descends into elements that have children, writes leaves, and skips comments and other node
    // types. Then it climbs, closing each parent, until a node has a next sibling.
    while (true) {
        if (IsElement(n)) {
            WriteStartTag(out, n, none);
            if (n.first_child()) {
                n = n.first_child();
                continue;
            }
        } else if (IsText(n)) {
            AppendXmlText(out, n.value());
        }
        while (!n.next_sibling()) {
            n = n.parent();
            WriteEndTag(out, n);
            // Closing top ends the walk, so nothing after top is written.
            if (n == top) {
                return;
            }
        }
        n = n.next_sibling();
    }
}

// A null pointer gives a null xml_node, whose accessors return empty values in pugixml. That lets
// the read methods run on null handles without checks.
xml_node Node(pugi::xml_node_struct* node) {
    return xml_node(node);
}

}  // namespace

void XmlElement::RequireValid() const {
    if (node_ == nullptr) {
        throw XmlError("XML element handle is null");
    }
}

std::string XmlElement::Name() const {
    return Node(node_).name();
}

std::string XmlElement::LocalName() const {
    return std::string{LocalOf(Node(node_).name())};
}

std::string XmlElement::Prefix() const {
    return std::string{PrefixOf(Node(node_).name())};
}

std::string XmlElement::NamespaceUri() const {
    if (node_ == nullptr) {
        return {};
    }
    return std::string{NamespaceOf(Node(node_))};
}

// On a valid handle, "xml" gives the fixed XML namespace and "" gives the default in scope.
std::optional<std::string> XmlElement::LookupNamespace(std::string_view prefix) const {
    if (node_ == nullptr) {
        return std::nullopt;
    }
    const auto uri = Lookup(Node(node_), prefix);
    return uri ? std::optional<std::string>{std::string{*uri}} : std::nullopt;
}

XmlElement XmlElement::Parent() const {
    const xml_node parent = Node(node_).parent();
    // The root's parent is the document node, so the root gets a null handle.
    return IsElement(parent) ? XmlElement(parent.internal_object()) : XmlElement();
}

XmlElement XmlElement::FirstChildElement() const {
    for (xml_node c = Node(node_).first_child(); c; c = c.next_sibling()) {
        if (IsElement(c)) {
            return XmlElement(c.internal_object());
        }
    }
    return {};
}

XmlElement XmlElement::NextSiblingElement() const {
    for (xml_node c = Node(node_).next_sibling(); c; c = c.next_sibling()) {
        if (IsElement(c)) {
            return XmlElement(c.internal_object());
        }
    }
    return {};
}

// Matches the local name alone: "x:feature" and "feature" both match "feature".
XmlElement XmlElement::FirstChild(std::string_view localName) const {
    for (xml_node c = Node(node_).first_child(); c; c = c.next_sibling()) {
        if (IsElement(c) && LocalOf(c.name()) == localName) {
            return XmlElement(c.internal_object());
        }
    }
    return {};
}

XmlElement XmlElement::Child(std::string_view localName, std::string_view namespaceUri) const {
    for (xml_node c = Node(node_).first_child(); c; c = c.next_sibling()) {
        // Each candidate's namespace comes from a climb to its nearest binding, so the cost grows
        // with depth.
        if (IsElement(c) && LocalOf(c.name()) == localName && NamespaceOf(c) == namespaceUri) {
            return XmlElement(c.internal_object());
        }
    }
    return {};
}

XmlElement::Range XmlElement::Children() const {
    // The end iterator is null; ++ follows NextSiblingElement until none is left.
    return Range{Iterator(FirstChildElement().node_)};
}

bool XmlElement::HasChildElements() const {
    return static_cast<bool>(FirstChildElement());
}

// An element with no children gives false, and a comment child also gives false.
bool XmlElement::HoldsOnlyText() const {
    const xml_node node = Node(node_);
    if (!node.first_child()) {
        return false;
    }
    for (xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (!IsText(c)) {
            return false;
        }
    }
    return true;
}

std::string XmlElement::Text() const {
    std::string text;
    const xml_node top = Node(node_);
    if (!top) {
        return text;
    }
    // The walk starts at top, which is never text, and includes the text of nested elements.
    for (xml_node n = top; n; n = NextInSubtree(n, top)) {
        if (IsText(n)) {
            text += n.value();
        }
    }
    return text;
}

bool XmlElement::HasAttribute(std::string_view name) const {
    return static_cast<bool>(FindAttribute(Node(node_), name));
}

// The fallback applies only when the attribute is absent; a present empty one gives "".
std::string XmlElement::Attribute(std::string_view name, std::string_view fallback) const {
    const xml_attribute a = FindAttribute(Node(node_), name);
    return a ? std::string{a.value()} : std::string{fallback};
}

void XmlElement::SetAttribute(std::string_view name, std::string_view value) {
    RequireValid();
    xml_node node = Node(node_);
    xml_attribute a = FindAttribute(node, name);
    if (!a) {
        // Copied to a string because pugixml takes a null-terminated name and a view need not be
        // one.
        a = node.append_attribute(std::string{name}.c_str());
    }
    a.set_value(value.data(), value.size());
}

bool XmlElement::RemoveAttribute(std::string_view name) {
    RequireValid();
    xml_node node = Node(node_);
    const xml_attribute a = FindAttribute(node, name);
    return a && node.remove_attribute(a);
}

XmlElement XmlElement::AddChild(std::string_view localName) {
    RequireValid();
    xml_node child = Node(node_).append_child(pugi::node_element);
    child.set_name(std::string{localName}.c_str());
    return XmlElement(child.internal_object());
}

XmlElement XmlElement::AddChild(std::string_view localName, std::string_view namespaceUri) {
    RequireValid();
    // Example: under a parent in scope of xmlns="urn:a", AddChild("b", "urn:a") adds no attribute,
    // but AddChild("b", "") adds xmlns="".
    const std::string_view inherited = Lookup(Node(node_), {}).value_or(std::string_view{});
    const bool declare = inherited != namespaceUri;
    XmlElement child = AddChild(localName);
    if (declare) {
        child.SetAttribute(kXmlns, namespaceUri);
    }
    return child;
}

XmlElement XmlElement::AppendCopy(XmlElement source) {
    RequireValid();
    source.RequireValid();
    // Throws when source is this element or one of its ancestors, since the copy would then land
    // inside the subtree being copied.
    for (xml_node n = Node(node_); n; n = n.parent()) {
        if (n.internal_object() == source.node_) {
            throw XmlError("XML element cannot be copied into itself");
        }
    }
    xml_node node = Node(node_);
    // Computed before the append, from the source's own parent and against the target as it stood.
    const std::vector<Declaration> declarations = InheritedDeclarations(Node(source.node_), node);
    xml_node copy = node.append_copy(Node(source.node_));
    for (const Declaration& d : declarations) {
        std::string name;
        AppendDeclarationName(name, d.prefix);
        copy.append_attribute(name.c_str()).set_value(d.uri.data(), d.uri.size());
    }
    return XmlElement(copy.internal_object());
}

void XmlElement::AddText(std::string_view text) {
    RequireValid();
    // Each call appends a separate text node; Text() concatenates them.
    Node(node_).append_child(pugi::node_pcdata).set_value(text.data(), text.size());
}

void XmlElement::SetText(std::string_view text) {
    // RemoveChildren also drops child elements. SetText("") leaves one empty text node, so
    // HoldsOnlyText is true and the output is "<a></a>".
    RemoveChildren();
    AddText(text);
}

bool XmlElement::RemoveChild(XmlElement child) {
    RequireValid();
    // Only a direct child is removed; a grandchild or another document's element gives false.
    if (!child || Node(child.node_).parent() != Node(node_)) {
        return false;
    }
    return Node(node_).remove_child(Node(child.node_));
}

void XmlElement::RemoveChildren() {
    RequireValid();
    Node(node_).remove_children();
}

std::string XmlElement::Serialize() const {
    std::string out;
    SerializeTo(out);
    return out;
}

void XmlElement::SerializeTo(std::string& out) const {
    RequireValid();
    const xml_node node = Node(node_);
    // With a null target every inherited binding the subtree uses is written on top. Serialising
    // <b/> inside <a xmlns="urn:a"> gives <b xmlns="urn:a"/>.
    WriteElement(out, node, InheritedDeclarations(node, xml_node{}));
}

}  // namespace qfx
