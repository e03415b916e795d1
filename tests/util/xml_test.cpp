/*
 * Exercises the XML wrapper through its public calls: XmlDocument loads, serialises and copies
 * trees, and XmlElement handles read and build them with XML namespace resolution. Most groups are
 * parameterised tables, each row named by its name field. MustParse, Find and Describe turn text
 * into a document, walk local-name paths and reduce a subtree to a comparable string. Together the
 * tests cover namespace scoping, round trips of protocol stanzas, escaping on output, refusal of
 * forbidden characters and malformed input with error offsets, deep nesting, and copies between
 * documents.
 */
#include "util/Xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace qfx {
namespace {

// Lookups below compare against these resolved URIs, never against the prefix or the xmlns text as
// written.
constexpr std::string_view kSi = "http://jabber.org/protocol/si";
constexpr std::string_view kFileTransfer = "http://jabber.org/protocol/si/profile/file-transfer";
constexpr std::string_view kIbb = "http://jabber.org/protocol/ibb";
constexpr std::string_view kStanzas = "urn:ietf:params:xml:ns:xmpp-stanzas";

// A failed load records a non-fatal failure with the message and the input, and the document is
// still returned so that later expectations run. Load's result is empty on success.
XmlDocument MustParse(std::string_view text) {
    XmlDocument doc;
    const auto error = doc.Load(text);
    EXPECT_FALSE(error) << (error ? error->message : "") << " in " << text;
    return doc;
}

// Follows a path of local names ("si/file/range") from the root.
XmlElement Find(const XmlDocument& doc, std::string_view path) {
    XmlElement e = doc.Root();
    while (!path.empty() && e) {
        // When no slash is left, find gives npos, substr takes the rest and the path becomes
        // empty, so the loop ends. For example, "si/file" asks for si and then file. A null handle
        // also stops the loop and is returned, and an empty path yields the root.
        const auto slash = path.find('/');
        e = e.FirstChild(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    return e;
}

// A comparable picture of a subtree: names, resolved namespaces, attributes
// (in any order) and text.
std::string Describe(XmlElement e) {
    // The URI in braces separates elements that share a local name. Prefixes are left out, so a
    // reparse that writes different prefixes still compares equal.
    std::string out = "{" + e.NamespaceUri() + "}" + e.LocalName();
    std::vector<std::string> attributes;
    // Only these attribute names are read, so any other attribute does not affect the comparison.
    // Sorting makes attribute order irrelevant.
    for (const char* name :
         {"type", "id", "to", "from", "sid", "seq", "block-size", "stanza", "name", "size", "hash",
          "date", "var", "mime-type", "profile", "offset", "length", "code"}) {
        if (e.HasAttribute(name)) {
            attributes.push_back(std::string{name} + "=" + e.Attribute(name));
        }
    }
    std::sort(attributes.begin(), attributes.end());
    for (const auto& a : attributes) {
        out += " " + a;
    }
    // Text is added only for text-only elements. Children visits elements alone, so text mixed
    // between child elements takes no part in the comparison.
    if (e.HoldsOnlyText()) {
        out += " text=" + e.Text();
    }
    for (XmlElement child : e.Children()) {
        out += " [" + Describe(child) + "]";
    }
    return out;
}

// ---------------------------------------------------------------- namespaces

struct NamespaceCase {
    const char* name;
    const char* text;
    const char* path;  // from the root, by local names
    const char* expected;
};

class XmlNamespaceTest : public ::testing::TestWithParam<NamespaceCase> {};

TEST_P(XmlNamespaceTest, ResolvesTheXmlWay) {
    const NamespaceCase& c = GetParam();
    const XmlDocument doc = MustParse(c.text);
    const XmlElement e = Find(doc, c.path);
    ASSERT_TRUE(e) << c.path;
    EXPECT_EQ(e.NamespaceUri(), c.expected);

    // Lookup by name and namespace finds it exactly when the namespace matches.
    const XmlElement parent = e.Parent();
    // A root has no parent, so the lookup half is skipped for the DefaultOnRoot row, whose path is
    // empty.
    if (parent) {
        EXPECT_EQ(parent.Child(e.LocalName(), c.expected), e);
        // urn:other is bound in no row, so the lookup must fail even though an element with that
        // local name exists.
        EXPECT_FALSE(parent.Child(e.LocalName(), "urn:other"));
    }
}

// A default xmlns is inherited until it is overridden or undeclared by xmlns="". A prefix takes
// the binding of the nearest declaring ancestor, and unprefixed names never take a prefix's URI.
// An undeclared prefix still parses and resolves to the empty URI.
INSTANTIATE_TEST_SUITE_P(
    Table, XmlNamespaceTest,
    ::testing::Values(
        NamespaceCase{"DefaultOnRoot", R"(<iq xmlns="jabber:client"/>)", "", "jabber:client"},
        NamespaceCase{"DefaultInherited",
                      R"(<iq><si xmlns="http://jabber.org/protocol/si"><file/></si></iq>)",
                      "si/file", "http://jabber.org/protocol/si"},
        NamespaceCase{"DefaultInheritedTwoLevels", R"(<a xmlns="u1"><b><c/></b></a>)", "b/c", "u1"},
        NamespaceCase{"DefaultOverridden", R"(<a xmlns="u1"><b xmlns="u2"><c/></b></a>)", "b/c",
                      "u2"},
        NamespaceCase{"OverrideEndsWithItsElement", R"(<a xmlns="u1"><b xmlns="u2"/><c/></a>)", "c",
                      "u1"},
        NamespaceCase{"DefaultUndeclared", R"(<a><b/></a>)", "b", ""},
        NamespaceCase{"DefaultUndeclaredByEmpty", R"(<a xmlns="u1"><b xmlns=""/></a>)", "b", ""},
        NamespaceCase{"PrefixedOnItself",
                      R"(<si><x:feature xmlns:x="http://jabber.org/protocol/feature-neg"/></si>)",
                      "feature", "http://jabber.org/protocol/feature-neg"},
        NamespaceCase{"PrefixedFromAncestor", R"(<a xmlns:x="u3"><b><x:c/></b></a>)", "b/c", "u3"},
        NamespaceCase{"PrefixedIgnoresDefault", R"(<a xmlns="u1" xmlns:x="u3"><x:b/></a>)", "b",
                      "u3"},
        NamespaceCase{"UnprefixedUnderPrefixedParent", R"(<x:a xmlns:x="u3"><b/></x:a>)", "b", ""},
        NamespaceCase{"PrefixRedeclaredCloser", R"(<a xmlns:x="u3"><b xmlns:x="u4"><x:c/></b></a>)",
                      "b/c", "u4"},
        NamespaceCase{"PrefixUndeclared", R"(<a><x:b/></a>)", "b", ""}),
    [](const auto& info) { return std::string{info.param.name}; });

// All three siblings are named x. Child selects by URI, while FirstChild ignores namespaces and
// takes the first in document order.
TEST(XmlElementTest, ChildPicksTheSiblingInTheAskedNamespace) {
    const XmlDocument doc = MustParse(
        R"(<iq><x xmlns="jabber:x:data"/><x xmlns="kvn:bs" ma="1"/><x xmlns="kvn:bs:ft"/></iq>)");
    EXPECT_EQ(doc.Root().Child("x", "kvn:bs").Attribute("ma"), "1");
    EXPECT_EQ(doc.Root().FirstChild("x").NamespaceUri(), "jabber:x:data");
    EXPECT_FALSE(doc.Root().Child("y", "kvn:bs"));
}

// Lookup searches outward through ancestors. b sees the root's default and x, its own y, and the
// built-in xml prefix without any declaration. The root cannot see y, which is declared on its
// child.
TEST(XmlElementTest, LookupNamespaceSeesBindingsInScope) {
    const XmlDocument doc = MustParse(R"(<a xmlns="u1" xmlns:x="u3"><b xmlns:y="u5"/></a>)");
    const XmlElement b = Find(doc, "b");
    EXPECT_EQ(b.LookupNamespace(""), "u1");
    EXPECT_EQ(b.LookupNamespace("x"), "u3");
    EXPECT_EQ(b.LookupNamespace("y"), "u5");
    EXPECT_EQ(b.LookupNamespace("xml"), "http://www.w3.org/XML/1998/namespace");
    EXPECT_FALSE(b.LookupNamespace("z"));
    EXPECT_FALSE(doc.Root().LookupNamespace("y"));
}

// Name keeps the prefix as written, LocalName drops it, and Prefix gives the part before the
// colon.
TEST(XmlElementTest, NamesOfPrefixedElement) {
    const XmlDocument doc = MustParse(R"(<x:feature xmlns:x="u"/>)");
    EXPECT_EQ(doc.Root().Name(), "x:feature");
    EXPECT_EQ(doc.Root().LocalName(), "feature");
    EXPECT_EQ(doc.Root().Prefix(), "x");
}

// ---------------------------------------------------------------- round trips

// XEP-0096 offer and answer, XEP-0047 open, data, close and error, written
// as the XEPs show them (single quotes, indentation).
const char* const kXepExamples[] = {
    R"(<iq type='set' id='offer1' to='receiver@jabber.org/resource'>
  <si xmlns='http://jabber.org/protocol/si'
      id='a0'
      mime-type='text/plain'
      profile='http://jabber.org/protocol/si/profile/file-transfer'>
    <file xmlns='http://jabber.org/protocol/si/profile/file-transfer'
          name='test.txt'
          size='1022'
          hash='552da749930852c69ae5d2141d3766b1'
          date='1969-07-21T02:56:15Z'>
      <desc>This is a test. If this were a real file...</desc>
      <range/>
    </file>
    <feature xmlns='http://jabber.org/protocol/feature-neg'>
      <x xmlns='jabber:x:data' type='form'>
        <field var='stream-method' type='list-single'>
          <option><value>http://jabber.org/protocol/bytestreams</value></option>
          <option><value>http://jabber.org/protocol/ibb</value></option>
        </field>
      </x>
    </feature>
  </si>
</iq>)",
    R"(<iq type='result' to='sender@jabber.org/resource' id='offer1'>
  <si xmlns='http://jabber.org/protocol/si'>
    <file xmlns='http://jabber.org/protocol/si/profile/file-transfer'>
      <range offset='128' length='256'/>
    </file>
    <feature xmlns='http://jabber.org/protocol/feature-neg'>
      <x xmlns='jabber:x:data' type='submit'>
        <field var='stream-method'>
          <value>http://jabber.org/protocol/bytestreams</value>
        </field>
      </x>
    </feature>
  </si>
</iq>)",
    R"(<iq from='romeo@montague.net/orchard'
    id='jn3h8g65'
    to='juliet@capulet.com/balcony'
    type='set'>
  <open xmlns='http://jabber.org/protocol/ibb'
        block-size='4096'
        sid='i781hf64'
        stanza='iq'/>
</iq>)",
    R"(<message from='romeo@montague.net/orchard'
         id='dsw71gj3'
         to='juliet@capulet.com/balcony'>
  <data xmlns='http://jabber.org/protocol/ibb' seq='0' sid='i781hf64'>
    qANQR1DBwU4DX7jmYZnncmUQB/9KuKBddzQH+tZ1ZywKK0yHKnq57kWq+RFtQdCJ
    WpdWpR0uQsuJe7+vh3NWn59/gTc5MDlX8dS9p0ovStmNcyLhxVgmqS8ZKhsblVeu
    IpQ0JgavABqibJolc3BKrVtVV1igKiX/N7Pi8RtY1K18toaMDhdEfhBRzO/XB0+P
    AQhYlRjNacGcslkhXqNjK5Va4tuOAPy2n1Q8UUrHbUd0g+xJ9Bm0G0LZXyvCWyKH
    kuNEHFQiLuCY6Iv0myq6iX6tjuHehZlFSh80b5BVV9tNLwNR5Eqz1klxMhoghJOA
  </data>
</message>)",
    R"(<iq from='romeo@montague.net/orchard'
    id='us71g45j'
    to='juliet@capulet.com/balcony'
    type='set'>
  <close xmlns='http://jabber.org/protocol/ibb' sid='i781hf64'/>
