// A compiled stanza pattern: the small path language plug-ins register with
// RegisterHandler, for example
//
//   /iq[]                                       every iq
//   /iq[]/x[@xmlns="kvn:bs"]                    an iq with an x child in kvn:bs
//   /message[@type="chat"]/body[]               a chat message with a body
//   /presence[]/*[@xmlns="...muc#user"][@role]  any child in that namespace having a role
//
// Steps are separated by "/"; each names an element ("*" for any) and may
// carry predicates: "[]" (no condition), "[@attr]" (present) and
// "[@attr="value"]" or "[@attr='value']" (equal). The predicate `xmlns` tests
// the element's namespace (its own or inherited declaration; a stanza with
// none is in jabber:client). The first step matches the stanza's root, each
// further step any child of the element the previous step matched.
//
// Immutable after construction; Matches may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace qfx {

class StanzaPattern {
  public:
    // Throws std::invalid_argument naming the fault for a malformed pattern.
    explicit StanzaPattern(std::string_view text);

    bool Matches(const pugi::xml_node& root) const;
    // Parses the text first; false for text that is not well-formed XML.
    bool MatchesText(std::string_view xml) const;

    const std::string& Text() const { return text_; }

  private:
    struct Predicate {
        std::string attribute;
        std::optional<std::string> value;
    };
    struct Step {
        std::string localName;  // the name without its prefix
        bool any;               // "*": any element
        std::vector<Predicate> predicates;
    };

    bool MatchFrom(const pugi::xml_node& node, std::size_t step) const;
    static bool StepMatches(const pugi::xml_node& node, const Step& step);

    std::string text_;
    std::vector<Step> steps_;
};

// The namespace of an element as the pattern language sees it; valid while
// the element's document lives.
std::string_view ElementNamespace(const pugi::xml_node& node);
// The first child element called name (as written) in namespace ns, or null.
pugi::xml_node ChildInNamespace(const pugi::xml_node& node, const char* name, std::string_view ns);

}  // namespace qfx
