// A handle to one element of an XmlDocument: reading, namespace lookup,
// building and serialisation of stanzas.
//
// Namespaces are resolved the XML way: an element's namespace is the binding
// of its prefix, or for an unprefixed element the default "xmlns" on it or on
// its nearest ancestor that has one. An element with no binding in scope (or
// whose prefix is not declared) has the namespace "".
//
// Lifetime: a handle does not own anything. It stays valid while its element
// is in its document; it dangles once the element is removed or the document
// is reloaded, cleared or destroyed. A default-constructed handle is null:
// lookups on a null handle give null handles and empty values, so chains like
// root.Child("si", ns).Child("file", ns2) need one check at the end; changes
// through a null handle throw XmlError.
//
// Threads: none of its own; a document and its handles are used by one thread
// at a time.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace pugi {
struct xml_node_struct;
}

namespace qfx {

class XmlElement {
  public:
    // Iterates the child elements in document order (text is skipped).
    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = XmlElement;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = XmlElement;

        Iterator() = default;
        XmlElement operator*() const;
        Iterator& operator++();
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator&) const = default;

      private:
        friend class XmlElement;
        explicit Iterator(pugi::xml_node_struct* node) : node_(node) {}
        pugi::xml_node_struct* node_ = nullptr;
    };

    struct Range {
        Iterator first;
        Iterator begin() const { return first; }
        Iterator end() const { return {}; }
    };

    XmlElement() = default;
    explicit operator bool() const { return node_ != nullptr; }
    bool operator==(const XmlElement&) const = default;

    // Names as written ("x:feature"), without the prefix ("feature"), the
    // prefix alone ("x", or "" when there is none).
    std::string Name() const;
    std::string LocalName() const;
    std::string Prefix() const;
    std::string NamespaceUri() const;
    // The namespace bound to prefix ("" for the default) in scope here.
    std::optional<std::string> LookupNamespace(std::string_view prefix) const;

    XmlElement Parent() const;  // null for the root element
    XmlElement FirstChildElement() const;
    XmlElement NextSiblingElement() const;
    // First child element with this local name, in any namespace.
    XmlElement FirstChild(std::string_view localName) const;
    // First child element with this local name in this namespace.
    XmlElement Child(std::string_view localName, std::string_view namespaceUri) const;
    Range Children() const;
    bool HasChildElements() const;
    // True when the element has content and all of it is text.
    bool HoldsOnlyText() const;
    // All text in the subtree, concatenated in document order.
    std::string Text() const;

    bool HasAttribute(std::string_view name) const;
    std::string Attribute(std::string_view name, std::string_view fallback = {}) const;
    // Adds the attribute, or replaces the value of the one with this name.
    void SetAttribute(std::string_view name, std::string_view value);
    bool RemoveAttribute(std::string_view name);

    // A new last child without a prefix: it is in the default namespace in
    // scope at the parent (the parent's own one unless the parent is prefixed).
    XmlElement AddChild(std::string_view localName);
    // A new last child in namespaceUri; it carries an "xmlns" only when that
    // differs from the namespace the parent passes down.
    XmlElement AddChild(std::string_view localName, std::string_view namespaceUri);
    // A deep copy of source (which may belong to another document) as the new
    // last child. The copy carries the namespace declarations it inherited
    // where its new place would give it different ones.
    XmlElement AppendCopy(XmlElement source);
    void AddText(std::string_view text);
    // Replaces all content by this text.
    void SetText(std::string_view text);
    bool RemoveChild(XmlElement child);
    void RemoveChildren();

    // The element and its subtree as UTF-8 text: no declaration, no
    // indentation, escaped (see XmlEscape.h). An inner element is written
    // with the namespace declarations it inherits, so the text stands alone.
    std::string Serialize() const;
    // The same, appended to out.
    void SerializeTo(std::string& out) const;

  private:
    friend class XmlDocument;
    explicit XmlElement(pugi::xml_node_struct* node) : node_(node) {}
    void RequireValid() const;

    pugi::xml_node_struct* node_ = nullptr;
};

inline XmlElement XmlElement::Iterator::operator*() const {
    return XmlElement(node_);
}

inline XmlElement::Iterator& XmlElement::Iterator::operator++() {
    node_ = XmlElement(node_).NextSiblingElement().node_;
    return *this;
}

}  // namespace qfx