</iq>)",
    R"(<iq from='juliet@capulet.com/balcony'
    id='jn3h8g65'
    to='romeo@montague.net/orchard'
    type='error'>
  <error type='modify'>
    <resource-constraint xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>
  </error>
</iq>)",
};

class XmlRoundTripTest : public ::testing::TestWithParam<const char*> {};

// Parses, serialises and parses again. The second tree must describe like the first, and the
// second serialisation must equal the first, so output is stable after one pass. Layout whitespace
// between tags must be gone, and no XML declaration may be written.
TEST_P(XmlRoundTripTest, ParseSerialiseParseKeepsTheTree) {
    const XmlDocument original = MustParse(GetParam());
    const std::string first = original.Serialize();
    const XmlDocument reparsed = MustParse(first);
    EXPECT_EQ(Describe(reparsed.Root()), Describe(original.Root()));
    EXPECT_EQ(reparsed.Serialize(), first);
    // The pattern >\s+< finds whitespace-only text between tags that was carried into the output.
    EXPECT_FALSE(std::regex_search(first, std::regex(">\\s+<"))) << "layout kept: " << first;
    EXPECT_FALSE(first.starts_with("<?xml"));
}

// Rows have no name generator, so gtest names each instance by its index in kXepExamples.
INSTANTIATE_TEST_SUITE_P(XepExamples, XmlRoundTripTest, ::testing::ValuesIn(kXepExamples));

