/*
 * Compiles the pattern text into a list of steps, each a local name or wildcard with attribute
 * predicates, in one left-to-right scan that throws std::invalid_argument at the first malformed
 * spot. Matching walks the steps depth first: the first step must match the given root, and each
 * later step is tried against every child of the node the previous step matched, succeeding on the
 * first path that reaches the last step. Namespace tests go through ElementNamespace, which
 * resolves a declaration by climbing ancestors, so an xmlns predicate sees inherited declarations
 * as well as the element's own.
 */
#include "host/StanzaPattern.h"

#include <stdexcept>

namespace qfx {

namespace {

constexpr std::string_view kClientNamespace = "jabber:client";
constexpr char kXmlnsAttribute[] = "xmlns";

[[noreturn]] void Fail(std::string_view pattern, std::string_view why) {
    throw std::invalid_argument("bad stanza pattern \"" + std::string(pattern) +
                                "\": " + std::string(why));
}

// Only these characters end a name token; everything else, including ':' and '*', belongs to it,
// so "x:y" and "*" are read as whole names.
bool IsNameChar(char c) {
    return c != '/' && c != '[' && c != ']' && c != '@' && c != '=' && c != '"' && c != '\'' &&
           c != ' ';
}

// Splits at the first colon only: "stream:features" gives "features", and a name without a colon
// comes back whole.
std::string_view LocalName(std::string_view name) {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view Prefix(std::string_view name) {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
}

}  // namespace

// Looks for "xmlns:prefix" on a prefixed name or "xmlns" on an unprefixed one, first on the
// element and then on each element ancestor; the loop stops at the document node, which is not an
// element.
std::string_view ElementNamespace(const pugi::xml_node& node) {
    const std::string_view prefix = Prefix(node.name());
    // Runs for every stanza: only a prefixed name needs its declaration built.
    const std::string prefixed = prefix.empty() ? std::string{} : "xmlns:" + std::string(prefix);
    const char* declaration = prefix.empty() ? kXmlnsAttribute : prefixed.c_str();
    for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent()) {
        if (const pugi::xml_attribute a = n.attribute(declaration)) {
            return a.value();
        }
    }
    // With no declaration found, an unprefixed element is in jabber:client, while an unknown
    // prefix yields an empty namespace, which equals no non-empty predicate value.
    return prefix.empty() ? kClientNamespace : std::string_view{};
}

// The name is compared as written, prefix included, so "q:query" and "query" are different
// children even in the same namespace.
pugi::xml_node ChildInNamespace(const pugi::xml_node& node, const char* name, std::string_view ns) {
    for (const pugi::xml_node& child : node.children(name)) {
        if (ElementNamespace(child) == ns) {
            return child;
        }
    }
    return {};
}

// Example: "/iq[]/x[@xmlns=\"kvn:bs\"]" yields two steps, "iq" with no predicates because "[]" is
// skipped, then "x" with one predicate, attribute "xmlns" and value "kvn:bs".
StanzaPattern::StanzaPattern(std::string_view text) : text_(text) {
    std::size_t i = 0;
    const auto at_end = [&] { return i >= text.size(); };
    const auto read_name = [&] {
        const std::size_t start = i;
        while (!at_end() && IsNameChar(text[i])) {
            ++i;
        }
        return std::string(text.substr(start, i - start));
    };
    if (text.empty() || text[0] != '/') {
        Fail(text, "must start with \"/\"");
    }
    while (!at_end()) {
        if (text[i] != '/') {
            Fail(text, "expected \"/\"");
        }
        ++i;
        const std::string name = read_name();
        // Also catches a trailing "/", so a constructed pattern always has at least one step.
        if (name.empty()) {
            Fail(text, "empty element name");
        }
        // Only the local name is kept, so "/a:iq" matches an iq under any prefix; the namespace
        // can be tested only through an xmlns predicate.
        Step step{std::string(LocalName(name)), name == "*", {}};
        while (!at_end() && text[i] == '[') {
            ++i;
            if (!at_end() && text[i] == ']') {
                ++i;
                continue;  // "[]": no condition
            }
            if (at_end() || text[i] != '@') {
                Fail(text, "a condition starts with \"@\"");
            }
            ++i;
            Predicate predicate{read_name(), std::nullopt};
            if (predicate.attribute.empty()) {
                Fail(text, "empty attribute name");
            }
            // Without "=" the predicate has no value and tests only that the attribute is present.
            if (!at_end() && text[i] == '=') {
                ++i;
                if (at_end() || (text[i] != '"' && text[i] != '\'')) {
                    Fail(text, "a value must be quoted");
                }
                const char quote = text[i++];
                // The value runs to the next matching quote with no escapes, so it cannot hold its
                // own quote character but may hold the other quote or "]".
                const std::size_t end = text.find(quote, i);
                if (end == std::string_view::npos) {
                    Fail(text, "unterminated value");
                }
                predicate.value = std::string(text.substr(i, end - i));
                i = end + 1;
            }
            if (at_end() || text[i] != ']') {
                Fail(text, "expected \"]\"");
            }
            ++i;
            step.predicates.push_back(std::move(predicate));
        }
        steps_.push_back(std::move(step));
    }
}

bool StanzaPattern::StepMatches(const pugi::xml_node& node, const Step& step) {
    if (node.type() != pugi::node_element) {
        return false;
    }
    if (!step.any && LocalName(node.name()) != step.localName) {
        return false;
    }
    for (const Predicate& p : step.predicates) {
        // Compares the resolved namespace rather than a literal attribute, so a declaration
        // inherited from an ancestor counts.
        if (p.attribute == kXmlnsAttribute) {
            if (p.value && ElementNamespace(node) != *p.value) {
                return false;
            }
            // "[@xmlns]" alone: every element has a namespace.
            continue;
        }
        // Other attributes are looked up by exact name as written, prefix included, and compared
        // case-sensitively.
        const pugi::xml_attribute a = node.attribute(p.attribute.c_str());
        if (!a || (p.value && *p.value != a.value())) {
            return false;
        }
    }
    return true;
}

// Tries the children in document order and backtracks on failure; text and comment children fail
// in StepMatches. Recursion depth never exceeds the number of steps.
bool StanzaPattern::MatchFrom(const pugi::xml_node& node, std::size_t step) const {
    if (!StepMatches(node, steps_[step])) {
        return false;
    }
    if (step + 1 == steps_.size()) {
        return true;
    }
    for (const pugi::xml_node& child : node.children()) {
        if (MatchFrom(child, step + 1)) {
            return true;
        }
    }
    return false;
}

bool StanzaPattern::Matches(const pugi::xml_node& root) const {
    return !steps_.empty() && MatchFrom(root, 0);
}

// Text that does not parse returns false rather than throwing.
bool StanzaPattern::MatchesText(std::string_view xml) const {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) {
        return false;
    }
    return Matches(doc.document_element());
}

}  // namespace qfx
