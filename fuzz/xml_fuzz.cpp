// The XML layer on text from anywhere: parse, walk every accessor, serialise,
// and the serialised text must parse again to the same text (a stanza we pass
// on is never changed by a second trip). Copies into another document keep
// the namespaces they resolve to.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "util/Xml.h"

namespace {

using qfx::XmlDocument;
using qfx::XmlElement;

// Touches everything an element answers, to its whole depth (iteratively:
// a deep input must not exhaust the stack here either).
void Walk(XmlElement root) {
    std::vector<XmlElement> todo{root};
    std::size_t seen = 0;
    while (!todo.empty() && ++seen < 100000) {
        const XmlElement e = todo.back();
        todo.pop_back();
        const std::string name = e.Name();
        const std::string local = e.LocalName();
        const std::string prefix = e.Prefix();
        FUZZ_CHECK(name.ends_with(local));
        FUZZ_CHECK(prefix.empty() || name == prefix + ":" + local);
        (void)e.NamespaceUri();
        (void)e.LookupNamespace(prefix);
        (void)e.LookupNamespace("xml");
        (void)e.Text();
        (void)e.HoldsOnlyText();
        (void)e.Attribute("id", "x");
        (void)e.HasAttribute("xmlns");
        (void)e.FirstChild("si");
        (void)e.Child("data", "http://jabber.org/protocol/ibb");
        FUZZ_CHECK(e.HasChildElements() == static_cast<bool>(e.FirstChildElement()));
        for (const XmlElement child : e.Children()) {
            FUZZ_CHECK(child.Parent() == e);
            todo.push_back(child);
        }
    }
}

std::string Reparsed(const std::string& text) {
    qfx::XmlParseResult again = qfx::ParseXml(text);
    FUZZ_CHECK(std::holds_alternative<XmlDocument>(again));
    return std::get<XmlDocument>(again).Serialize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qfx::XmlParseResult parsed = qfx::ParseXml(text);
    if (const auto* error = std::get_if<qfx::XmlParseError>(&parsed)) {
        FUZZ_CHECK(error->offset <= size);
        return 0;
    }
    XmlDocument& doc = std::get<XmlDocument>(parsed);
    const XmlElement root = doc.Root();
    FUZZ_CHECK(root);
    Walk(root);

    const std::string once = doc.Serialize();
    const std::string twice = Reparsed(once);
    FUZZ_CHECK(twice == once);

    // An inner element copied out stands alone and means the same.
    XmlElement inner = root.FirstChildElement();
    if (inner) {
        XmlDocument copy;
        copy.CopyFrom(inner);
        FUZZ_CHECK(copy.Root().NamespaceUri() == inner.NamespaceUri());
        FUZZ_CHECK(Reparsed(copy.Serialize()) == copy.Serialize());
        // Appended under a new parent of another namespace as well.
        XmlDocument holder;
        holder.LoadTemplate("<iq xmlns='jabber:client'/>");
        const XmlElement appended = holder.Root().AppendCopy(inner);
        FUZZ_CHECK(appended.NamespaceUri() == inner.NamespaceUri());
        FUZZ_CHECK(Reparsed(holder.Serialize()) == holder.Serialize());
    }

    // Building on what was read: attribute and text values from outside are
    // escaped so that the result still parses and reads back the same.
    const std::string value = root.Attribute("id") + root.Text().substr(0, 512);
    XmlDocument built;
    built.LoadTemplate("<iq type='result'/>");
    XmlElement child = built.Root().AddChild("x", root.NamespaceUri());
    child.SetAttribute("v", value);
    if (!value.empty()) {
        // (An empty text node is written "<x></x>" and read back as "<x/>".)
        child.AddText(value);
    }
    const std::string out = built.Serialize();
    qfx::XmlParseResult back = qfx::ParseXml(out);
    FUZZ_CHECK(std::holds_alternative<XmlDocument>(back));
    FUZZ_CHECK(Reparsed(out) == out);
    return 0;
}