// Reads the offer level by level, by local name plus namespace, and collects stream methods from
// the option/value pairs.
TEST(XmlRoundTripTest, OfferReadsAsTheStanzaHandlerNeedsIt) {
    const XmlDocument doc = MustParse(kXepExamples[0]);
    const XmlElement si = doc.Root().Child("si", kSi);
    ASSERT_TRUE(si);
    EXPECT_EQ(si.Attribute("profile"), kFileTransfer);
    const XmlElement file = si.Child("file", kFileTransfer);
    EXPECT_EQ(file.Attribute("size"), "1022");
    EXPECT_EQ(file.Child("desc", kFileTransfer).Text(),
              "This is a test. If this were a real file...");
    // Child on a null handle gives another null handle, and Children of a null handle is empty. A
    // missing level therefore leaves methods empty instead of failing here.
    const XmlElement field = si.Child("feature", "http://jabber.org/protocol/feature-neg")
                                 .Child("x", "jabber:x:data")
                                 .FirstChildElement();
    std::vector<std::string> methods;
    for (XmlElement option : field.Children()) {
        methods.push_back(option.FirstChild("value").Text());
    }
    EXPECT_EQ(methods, (std::vector<std::string>{"http://jabber.org/protocol/bytestreams",
                                                 "http://jabber.org/protocol/ibb"}));
}

// The base64 lines must keep their newlines: whitespace inside text content is data, unlike
// whitespace between tags.
TEST(XmlRoundTripTest, DataKeepsItsBase64Text) {
    const XmlDocument doc = MustParse(kXepExamples[3]);
    const XmlElement data = doc.Root().Child("data", kIbb);
    ASSERT_TRUE(data.HoldsOnlyText());
    EXPECT_NE(
        data.Text().find("qANQR1DBwU4DX7jmYZnncmUQB/9KuKBddzQH+tZ1ZywKK0yHKnq57kWq+RFtQdCJ\n"),
        std::string::npos);
}

// ---------------------------------------------------------------- escaping

struct EscapeCase {
    const char* name;
    std::string value;
    std::string asText;       // serialised as element content
    std::string asAttribute;  // serialised inside a double-quoted attribute
    bool survives;            // parsing the output gives the value back
};

class XmlEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(XmlEscapeTest, TextAndAttribute) {
    const EscapeCase& c = GetParam();
    // LoadXmlTemplate reports a parse failure by throwing XmlError, not by returning an error.
    XmlDocument doc = LoadXmlTemplate("<m/>");
    // Text and attributes are checked separately because attributes also escape the double quote,
    // tab, line feed and carriage return. Text leaves those raw, except carriage return.
    doc.Root().AddText(c.value);
    EXPECT_EQ(doc.Serialize(), "<m>" + c.asText + "</m>");
    XmlDocument attr = LoadXmlTemplate("<m/>");
    attr.Root().SetAttribute("v", c.value);
    EXPECT_EQ(attr.Serialize(), "<m v=\"" + c.asAttribute + "\"/>");

    // Reparsing must succeed for every row. The value must come back unchanged only when survives
    // is set.
    const XmlDocument textBack = MustParse(doc.Serialize());
    const XmlDocument attrBack = MustParse(attr.Serialize());
    // Rows with invalid characters are altered on output, so reading them back gives replacement
    // text rather than the input.
    if (c.survives) {
        EXPECT_EQ(textBack.Root().Text(), c.value);
        EXPECT_EQ(attrBack.Root().Attribute("v"), c.value);
    }
}

// The expected output for each replaced character or byte.
const std::string kFffd = "\xEF\xBF\xBD";

// Raw tab, LF and CR in attribute values are normalised to spaces by XML parsers, so they are
// written as references. Invalid UTF-8 is replaced one sequence per byte: two for the overlong
// pair, one for the truncated tail, three for the encoded surrogate and four for the value above
// range. Each noncharacter and control character gives one.
INSTANTIATE_TEST_SUITE_P(
    Table, XmlEscapeTest,
    ::testing::Values(
        EscapeCase{"Plain", "file.txt", "file.txt", "file.txt", true},
        EscapeCase{"Markup", "a&b<c>d", "a&amp;b&lt;c&gt;d", "a&amp;b&lt;c&gt;d", true},
        EscapeCase{"EntityLookalike", "&amp;", "&amp;amp;", "&amp;amp;", true},
        EscapeCase{"Quotes", "say \"hi\" 'x'", "say \"hi\" 'x'", "say &quot;hi&quot; 'x'", true},
        EscapeCase{"TabLineFeed", "a\tb\nc", "a\tb\nc", "a&#9;b&#10;c", true},
        EscapeCase{"CarriageReturn", "a\r\nb", "a&#13;\nb", "a&#13;&#10;b", true},
        EscapeCase{"Cyrillic", "Привет", "Привет", "Привет", true},
        EscapeCase{"OutsideBmp", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
        EscapeCase{"ControlCharacters",
                   std::string{"a\x01"
                               "b\x1F"
                               "c\x0B"},
                   "a" + kFffd + "b" + kFffd + "c" + kFffd, "a" + kFffd + "b" + kFffd + "c" + kFffd,
                   false},
        EscapeCase{"NonCharacters", "\xEF\xBF\xBE\xEF\xBF\xBF", kFffd + kFffd, kFffd + kFffd,
                   false},
        EscapeCase{"EncodedSurrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd, kFffd + kFffd + kFffd,
                   false},
        EscapeCase{"TruncatedSequence", "ab\xC3", "ab" + kFffd, "ab" + kFffd, false},
        EscapeCase{"Overlong", "\xC0\xAF", kFffd + kFffd, kFffd + kFffd, false},
        EscapeCase{"AboveUnicode", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd,
                   kFffd + kFffd + kFffd + kFffd, false}),
    [](const auto& info) { return std::string{info.param.name}; });

// References decode on load in both text and attributes. &#10; inside the attribute stays a line
// feed because a reference escapes attribute normalisation.
TEST(XmlEscapeTest, EntitiesAndCharacterReferencesAreDecodedOnInput) {
    const XmlDocument doc = MustParse(R"(<m a="&lt;&#x41;&#10;&quot;">&amp;&gt;&#1103;</m>)");
    EXPECT_EQ(doc.Root().Attribute("a"), "<A\n\"");
    EXPECT_EQ(doc.Root().Text(), "&>я");
}

// Values set through the tree are checked as well: the serialised output carries kFffd in place of
// each control character.
TEST(XmlEscapeTest, ControlCharacterSetThroughTheTreeIsNotSentRaw) {
    XmlDocument doc = MustParse("<m/>");
    doc.Root().SetAttribute("a", "\x01");
    doc.Root().SetText("x\x02y");
    EXPECT_EQ(doc.Serialize(), "<m a=\"" + kFffd + "\">x" + kFffd + "y</m>");
}

// ------------------------------------------- characters XML 1.0 does not allow

// The input is prefix + bad + suffix; the error must point at bad.
struct ForbiddenCharacterCase {
    const char* name;
    std::string prefix;
    std::string bad;
    std::string suffix;
};

// Gives gtest a readable parameter name; without it, the struct would be printed as raw bytes.
void PrintTo(const ForbiddenCharacterCase& c, std::ostream* out) {
    *out << c.name;
}

class XmlForbiddenCharacterTest : public ::testing::TestWithParam<ForbiddenCharacterCase> {};

// Regression: pugixml decoded every character reference ("&#0;" cut the text
// short) and passed raw control characters into the tree.
TEST_P(XmlForbiddenCharacterTest, RefusedLikeMalformedInput) {
    const ForbiddenCharacterCase& c = GetParam();
    const std::string text = c.prefix + c.bad + c.suffix;
    // The document starts with a tree, so the test also shows that a failed load discards earlier
    // content.
    XmlDocument doc = MustParse("<previous/>");
    const auto error = doc.Load(text);
    ASSERT_TRUE(error) << "accepted: " << doc.Serialize();
    // The offset is a byte index into the input. prefix.size() is where the bad piece starts, for
    // example 4 after "<m>a".
    EXPECT_EQ(error->offset, c.prefix.size()) << error->message;
    EXPECT_TRUE(doc.Empty());
    // ParseXml, the variant-returning form, must refuse the same text.
    EXPECT_TRUE(std::holds_alternative<XmlParseError>(ParseXml(text)));
}

// Every row built here places the bad piece at byte 4.
ForbiddenCharacterCase InText(const char* name, std::string bad) {
    return {name, "<m>a", std::move(bad), "b</m>"};
}

// References outside XML 1.0's Char are refused: NUL and other C0 controls except tab, LF and CR,
// surrogates, FFFE, FFFF, and values above 10FFFF. That includes a value whose low 32 bits are
// 0x41 and a decimal too large for any integer. In AfterCdata the first reference is literal CDATA
// text, so the offset falls on the second. In LessThanInAttribute the raw < is already the error.
INSTANTIATE_TEST_SUITE_P(
    Table, XmlForbiddenCharacterTest,
    ::testing::Values(
        InText("Nul", "&#0;"), InText("NulHex", "&#x0;"), InText("NulLeadingZeros", "&#0000;"),
        InText("Soh", "&#1;"), InText("Backspace", "&#8;"), InText("VerticalTab", "&#xB;"),
        InText("FormFeed", "&#xC;"), InText("ShiftOut", "&#xE;"), InText("UnitSeparator", "&#x1F;"),
        InText("UnitSeparatorDecimal", "&#31;"), InText("FirstSurrogate", "&#xD800;"),
        InText("LastSurrogate", "&#xDFFF;"), InText("SurrogateDecimal", "&#55296;"),
        InText("Fffe", "&#xFFFE;"), InText("Ffff", "&#xFFFF;"),
        InText("AboveUnicode", "&#x110000;"), InText("AboveUnicodeDecimal", "&#1114112;"),
        InText("WrapsAround32Bits", "&#x100000041;"),
        InText("HugeDecimal", "&#99999999999999999999999;"),
        ForbiddenCharacterCase{"NulInAttribute", "<m a=\"x", "&#0;", "\"/>"},
        ForbiddenCharacterCase{"ControlInSingleQuotedAttribute", "<m a='", "&#x7;", "'/>"},
        ForbiddenCharacterCase{"AfterCdata", "<m><![CDATA[&#0;]]>", "&#0;", "</m>"},
        // Malformed references: pugixml keeps them as text, XML refuses them.
        InText("NoDigits", "&#;"), InText("NoHexDigits", "&#x;"), InText("UpperCaseX", "&#X41;"),
        InText("BadHexDigit", "&#x4G;"), InText("BadDecimalDigit", "&#6A;"),
        ForbiddenCharacterCase{"NoSemicolonAtEnd", "<m>", "&#65", ""},
        // Raw characters outside XML's Char.
        InText("RawSoh", "\x01"), InText("RawVerticalTab", "\x0B"), InText("RawEscape", "\x1B"),
        InText("RawUnitSeparator", "\x1F"), InText("RawSurrogate", "\xED\xA0\x80"),
        InText("RawLastSurrogate", "\xED\xBF\xBF"), InText("RawFffe", "\xEF\xBF\xBE"),
        InText("RawFfff", "\xEF\xBF\xBF"),
        ForbiddenCharacterCase{"RawControlInCdata", "<m><![CDATA[x", "\x02", "]]></m>"},
        ForbiddenCharacterCase{"RawControlInAttribute", "<m a=\"", "\x03", "\"/>"},
        ForbiddenCharacterCase{"RawControlInTag", "<m", "\x04", "/>"},
        // A value that opens a comment must not hide the reference after it.
        ForbiddenCharacterCase{"LessThanInAttribute", "<m a=\"", "<!--\" b=\"&#0;", "\"/>"}),
    [](const auto& info) { return std::string{info.param.name}; });

struct AllowedReferenceCase {
    const char* name;
    std::string text;
    std::string content;  // the root's text after the parse
};

void PrintTo(const AllowedReferenceCase& c, std::ostream* out) {
    *out << c.name;
}

class XmlAllowedReferenceTest : public ::testing::TestWithParam<AllowedReferenceCase> {};

// Each allowed reference decodes into UTF-8 text, and MustParse fails the test if any of them is
// refused.
TEST_P(XmlAllowedReferenceTest, Decoded) {
    const AllowedReferenceCase& c = GetParam();
    const XmlDocument doc = MustParse(c.text);
    EXPECT_EQ(doc.Root().Text(), c.content);
}

// The allowed edges bracket each forbidden range: 20, D7FF and E000 around the surrogates, FFFD
// just below FFFE, and 10000 to 10FFFF. CDATA keeps a reference literal, while comments and
// processing instructions are skipped unread. A raw CR becomes LF by end-of-line handling, but
// &#13; keeps CR; DEL is allowed.
INSTANTIATE_TEST_SUITE_P(
    Table, XmlAllowedReferenceTest,
    ::testing::Values(
        AllowedReferenceCase{"TabLfCr", "<m>&#9;&#xA;&#13;</m>", "\t\n\r"},
        AllowedReferenceCase{"EdgesOfTheBasicPlane", "<m>&#x20;&#xD7FF;&#xE000;&#xFFFD;</m>",
                             " \xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD"},
        AllowedReferenceCase{"EdgesAboveTheBasicPlane", "<m>&#x10000;&#x10FFFF;</m>",
                             "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        AllowedReferenceCase{"LeadingZeros", "<m>&#x0041;&#00066;</m>", "AB"},
        AllowedReferenceCase{"LowerAndUpperHexDigits", "<m>&#x4a;&#x4B;</m>", "JK"},
        AllowedReferenceCase{"InCdataItIsText", "<m><![CDATA[&#0;]]></m>", "&#0;"},
        AllowedReferenceCase{"InCommentNotRead", "<m>a<!-- &#0; -->b</m>", "ab"},
        AllowedReferenceCase{"InInstructionNotRead", "<?x &#0;?><m>c</m>", "c"},
        AllowedReferenceCase{"RawTabLfCrAndDelete", "<m>\t\n\r\x7F</m>", "\t\n\n\x7F"}),
    [](const auto& info) { return std::string{info.param.name}; });

// ---------------------------------------------------------------- malformed input

struct MalformedCase {
    const char* name;
    std::string text;
};

class XmlMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

// Every row must produce a message, an offset no greater than the text length (equal when the
// input just ends), and an emptied document that serialises to nothing. ParseXml must refuse it as
// well.
TEST_P(XmlMalformedTest, GivesAnErrorValueAndAnEmptyDocument) {
    const MalformedCase& c = GetParam();
    XmlDocument doc = MustParse("<previous/>");
    const auto error = doc.Load(c.text);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->message.empty());
    EXPECT_LE(error->offset, c.text.size());
    EXPECT_TRUE(doc.Empty()) << "the earlier stanza must not survive a failed load";
    EXPECT_EQ(doc.Serialize(), "");

    const XmlParseResult result = ParseXml(c.text);
    EXPECT_TRUE(std::holds_alternative<XmlParseError>(result));
}

// Nested entities that would expand to 10^9 copies of "lol". The test expects an error, not an
// expansion.
const std::string kBillionLaughs = R"(<?xml version="1.0"?>
<!DOCTYPE lolz [
 <!ENTITY lol "lol">
 <!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
 <!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">
 <!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">
 <!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">
 <!ENTITY lol5 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;">
 <!ENTITY lol6 "&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;">
 <!ENTITY lol7 "&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;">
 <!ENTITY lol8 "&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;">
 <!ENTITY lol9 "&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;">
]>
<message><body>&lol9;</body></message>)";

// Rows cover truncation, mismatched or unclosed tags, stray text, a missing root (including
// declaration-only input) and bad names or quoting. A DOCTYPE is refused whether it comes before,
// after or inside the root.
INSTANTIATE_TEST_SUITE_P(
    Table, XmlMalformedTest,
    ::testing::Values(
        MalformedCase{"Empty", ""}, MalformedCase{"OnlyWhitespace", " \n\t "},
        MalformedCase{"OnlyDeclaration", "<?xml version='1.0'?>"},
        MalformedCase{"TruncatedInTag", R"(<iq type="se)"},
        MalformedCase{"TruncatedInContent", R"(<message><data xmlns="x">AAAA)"},
        MalformedCase{"TruncatedEndTag", "<iq></iq"},
        MalformedCase{"MismatchedTags", "<iq><query></iq></query>"},
        MalformedCase{"UnclosedChild", "<iq><query></iq>"}, MalformedCase{"TwoRoots", "<iq/><iq/>"},
        MalformedCase{"TextBeforeRoot", "junk<iq/>"}, MalformedCase{"TextAfterRoot", "<iq/>junk"},
        // pugixml put the error past the end of the text (found by fuzzing).
        MalformedCase{"ErrorOffsetPastTheEndAfterText", "!iiq-+OUPtEW<iq feGoi"},
        MalformedCase{"EntityBomb", kBillionLaughs},
        MalformedCase{"ExternalEntity",
                      R"(<!DOCTYPE m [<!ENTITY x SYSTEM "file:///etc/passwd">]><m>&x;</m>)"},
        MalformedCase{"DoctypeAfterRoot", "<m/><!DOCTYPE m>"},
        MalformedCase{"DoctypeInsideRoot", "<m><!DOCTYPE m></m>"},
        MalformedCase{"BadName", "<1iq/>"}, MalformedCase{"UnquotedAttribute", "<iq type=set/>"},
        MalformedCase{"BrokenAttribute", R"(<iq type="set/>)"},
        MalformedCase{"BrokenCdata", "<m><![CDATA[x</m>"},
        MalformedCase{"NulByte", std::string("<m>\0</m", 8)}),
    [](const auto& info) { return std::string{info.param.name}; });

// CDATA is written back as escaped text, and the declaration and layout whitespace are dropped.
TEST(XmlParseTest, AcceptsDeclarationLayoutAndCdata) {
    const XmlDocument doc =
        MustParse("<?xml version='1.0' encoding='UTF-8'?>\n<m>\n <b><![CDATA[1<2]]></b>\n</m>\n");
    EXPECT_EQ(doc.Serialize(), "<m><b>1&lt;2</b></m>");
}

// A single space that is the element's whole content survives both Text and Serialize.
TEST(XmlParseTest, WhitespaceThatIsAllTheContentIsKept) {
    const XmlDocument doc = MustParse("<file><desc> </desc></file>");
    EXPECT_EQ(doc.Root().FirstChild("desc").Text(), " ");
    EXPECT_EQ(doc.Serialize(), "<file><desc> </desc></file>");
}

TEST(XmlParseTest, ParseXmlGivesTheDocument) {
    XmlParseResult result = ParseXml(R"(<iq id="7"/>)");
    ASSERT_TRUE(std::holds_alternative<XmlDocument>(result));
    EXPECT_EQ(std::get<XmlDocument>(result).Root().Attribute("id"), "7");
}

TEST(XmlParseTest, ErrorOffsetPointsAtTheFault) {
    const std::string text = "<iq><query></iq>";
    const XmlParseResult result = ParseXml(text);
    ASSERT_TRUE(std::holds_alternative<XmlParseError>(result));
    // "<iq>" and "<query>" take 11 bytes, so </iq> starts at 11. The offset is 11 + 2 = 13, the
    // name that fails to match the open query.
    EXPECT_EQ(std::get<XmlParseError>(result).offset, text.find("</iq>") + 2);
}

// Parsing, serialising, Text and CopyFrom must all finish on 100000 nested levels. Text of the
// root reaches the single x through every level.
TEST(XmlParseTest, DeepNestingDoesNotExhaustTheStack) {
    constexpr int kDepth = 100000;
    std::string text;
    for (int i = 0; i < kDepth; ++i) {
        text += "<a>";
    }
    text += "x";
    for (int i = 0; i < kDepth; ++i) {
        text += "</a>";
    }
    const XmlDocument doc = MustParse(text);
    EXPECT_EQ(doc.Serialize(), text);
    EXPECT_EQ(doc.Root().Text(), "x");
    XmlDocument copy;
    copy.CopyFrom(doc.Root());
    EXPECT_EQ(copy.Serialize(), text);
}

// An unbalanced template and an empty one both throw XmlError. An empty attribute value is
// accepted and written back as hash="".
TEST(XmlParseTest, TemplateThatDoesNotParseThrows) {
    XmlDocument doc;
    EXPECT_THROW(doc.LoadTemplate("<iq type=\"set\"><si></iq>"), XmlError);
    EXPECT_THROW(LoadXmlTemplate(""), XmlError);
    EXPECT_NO_THROW(doc.LoadTemplate(R"(<proxy hash=""/>)"));
    EXPECT_EQ(doc.Serialize(), R"(<proxy hash=""/>)");
}

// Load replaces the tree in place. A handle taken before the move still equals the moved
// document's root, and the moved-from document can load again.
TEST(XmlParseTest, DocumentIsReusableAndHandlesSurviveAMove) {
    XmlDocument doc = MustParse("<a><b/></a>");
    ASSERT_FALSE(doc.Load("<c/>"));
    EXPECT_EQ(doc.Serialize(), "<c/>");
    const XmlElement c = doc.Root();
    XmlDocument moved = std::move(doc);
    EXPECT_EQ(c, moved.Root());
    EXPECT_EQ(moved.Serialize(), "<c/>");
    ASSERT_FALSE(doc.Load("<d/>"));  // NOLINT(bugprone-use-after-move): reuse is allowed
    EXPECT_EQ(doc.Serialize(), "<d/>");
}

// ---------------------------------------------------------------- reading and building

TEST(XmlElementTest, AttributesReadWithDefaultAndChange) {
    // Attribute with a default returns the default only when the attribute is missing; without
    // one, a missing attribute reads as "". SetAttribute keeps an existing attribute's position
    // and appends new ones, so type stays first and to follows it. RemoveAttribute reports whether
    // anything was removed.
    XmlDocument doc = MustParse(R"(<iq type="get" id="1"/>)");
    XmlElement iq = doc.Root();
    EXPECT_EQ(iq.Attribute("type"), "get");
    EXPECT_EQ(iq.Attribute("from"), "");
    EXPECT_EQ(iq.Attribute("from", "me@srv"), "me@srv");
    EXPECT_TRUE(iq.HasAttribute("id"));

    iq.SetAttribute("type", "result");  // replaces, never duplicates
    iq.SetAttribute("to", "a@b/c");
    EXPECT_TRUE(iq.RemoveAttribute("id"));
    EXPECT_FALSE(iq.RemoveAttribute("id"));
    EXPECT_EQ(doc.Serialize(), R"(<iq type="result" to="a@b/c"/>)");
}

// AddChild writes xmlns only where the URI differs from the one the parent resolves to. desc in
// the file namespace needs none, while item-not-found under a no-namespace error needs one.
// AddChild without a URI inherits the parent's, so range resolves to the file URI. plain with ""
// under an undeclared root needs none.
TEST(XmlElementTest, AddChildWritesXmlnsOnlyWhereTheNamespaceChanges) {
    XmlDocument doc = LoadXmlTemplate(
        R"(<iq type="set"><si xmlns="http://jabber.org/protocol/si"><file xmlns="http://jabber.org/protocol/si/profile/file-transfer"/></si></iq>)");
    XmlElement file = doc.Root().Child("si", kSi).Child("file", kFileTransfer);
    file.AddChild("desc", kFileTransfer).AddText("notes");
    file.AddChild("range").SetAttribute("offset", "10");
    XmlElement error = doc.Root().AddChild("error");
    error.AddChild("item-not-found", kStanzas).AddText("gone");
    doc.Root().AddChild("plain", "");

    EXPECT_EQ(doc.Serialize(),
              R"(<iq type="set"><si xmlns="http://jabber.org/protocol/si">)"
              R"(<file xmlns="http://jabber.org/protocol/si/profile/file-transfer">)"
              R"(<desc>notes</desc><range offset="10"/></file></si>)"
              R"(<error><item-not-found xmlns="urn:ietf:params:xml:ns:xmpp-stanzas">gone)"
              R"(</item-not-found></error><plain/></iq>)");
    EXPECT_EQ(file.FirstChild("range").NamespaceUri(), kFileTransfer);

    // Under a default namespace, "no namespace" has to be said.
    XmlElement si = doc.Root().Child("si", kSi);
    EXPECT_EQ(si.AddChild("bare", "").Serialize(), R"(<bare xmlns=""/>)");
    EXPECT_EQ(si.Child("bare", "").NamespaceUri(), "");
}

// HoldsOnlyText is true for text, CDATA and a lone space, and false for empty, element-only and
// mixed content. Text joins all descendant text, so m gives abc.
TEST(XmlElementTest, TextContentAndHoldsOnlyText) {
    const XmlDocument doc =
        MustParse("<r><t>text</t><e/><c><x/></c><m>a<x>b</x>c</m><d><![CDATA[x]]></d><w> </w></r>");
    const std::pair<const char*, bool> cases[] = {{"t", true},  {"e", false}, {"c", false},
                                                  {"m", false}, {"d", true},  {"w", true}};
    for (const auto& [name, onlyText] : cases) {
        EXPECT_EQ(doc.Root().FirstChild(name).HoldsOnlyText(), onlyText) << name;
    }
    EXPECT_EQ(doc.Root().FirstChild("m").Text(), "abc");
    EXPECT_TRUE(doc.Root().FirstChild("c").HasChildElements());
    EXPECT_FALSE(doc.Root().FirstChild("t").HasChildElements());
}

// NextSiblingElement past the last element returns a handle equal to a default-constructed one.
TEST(XmlElementTest, ChildrenSkipTextAndKeepOrder) {
    const XmlDocument doc = MustParse("<r>x<a/>y<b/><c>z</c>w</r>");
    std::vector<std::string> names;
    for (XmlElement e : doc.Root().Children()) {
        names.push_back(e.Name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(doc.Root().FirstChildElement().Name(), "a");
    EXPECT_EQ(doc.Root().FirstChild("c").NextSiblingElement(), XmlElement());
}

// RemoveChild returns false for an element from another document and leaves the tree unchanged.
// SetText replaces earlier text rather than appending to it.
TEST(XmlElementTest, SetTextAndRemoveChildren) {
    XmlDocument doc =
        MustParse(R"(<proxy hash="1"><streamhost jid="a"/><streamhost jid="b"/></proxy>)");
    XmlElement root = doc.Root();
    EXPECT_TRUE(root.RemoveChild(root.FirstChild("streamhost")));
    EXPECT_EQ(doc.Serialize(), R"(<proxy hash="1"><streamhost jid="b"/></proxy>)");
    const XmlDocument other = MustParse("<x><streamhost/></x>");
    EXPECT_FALSE(root.RemoveChild(other.Root().FirstChildElement()));  // not ours
    root.RemoveChildren();
    EXPECT_EQ(doc.Serialize(), R"(<proxy hash="1"/>)");
    root.SetText("one");
    root.SetText("two");
    EXPECT_EQ(doc.Serialize(), R"(<proxy hash="1">two</proxy>)");
}

// A null handle reads as an empty element, but every write and Serialize throw XmlError. A
// default-constructed document is empty, has a null root and serialises to "".
TEST(XmlElementTest, NullHandleReadsEmptyAndRefusesChanges) {
    const XmlDocument doc = MustParse("<iq/>");
    XmlElement missing = doc.Root().Child("si", kSi).Child("file", kFileTransfer);
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.Attribute("name", "dflt"), "dflt");
    EXPECT_EQ(missing.Text(), "");
    EXPECT_EQ(missing.NamespaceUri(), "");
    EXPECT_FALSE(missing.Parent());
    EXPECT_EQ(missing.Children().begin(), missing.Children().end());
    EXPECT_THROW(missing.SetAttribute("a", "b"), XmlError);
    EXPECT_THROW(missing.AddChild("a"), XmlError);
    EXPECT_THROW(missing.AddText("a"), XmlError);
    EXPECT_THROW(missing.Serialize(), XmlError);
    XmlDocument empty;
    EXPECT_TRUE(empty.Empty());
    EXPECT_FALSE(empty.Root());
    EXPECT_EQ(empty.Serialize(), "");
}

// ---------------------------------------------------------------- serialising inner elements and
// copies

TEST(XmlSerializeTest, InnerElementCarriesItsInheritedNamespaces) {
    // Serialising an inner element writes the bindings in scope at that element after its own
    // attributes: here the si default and the x prefix. The fragment then parses alone with the
    // same namespaces.
    const XmlDocument doc = MustParse(
        R"(<iq xmlns="jabber:client" xmlns:x="urn:x"><si xmlns="http://jabber.org/protocol/si"><file x:a="1"><x:range/></file></si></iq>)");
    const XmlElement file = Find(doc, "si/file");
    EXPECT_EQ(
        file.Serialize(),
        R"(<file x:a="1" xmlns="http://jabber.org/protocol/si" xmlns:x="urn:x"><x:range/></file>)");
    // Standing alone, it must read back in the same namespaces.
    const XmlDocument back = MustParse(file.Serialize());
    EXPECT_EQ(Describe(back.Root()), Describe(file));
    EXPECT_EQ(back.Root().FirstChild("range").NamespaceUri(), "urn:x");
}

// With no ancestor declarations, the element is written as is, and a descendant's own xmlns stays
// where it was.
TEST(XmlSerializeTest, RootWithoutNamespacesIsWrittenAsIs) {
    const XmlDocument doc = MustParse(R"(<x><iq to="a"><query xmlns="q"/></iq></x>)");
    EXPECT_EQ(doc.Root().FirstChild("iq").Serialize(), R"(<iq to="a"><query xmlns="q"/></iq>)");
}

// CopyFrom makes the copy the new root and writes the inherited default onto it, so range keeps
// the file-transfer URI.
TEST(XmlCopyTest, CopyIntoNewDocumentKeepsInheritedDefaultNamespace) {
    const XmlDocument source = MustParse(
        R"(<iq><si xmlns="http://jabber.org/protocol/si"><file xmlns="http://jabber.org/protocol/si/profile/file-transfer"><range offset="5"/></file></si></iq>)");
    XmlDocument target;
    const XmlElement copy = target.CopyFrom(Find(source, "si/file/range"));
    EXPECT_EQ(copy.NamespaceUri(), kFileTransfer);
    EXPECT_EQ(target.Serialize(),
              R"(<range offset="5" xmlns="http://jabber.org/protocol/si/profile/file-transfer"/>)");
}

// Each row appends a copy under a target root that has its own bindings. The copy must keep its
// source URIs, declaring xmlns or xmlns:x only where the target's scope would resolve differently.
// Where a target default would otherwise capture unqualified names, it writes xmlns="".
TEST(XmlCopyTest, CopyUnderAnotherDefaultNamespace) {
    struct Case {
        const char* name;
        const char* source;
        const char* path;
        const char* target;
        const char* expectedNamespace;
        const char* expectedCopy;  // the copy serialised in place (its parent gives the ns)
    };
    const Case cases[] = {
        {"NoNamespaceUnderDefault", "<a><b><c/></b></a>", "b", R"(<r xmlns="jabber:client"/>)", "",
         R"(<b xmlns=""><c/></b>)"},
        {"SameNamespaceNeedsNoDeclaration", R"(<a xmlns="u"><b/></a>)", "b", R"(<r xmlns="u"/>)",
         "u", "<b/>"},
        {"DifferentDefault", R"(<a xmlns="u"><b/></a>)", "b", R"(<r xmlns="v"/>)", "u",
         R"(<b xmlns="u"/>)"},
        {"OwnDeclarationTravels", R"(<a><b xmlns="u"/></a>)", "b", R"(<r xmlns="v"/>)", "u",
         R"(<b xmlns="u"/>)"},
        {"PrefixFromAncestor", R"(<a xmlns:x="u"><x:b><x:c/></x:b></a>)", "b",
         R"(<r xmlns:x="other"/>)", "u", R"(<x:b xmlns:x="u"><x:c/></x:b>)"},
        {"PrefixAlreadyBoundAlike", R"(<a xmlns:x="u"><x:b/></a>)", "b", R"(<r xmlns:x="u"/>)", "u",
         "<x:b/>"},
        {"PrefixedAttributeOnly", R"(<a xmlns:x="u"><b x:k="1"/></a>)", "b", "<r/>", "",
         R"(<b x:k="1" xmlns:x="u"/>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const XmlDocument source = MustParse(c.source);
        XmlDocument target = MustParse(c.target);
        const XmlElement copy = target.Root().AppendCopy(Find(source, c.path));
        EXPECT_EQ(copy.NamespaceUri(), c.expectedNamespace);
        // The first child is checked too, so the declaration also reaches descendants. A childless
        // copy is simply checked twice.
        EXPECT_EQ(copy.FirstChildElement() ? copy.FirstChildElement().NamespaceUri()
                                           : copy.NamespaceUri(),
                  c.expectedNamespace);
        // In place: parent's declarations apply; the copy must not need the
        // inherited-namespace help that Serialize gives standalone elements.
        std::string inPlace = target.Serialize();
        // No target attribute holds '>', so the first one ends the root's start tag and the rest
        // must be the copy followed by </r>.
        const std::string open = inPlace.substr(0, inPlace.find('>') + 1);
        EXPECT_EQ(inPlace, open + c.expectedCopy + "</r>");
    }
}

// The source is destroyed at the end of the inner block, yet the target still serialises every
// attribute, namespace and text of the copy.
TEST(XmlCopyTest, CopyOutlivesItsSourceDocument) {
    XmlDocument target = LoadXmlTemplate("<r/>");
    {
        const XmlDocument source = MustParse(R"(<iq type="set"><q xmlns="u" v="1">t</q></iq>)");
        target.Root().AppendCopy(source.Root());
    }
    EXPECT_EQ(target.Serialize(), R"(<r><iq type="set"><q xmlns="u" v="1">t</q></iq></r>)");
}

// CopyFrom from the same document replaces the tree with the copy and carries the inherited
// jabber:client default along. Appending root under itself, or under one of its own descendants,
// throws XmlError.
TEST(XmlCopyTest, CopyFromOwnDocumentAndIntoItselfRefused) {
    XmlDocument doc = MustParse(R"(<x><iq xmlns="jabber:client" type="set"><q/></iq></x>)");
    const XmlElement copy = doc.CopyFrom(doc.Root().FirstChild("iq").FirstChild("q"));
    EXPECT_EQ(doc.Serialize(), R"(<q xmlns="jabber:client"/>)");
    EXPECT_EQ(copy, doc.Root());

    XmlElement root = doc.Root();
    EXPECT_THROW(root.AppendCopy(root), XmlError);
    XmlElement inner = root.AddChild("in");
    EXPECT_THROW(inner.AppendCopy(root), XmlError);
}

// The engine answers a faulty stanza with a copy of it turned into an error.
TEST(XmlCopyTest, ErrorReplyBuiltFromACopy) {
    // type and to change in place, from is removed and the error child goes last. The other
    // attributes keep their source order, and the x child keeps its own xmlns.
    const XmlDocument received = MustParse(
        R"(<iq type="set" to="me@srv/r" from="peer@srv/r" id="0000ABCD" ma="SES"><x xmlns="kvn:bs"><PARAMS MS="10"/></x></iq>)");
    XmlDocument reply;
    XmlElement iq = reply.CopyFrom(received.Root());
    iq.SetAttribute("type", "error");
    iq.SetAttribute("to", received.Root().Attribute("from"));
    iq.RemoveAttribute("from");
    XmlElement error = iq.AddChild("error");
    error.SetAttribute("code", "404");
    error.AddText("No session");
    EXPECT_EQ(reply.Serialize(),
              R"(<iq type="error" to="peer@srv/r" id="0000ABCD" ma="SES"><x xmlns="kvn:bs">)"
              R"(<PARAMS MS="10"/></x><error code="404">No session</error></iq>)");
}

}  // namespace
}  // namespace qfx
