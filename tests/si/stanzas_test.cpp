// Our stanzas against the XEP-0096 and XEP-0047 examples: a standard offer
// reads as one, ours reads as a standard one, and whole transfers run with a
// standard peer that knows nothing of our extension, in both directions.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <variant>

#include "plugin/SettingsNames.h"
#include "si/IbbStanzas.h"
#include "si/OfferedName.h"
#include "si/SiOffer.h"
#include "si/si_fixture.h"
#include "util/Base64.h"
#include "util/Hash.h"
#include "util/Xml.h"

namespace qfx::testing {
namespace {

// The offer in the stream-initiation file-transfer form, used as is or edited with
// std::string::replace. The replace counts used with it are the lengths of the text being
// replaced: 28 for the receiver address, 7 for "id='a0'", 11 for "id='offer1'", 8 for "test.txt",
// 4 for "1022" and 32 for the hash. Changing any of those texts means changing the counts too.
constexpr char kXep96Offer[] = R"(<iq type='set' id='offer1' to='receiver@jabber.org/resource'>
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
    </file>
    <feature xmlns='http://jabber.org/protocol/feature-neg'>
      <x xmlns='jabber:x:data' type='form'>
        <field var='stream-method' type='list-single'>
          <option><value>http://jabber.org/protocol/bytestreams</value></option>
          <option><value>jabber:iq:oob</value></option>
          <option><value>http://jabber.org/protocol/ibb</value></option>
        </field>
      </x>
    </feature>
  </si>
</iq>)";

// A parse failure fails the current test and logs the text, but an empty XmlDocument is still
// returned, so the caller's later checks fail one by one instead of the test stopping here.
XmlDocument Parse(std::string_view text) {
    XmlParseResult parsed = ParseXml(text);
    EXPECT_TRUE(std::holds_alternative<XmlDocument>(parsed)) << text;
    return std::holds_alternative<XmlDocument>(parsed) ? std::move(std::get<XmlDocument>(parsed))
                                                       : XmlDocument();
}

TEST(SiOfferTest, StandardOfferReads) {
    const XmlDocument doc = Parse(kXep96Offer);
    const auto offer = ReadSiOffer(doc.Root());
    // ASSERT rather than EXPECT, because every check below dereferences the optional.
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->iqId, "offer1");
    EXPECT_EQ(offer->sid, "a0");
    // The standard offer carries nothing of our extension, so expansion must read as 0; our own
    // offer reads as 2 in the next test.
    EXPECT_EQ(offer->expansion, 0);
    EXPECT_EQ(offer->methods,
              (std::vector<std::string>{"http://jabber.org/protocol/bytestreams", "jabber:iq:oob",
                                        "http://jabber.org/protocol/ibb"}));
    EXPECT_EQ(offer->name, "test.txt");
    EXPECT_EQ(offer->size, 1022);
    // The stanza carries the hash in lower case, and the reader is expected to return it in upper
    // case.
    EXPECT_EQ(offer->hash, "552DA749930852C69AE5D2141D3766B1");
    EXPECT_EQ(offer->description, "This is a test. If this were a real file...");
    // UsableMethods keeps the offered methods that we also support: three are offered, one is
    // supported, and only that one comes back.
    EXPECT_EQ(UsableMethods(offer->methods, {"http://jabber.org/protocol/ibb"}),
              std::vector<std::string>{"http://jabber.org/protocol/ibb"});
}

TEST(SiOfferTest, OurOfferReadsAsAStandardOne) {
    // The second argument becomes both the iq id and the stream id, as the checks on "id" and on
    // offer->sid show.
    TIbbStanzas build("bob@localhost/work", "0A1B2C3D");
    TIbbStanzas::OfferFile file;
    // The name mixes Cyrillic with '&', '<' and '>', and the description has double quotes, so the
    // round trip shows that the builder escapes what it writes and the reader unescapes it.
    file.name = "отчёт & <план>.txt";
    // 5368709120 is 5 × 2^30 bytes, which is larger than 32 bits can hold, so the size has to pass
    // through as a 64-bit value.
    file.size = 5368709120LL;
    file.withHash = true;
    file.hash = "552DA749930852C69AE5D2141D3766B1";
    file.description = "for \"you\"";
    const XmlDocument doc = Parse(build.Offer(file));
    const XmlElement iq = doc.Root();
    EXPECT_EQ(iq.Attribute("type"), "set");
    EXPECT_EQ(iq.Attribute("to"), "bob@localhost/work");
    EXPECT_EQ(iq.Attribute("id"), "0A1B2C3D");
    const XmlElement si = iq.Child("si", "http://jabber.org/protocol/si");
    EXPECT_EQ(si.Attribute("profile"), "http://jabber.org/protocol/si/profile/file-transfer");
    EXPECT_EQ(si.Attribute("mime-type"), "text/plain");
    const XmlElement field = si.Child("feature", "http://jabber.org/protocol/feature-neg")
                                 .Child("x", "jabber:x:data")
                                 .Child("field", "jabber:x:data");
    EXPECT_EQ(field.Attribute("var"), "stream-method");
    EXPECT_EQ(field.Attribute("type"), "list-single");
    // Parent() of the field is the jabber:x:data element, whose type must be "form" in an offer
    // and "submit" in an answer.
    EXPECT_EQ(field.Parent().Attribute("type"), "form");

    const auto offer = ReadSiOffer(iq);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->sid, "0A1B2C3D");
    EXPECT_EQ(offer->expansion, 2);
    EXPECT_EQ(offer->methods, std::vector<std::string>{"http://jabber.org/protocol/ibb"});
    EXPECT_EQ(offer->name, file.name);
    EXPECT_EQ(offer->size, file.size);
    EXPECT_EQ(offer->hash, file.hash);
    EXPECT_EQ(offer->description, file.description);
}

TEST(IbbStanzasTest, AnswersAndInBandStanzasHaveTheStandardForm) {
    TIbbStanzas build("alice@localhost/home", "S1");
    {
        // An offset of 0 means the transfer starts from the beginning, so the acceptance carries
        // no file element at all.
        const XmlDocument doc = Parse(build.Acceptance("offer1", 0));
        const XmlElement si = doc.Root().Child("si", "http://jabber.org/protocol/si");
        EXPECT_EQ(doc.Root().Attribute("type"), "result");
        EXPECT_EQ(doc.Root().Attribute("id"), "offer1");
        const XmlElement x = si.Child("feature", "http://jabber.org/protocol/feature-neg")
                                 .Child("x", "jabber:x:data");
        EXPECT_EQ(x.Attribute("type"), "submit");
        const XmlElement field = x.Child("field", "jabber:x:data");
        EXPECT_EQ(field.Attribute("var"), "stream-method");
        EXPECT_EQ(field.Child("value", "jabber:x:data").Text(), "http://jabber.org/protocol/ibb");
        EXPECT_FALSE(si.Child("file", "http://jabber.org/protocol/si/profile/file-transfer"));
    }
    {
        // A non-zero offset adds file/range with that offset; 5 GiB again checks that offsets
        // above 32 bits are written in full.
        const XmlDocument doc = Parse(build.Acceptance("offer1", 5368709120LL));
        EXPECT_EQ(doc.Root()
                      .Child("si", "http://jabber.org/protocol/si")
                      .Child("file", "http://jabber.org/protocol/si/profile/file-transfer")
                      .Child("range", "http://jabber.org/protocol/si/profile/file-transfer")
                      .Attribute("offset"),
                  "5368709120");
    }
    {
        // The open's iq id is the stream id "S1", and stanza='message' tells the peer that data
        // blocks come in messages rather than iqs.
        const XmlDocument doc = Parse(build.Open(4096));
        const XmlElement open = doc.Root().Child("open", "http://jabber.org/protocol/ibb");
        EXPECT_EQ(doc.Root().Attribute("type"), "set");
        EXPECT_EQ(doc.Root().Attribute("id"), "S1");
        EXPECT_EQ(open.Attribute("sid"), "S1");
        EXPECT_EQ(open.Attribute("block-size"), "4096");
        EXPECT_EQ(open.Attribute("stanza"), "message");
    }
    {
        // The explicit length 7 keeps the leading NUL, which a char* constructor would stop at;
        // NUL, 0x01 and 0xFF show that base64 carries arbitrary bytes.
        const std::string bytes("\0\x01\xFFwho?", 7);
        // Sequence 65535 is the largest value a 16-bit counter holds.
        const XmlDocument doc = Parse(build.Data(65535, bytes));
        const XmlElement data = doc.Root().Child("data", "http://jabber.org/protocol/ibb");
        EXPECT_EQ(doc.Root().LocalName(), "message");
        EXPECT_EQ(data.Attribute("seq"), "65535");
        EXPECT_EQ(data.Attribute("sid"), "S1");
        EXPECT_EQ(Base64Decode(data.Text()), bytes);
    }
    {
        const XmlDocument doc = Parse(build.Close());
        EXPECT_EQ(doc.Root().Child("close", "http://jabber.org/protocol/ibb").Attribute("sid"),
                  "S1");
    }
    {
        // A plain acknowledgement: an empty result iq that answers the given id.
        const XmlDocument doc = Parse(build.Result("q7"));
        EXPECT_EQ(doc.Root().Attribute("type"), "result");
        EXPECT_EQ(doc.Root().Attribute("id"), "q7");
        EXPECT_FALSE(doc.Root().HasChildElements());
    }
}

TEST(IbbStanzasTest, ErrorsAndExtensionStanzas) {
    TIbbStanzas build("alice@localhost/home", "S1");
    struct Case {
        std::string xml;
        const char* code;
        const char* type;
        const char* condition;
    };
    // Each builder's code, error type and defined condition, with the reason "why" as the
    // condition's text; all three answer the stream id "S1".
    const Case errors[] = {
        {build.CancelError("why"), "404", "cancel", "item-not-found"},
        {build.StopError("why"), "405", "stop", "session-stoped"},
        {build.EndedError("why"), "404", "cancel", "session-stoped"},
    };
    for (const Case& c : errors) {
        const XmlDocument doc = Parse(c.xml);
        const XmlElement error = doc.Root().FirstChild("error");
        EXPECT_EQ(doc.Root().Attribute("type"), "error");
        EXPECT_EQ(doc.Root().Attribute("id"), "S1");
        EXPECT_EQ(error.Attribute("code"), c.code);
        EXPECT_EQ(error.Attribute("type"), c.type);
        EXPECT_EQ(error.Child(c.condition, "urn:ietf:params:xml:ns:xmpp-stanzas").Text(), "why");
    }
    {
        // The XEP-0095 refusal, answering the offer's own id.
        const XmlDocument doc =
            Parse(build.AnswerError("offer1", {"cancel", "forbidden", "403"}, "Offer Declined"));
        const XmlElement error = doc.Root().FirstChild("error");
        EXPECT_EQ(doc.Root().Attribute("type"), "error");
        EXPECT_EQ(doc.Root().Attribute("id"), "offer1");
        EXPECT_EQ(doc.Root().Attribute("to"), "alice@localhost/home");
        EXPECT_EQ(error.Attribute("code"), "403");
        EXPECT_EQ(error.Attribute("type"), "cancel");
        // The condition element is present but empty here; the reason goes into a separate text
        // element.
        EXPECT_TRUE(error.Child("forbidden", "urn:ietf:params:xml:ns:xmpp-stanzas"));
        EXPECT_FALSE(error.Child("forbidden", "urn:ietf:params:xml:ns:xmpp-stanzas").Text().size());
        EXPECT_EQ(error.Child("text", "urn:ietf:params:xml:ns:xmpp-stanzas").Text(),
                  "Offer Declined");
        // An empty code leaves out the code attribute, and an empty reason leaves out the text
        // element.
        const XmlDocument plain = Parse(build.AnswerError("d1", {"modify", "bad-request", ""}, ""));
        EXPECT_FALSE(plain.Root().FirstChild("error").HasAttribute("code"));
        EXPECT_FALSE(
            plain.Root().FirstChild("error").Child("text", "urn:ietf:params:xml:ns:xmpp-stanzas"));
    }
    // The limits map in order to the MS, MSI, MSO and SKI attributes.
    TIbbStanzas::Limits limits{3072, 2048, 1024, 0.5};
    // The first argument is a bit mask of which limits to send; 1|2|4|1024 puts in all four
    // attributes checked below.
    const XmlDocument params = Parse(build.Params(1 | 2 | 4 | 1024, limits));
    const XmlElement p = params.Root().Child("params", "kvn:qfx:iq:ibb:params");
    EXPECT_EQ(p.Attribute("sid"), "S1");
    EXPECT_EQ(p.Attribute("MS"), "3072");
    EXPECT_EQ(p.Attribute("MSI"), "2048");
    EXPECT_EQ(p.Attribute("MSO"), "1024");
    EXPECT_EQ(p.Attribute("SKI"), "0.5");
    // With the mask 4 alone, MS and SKI are left out, so each attribute is written only when its
    // bit is set.
    const XmlDocument some = Parse(build.Params(4, limits));
    EXPECT_FALSE(some.Root().FirstChild("params").HasAttribute("MS"));
    EXPECT_FALSE(some.Root().FirstChild("params").HasAttribute("SKI"));
    // Suspend sits in the ibb namespace, while Resume uses the bytestreams namespace.
    EXPECT_TRUE(Parse(build.Suspend()).Root().Child("suspend", "http://jabber.org/protocol/ibb"));
    EXPECT_TRUE(
        Parse(build.Resume()).Root().Child("resume", "http://jabber.org/protocol/bytestreams"));
}

TEST(IbbStanzasTest, FactorUsesAPointWhateverTheLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, because a later setlocale call may overwrite the string that the pointer refers to.
    const std::string saved = old != nullptr ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // may be missing: then "C" stays
    // A locale such as de_DE uses a decimal comma, so printf-style formatting would give "0,5";
    // the factor must always be written with a point.
    EXPECT_EQ(TIbbStanzas::FormatFactor(0.5), "0.5");
    EXPECT_EQ(TIbbStanzas::FormatFactor(1), "1");
    // Empty optionals, whether written {} or std::nullopt, mark inputs that must be refused.
    // "1e999" overflows a double, and negatives, nan, inf, a comma and trailing text are refused
    // as well.
    const std::pair<const char*, std::optional<double>> parses[] = {
        {"0.5", 0.5},
        {"2", 2.0},
        {"0", 0.0},
        {"1,5", std::nullopt},
        {"", {}},
        {"-0.5", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1e999", {}},
        {"0.5x", std::nullopt},
    };
    for (const auto& [text, expected] : parses) {
        // Starts at -1 so that a parse which accepts but forgets to store its value fails the
        // comparison.
        double value = -1;
        EXPECT_EQ(TIbbStanzas::ParseFactor(text, value), expected.has_value()) << text;
        if (expected) {
            EXPECT_EQ(value, *expected) << text;
        }
    }
    // Restores the locale for later tests; only EXPECTs come before this line, so it is always
    // reached.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// Folder parts were handled unevenly: "a/x" gave "x" while "../x" and
// "C:\\x" were refused outright. Every kind of folder part is now dropped the
// same way and the last part kept when it is usable.
TEST(OfferedNameTest, EveryFolderPartIsDroppedTheSameWay) {
    // Only the last part of the path is kept, whatever the separator, a drive prefix or a UNC
    // share. Names that end up empty, ".", ".." or with a trailing slash give nullopt, while
    // "..a.txt" is an ordinary name and is kept.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"a.txt", "a.txt"},
        {"a/x", "x"},
        {"../x", "x"},
        {"a\\x", "x"},
        {"sub/dir/a.txt", "a.txt"},
        {"sub\\dir\\a.txt", "a.txt"},
        {"./a.txt", "a.txt"},
        {"sub/../../a.txt", "a.txt"},
        {"..\\a.txt", "a.txt"},
        {"/etc/passwd", "passwd"},
        {"\\\\server\\share\\a.txt", "a.txt"},
        {"C:\\Windows\\a.txt", "a.txt"},
        {"c:a.txt", "a.txt"},
        {"..", std::nullopt},
        {"a/..", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"dir/", std::nullopt},
        {"..a.txt", "..a.txt"},
        {"файл.txt", "файл.txt"},
    };
    for (const auto& [offered, expected] : cases) {
        EXPECT_EQ(ConfineOfferedName(offered), expected) << offered;
    }
    // PathInFolder joins the confined name to the folder. A trailing slash on the folder is not
    // doubled, and a name that confines to nothing gives nullopt.
    EXPECT_EQ(PathInFolder("/home/u/Downloads/", "x/y.bin"), "/home/u/Downloads/y.bin");
    EXPECT_EQ(PathInFolder("/", "y.bin"), "/y.bin");
    EXPECT_EQ(PathInFolder("/home/u", "../y.bin"), "/home/u/y.bin");
    EXPECT_EQ(PathInFolder("/home/u", ".."), std::nullopt);
}

// Control characters and bidirectional marks went into the saved name, where
// an override can make "txt.exe" read as "exe.txt".
TEST(OfferedNameTest, CharactersThatDisguiseANameAreReplaced) {
    // Each disallowed character becomes one '_' however many bytes it takes: bidirectional marks,
    // C0 and C1 controls, DEL and invalid UTF-8 bytes. Other non-ASCII text, such as the em dash,
    // stays unchanged.
    const std::pair<std::string_view, std::string> cases[] = {
        {"photo\xE2\x80\xAEgpj.exe", "photo_gpj.exe"},  // U+202E right-to-left override
        {"a\xE2\x80\xAA"
         "b\xE2\x80\xAB"
         "c\xE2\x80\xAC"
         "d\xE2\x80\xAD"
         "e.txt",
         "a_b_c_d_e.txt"},
        {"a\xE2\x81\xA6"
         "b\xE2\x81\xA9.txt",
         "a_b_.txt"},  // U+2066, U+2069
        {"a\xE2\x80\x8E"
         "b\xE2\x80\x8F.txt",
         "a_b_.txt"},                                                           // U+200E, U+200F
        {std::string_view("tab\there\nnul\0x.txt", 18), "tab_here_nul_x.txt"},  // C0 controls
        {"del\x7F\xC2\x85.txt", "del__.txt"},  // DEL, and C1 U+0085
        {"bad\xFF"
         "byte.txt",
         "bad_byte.txt"},
        {"\xE2\x80\x94 dash \xE2\x80\x94.txt", "\xE2\x80\x94 dash \xE2\x80\x94.txt"},
    };
    // EscapeForLog keeps the failure message readable when the input holds controls or
    // bidirectional marks.
    for (const auto& [offered, expected] : cases) {
        EXPECT_EQ(ConfineOfferedName(offered), expected) << EscapeForLog(offered);
    }
    EXPECT_EQ(EscapeForLog("photo\xE2\x80\xAEgpj.exe\n"), "photo\\u202Egpj.exe\\u000A");
}

// An offered name longer than a file system takes failed only when the file
// was opened; it is now cut up front, keeping its extension, with room for
// the partial file's ".!ft".
TEST(OfferedNameTest, LongNamesAreShortenedKeepingTheExtension) {
    // A stem of 400 bytes exceeds the limit, and the "dir/" prefix is dropped before the name is
    // cut.
    const std::string longStem(400, 'n');
    const auto fitted = ConfineOfferedName("dir/" + longStem + ".tar.gz");
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->size(), kMaxOfferedNameBytes);
    // Only the last extension, ".gz", is kept; ".tar" goes with the cut stem.
    EXPECT_EQ(fitted->substr(fitted->size() - 3), ".gz");
    // The 4 bytes are the ".!ft" suffix that the partial file adds, which must still fit within
    // the file system's limit.
    EXPECT_LE(fitted->size() + 4, kMaxFileNameBytes);

    // Two-byte characters are never split.
    std::string cyrillic;
    // 200 copies of a two-byte letter make 400 bytes, so any cut at an odd byte would split a
    // character.
    for (int i = 0; i < 200; ++i) {
        cyrillic += "ж";
    }
    const auto cut = ConfineOfferedName(cyrillic + ".txt");
    ASSERT_TRUE(cut);
    EXPECT_LE(cut->size(), kMaxOfferedNameBytes);
    EXPECT_EQ(cut->substr(cut->size() - 4), ".txt");
    // The stem of the cut name must be an even number of bytes, meaning it holds only whole
    // two-byte letters.
    EXPECT_EQ((cut->size() - 4) % 2, 0u);

    // An "extension" too long to be one is cut like the rest.
    const auto noExtension = ConfineOfferedName("a." + longStem);
    ASSERT_TRUE(noExtension);
    EXPECT_EQ(*noExtension, ("a." + longStem).substr(0, kMaxOfferedNameBytes));

    // NumberedName puts " (n)" before the last extension, or at the end when there is none.
    EXPECT_EQ(NumberedName("a.txt", 2), "a (2).txt");
    EXPECT_EQ(NumberedName("archive", 1), "archive (1)");
    // Numbering a name that is already at the limit must shorten the stem to make room, while
    // still keeping " (12)" and ".gz".
    const std::string numbered = NumberedName(*fitted, 12);
    EXPECT_LE(numbered.size(), kMaxOfferedNameBytes);
    EXPECT_EQ(numbered.substr(numbered.size() - 8), " (12).gz");
}

// A standard peer (carol) scripted by hand against one of our sides.
class StandardPeerTest : public ::testing::Test {
  protected:
    // Auto-receive is set before Start, which loads the settings, so offers from carol are
    // accepted without asking the UI.
    void SetUp() override {
        ours.SetBool(settings::kFileTransferKey, settings::file_transfer::kAutoReceive, true);
        ours.Start();
    }
    // Send stamps carol as the sender; Pump then delivers the stanza and runs what it posts, so
    // ours' answers are already in carol.inbox on return.
    void FromCarol(const std::string& xml) {
        ASSERT_TRUE(wire.Send(carol, xml));
        wire.Pump();
    }
    // On an empty inbox the test fails but "" is returned, so the checks that follow fail in turn
    // instead of crashing.
    std::string TakeOne() {
        EXPECT_FALSE(carol.inbox.empty());
        if (carol.inbox.empty()) {
            return {};
        }
        std::string xml = carol.inbox.front();
        carol.inbox.pop_front();
        return xml;
    }

    // Declared before the sides, because members are built in declaration order and each Side
    // keeps references to the clock and the wire.
    ManualClock clock;
    Wire wire;
    Side ours{"bob@localhost/work", clock, wire};
    Side carol{"carol@localhost/pc", clock, wire, true};
};

TEST_F(StandardPeerTest, ReceivesFromAStandardSenderInMessagesOrIqs) {
    for (const bool inIq : {false, true}) {
        SCOPED_TRACE(inIq ? "data in iq" : "data in messages");
        std::string content;
        // Three thousand bytes of a repeating pattern; the cast wraps i * 7 modulo 256.
        for (int i = 0; i < 3000; ++i) {
            content += static_cast<char>(i * 7);
        }
        const std::string name = inIq ? "iq.bin" : "msg.bin";
        const std::string sid = inIq ? "ibb-iq" : "ibb-msg";
        std::string offer = kXep96Offer;
        offer.replace(offer.find("receiver@jabber.org/resource"), 28, ours.jid);
        offer.replace(offer.find("id='a0'"), 7, "id='" + sid + "'");
        offer.replace(offer.find("test.txt"), 8, name);
        offer.replace(offer.find("1022"), 4, "3000");
        // The offered hash is replaced by the digest of the real content, so that ours' check at
        // the end passes.
        offer.replace(offer.find("552da749930852c69ae5d2141d3766b1"), 32, Md5Hex(content));
        FromCarol(offer);

        const std::string accept = TakeOne();
        EXPECT_EQ(AttributeOf(accept, "iq", "type"), "result");
        // The acceptance answers the offer's iq id, not the stream id.
        EXPECT_EQ(AttributeOf(accept, "iq", "id"), "offer1");
        EXPECT_TRUE(accept.find("<value>http://jabber.org/protocol/ibb</value>") !=
                    std::string::npos);

        // The stanza attribute tells ours whether blocks will come in iqs or in messages, and the
        // block size is 1024 bytes.
        FromCarol("<iq type='set' id='jn3h8g65' to='" + ours.jid +
                  "'><open xmlns='http://jabber.org/protocol/ibb' block-size='1024' sid='" + sid +
                  "' stanza='" + (inIq ? "iq" : "message") + "'/></iq>");
        const std::string opened = TakeOne();
        EXPECT_EQ(AttributeOf(opened, "iq", "type"), "result");
        EXPECT_EQ(AttributeOf(opened, "iq", "id"), "jn3h8g65");
        // A standard peer gets only the result; our extension's params stanza is not sent to it.
        EXPECT_TRUE(carol.inbox.empty()) << "no extension parameters to a standard peer";

        // For 3000 bytes in blocks of 1024 this gives sequence numbers 0, 1 and 2, and the last
        // block holds 952 bytes.
        for (int seq = 0; seq * 1024 < 3000; ++seq) {
            const std::string chunk = Base64Encode(content.substr(seq * 1024, 1024));
            const std::string id = "blk" + std::to_string(seq);
            const std::string data = "<data xmlns='http://jabber.org/protocol/ibb' seq='" +
                                     std::to_string(seq) + "' sid='" + sid + "'>" + chunk +
                                     "</data>";
            // Each block in an iq must be acknowledged with a result; blocks in messages get no
            // answer.
            if (inIq) {
                FromCarol("<iq type='set' id='" + id + "' to='" + ours.jid + "'>" + data + "</iq>");
                const std::string ack = TakeOne();
                EXPECT_EQ(AttributeOf(ack, "iq", "type"), "result");
                EXPECT_EQ(AttributeOf(ack, "iq", "id"), id);
            } else {
                FromCarol("<message id='" + id + "' to='" + ours.jid + "'>" + data + "</message>");
            }
        }
        EXPECT_TRUE(carol.inbox.empty());
        FromCarol("<iq type='set' id='us71g45j' to='" + ours.jid +
                  "'><close xmlns='http://jabber.org/protocol/ibb' sid='" + sid + "'/></iq>");
        const std::string closed = TakeOne();
        EXPECT_EQ(AttributeOf(closed, "iq", "type"), "result");
        EXPECT_EQ(AttributeOf(closed, "iq", "id"), "us71g45j");
        // The file is complete after the close, and neither a live session nor a stored one
        // remains for resuming.
        EXPECT_TRUE(ReadFile(ours.downloads + "/" + name) == content);
        EXPECT_TRUE(ours.Sessions().empty());
        EXPECT_FALSE(ours.HasStoredSessions());
    }
}

TEST_F(StandardPeerTest, StandardSenderClosingEarlyLeavesNoPartialFile) {
    std::string offer = kXep96Offer;
    offer.replace(offer.find("receiver@jabber.org/resource"), 28, ours.jid);
    FromCarol(offer);
    TakeOne();
    // This open has no stanza attribute.
    FromCarol("<iq type='set' id='o' to='" + ours.jid +
              "'><open xmlns='http://jabber.org/protocol/ibb' block-size='4096' sid='a0'/></iq>");
    TakeOne();
    FromCarol("<message id='m' to='" + ours.jid +
              "'><data xmlns='http://jabber.org/protocol/ibb' seq='0' sid='a0'>" +
              Base64Encode("part of it") + "</data></message>");
    // A partial file must exist after the first block, so that the check after the close shows the
    // partial file being removed.
    ASSERT_EQ(PartialsOf(ours.downloads + "/test.txt").size(), 1u);
    FromCarol("<iq type='set' id='c' to='" + ours.jid +
              "'><close xmlns='http://jabber.org/protocol/ibb' sid='a0'/></iq>");
    EXPECT_TRUE(ours.Sessions().empty());
    EXPECT_TRUE(PartialsOf(ours.downloads + "/test.txt").empty());
    EXPECT_FALSE(Exists(ours.downloads + "/test.txt"));
    // The close comes before the offered 1022 bytes have arrived, so the transfer ends without a
    // final file.
    EXPECT_FALSE(ours.HasStoredSessions()) << "without the extension nothing can be resumed";
}

TEST_F(StandardPeerTest, SendsToAStandardReceiver) {
    // A file of 2500 bytes of the fixed pattern with seed 5.
    const std::string source = ours.MakeFile("out.bin", 2500, 5);
    TIBBSession* session = ours.manager->SendInBand(carol.jid, source);
    // Start sends the offer through the wire; Pump then moves it into carol.inbox.
    session->Start();
    wire.Pump();
    const std::string offer = TakeOne();
    const XmlDocument offerDoc = Parse(offer);
    const auto read = ReadSiOffer(offerDoc.Root());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, "out.bin");
    EXPECT_EQ(read->size, 2500);
    EXPECT_EQ(read->hash, Md5Hex(ReadFile(source)));

    // The XEP-0096 acceptance, without our extension.
    FromCarol("<iq type='result' to='" + ours.jid + "' id='" + read->iqId +
              "'><si xmlns='http://jabber.org/protocol/si'><feature "
              "xmlns='http://jabber.org/protocol/feature-neg'><x xmlns='jabber:x:data' "
              "type='submit'><field var='stream-method'><value>http://jabber.org/protocol/ibb"
              "</value></field></x></feature></si></iq>");
    const std::string open = TakeOne();
    EXPECT_EQ(AttributeOf(open, "open", "sid"), read->sid);
    // Without our extension in the acceptance, the sender opens with a block size of 1024.
    EXPECT_EQ(AttributeOf(open, "open", "block-size"), "1024");
    FromCarol("<iq type='result' to='" + ours.jid + "' id='" + AttributeOf(open, "iq", "id") +
              "'/>");
    // Once the open is acknowledged the session is in progress, and its expansion stays 0 because
    // carol showed no extension.
    EXPECT_EQ(session->Status(), kProgress);
    EXPECT_EQ(session->Expansion(), 0);
    EXPECT_TRUE(carol.inbox.empty()) << "no extension parameters to a standard peer";

    // Run drives scheduler rounds until one sends nothing. For 2500 bytes at 1024 per block that
    // is sequence numbers 0 to 2 and then the close.
    wire.Run();
    std::string received;
    int expectedSeq = 0;
    std::string close;
    // Every stanza that is not data is taken as the close; the ASSERT below checks that it really
    // is one.
    while (!carol.inbox.empty()) {
        const std::string xml = TakeOne();
        if (HasElement(xml, "data")) {
            EXPECT_EQ(AttributeOf(xml, "data", "seq"), std::to_string(expectedSeq++));
            const XmlDocument doc = Parse(xml);
            received += Base64Decode(doc.Root().FirstChild("data").Text());
        } else {
            close = xml;
        }
    }
    EXPECT_TRUE(received == ReadFile(source));
    ASSERT_TRUE(HasElement(close, "close"));
    // Acknowledging the close finishes the transfer, leaving no session and nothing stored.
    FromCarol("<iq type='result' to='" + ours.jid + "' id='" + AttributeOf(close, "iq", "id") +
              "'/>");
    EXPECT_TRUE(ours.Sessions().empty());
    EXPECT_FALSE(ours.HasStoredSessions());
}

TEST_F(StandardPeerTest, DeclinedOfferEndsTheSession) {
    ScopedBoxes boxes;
    TIBBSession* session = ours.manager->SendInBand(carol.jid, ours.MakeFile("no.bin", 10));
    session->Start();
    wire.Pump();
    const std::string offer = TakeOne();
    // The refusal answers the offer's own iq id, with the reason in the text element.
    FromCarol("<iq type='error' to='" + ours.jid + "' id='" + AttributeOf(offer, "iq", "id") +
              "'><error code='403' type='cancel'><forbidden "
              "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/><text "
              "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>Offer Declined</text></error></iq>");
    EXPECT_TRUE(ours.Sessions().empty());
    EXPECT_TRUE(carol.inbox.empty()) << "a peer's cancel is not answered";
    ASSERT_EQ(boxes.boxes->shown.size(), 1u);
    // The box text is expected to hold the peer's reason after a fixed prefix.
    EXPECT_NE(boxes.boxes->shown[0].second.find("REMOUTE user: \n\rOffer Declined"),
              std::string::npos)
        << "the reason a standard peer gives in <text>";
}

// Regression: declining answered an id the peer never sent (the stream id)
// with the reason inside a condition no standard peer knows.
TEST_F(StandardPeerTest, DecliningAStandardOfferAnswersItsIqWithForbidden) {
    // Auto-receive is switched off and the settings reloaded, so the offer waits in the list for a
    // decision instead of being accepted.
    ours.SetBool(settings::kFileTransferKey, settings::file_transfer::kAutoReceive, false);
    ours.manager->LoadSettings();
    std::string offer = kXep96Offer;
    offer.replace(offer.find("receiver@jabber.org/resource"), 28, ours.jid);
    FromCarol(offer);
    ASSERT_EQ(ours.Sessions().size(), 1u);
    EXPECT_TRUE(carol.inbox.empty());
    // Cancel stands in for the user declining the waiting offer.
    ours.Session()->Cancel("Session cancelled by user", false);
    wire.Pump();
    const std::string answer = TakeOne();
    const XmlDocument doc = Parse(answer);
    const XmlElement error = doc.Root().FirstChild("error");
    EXPECT_EQ(doc.Root().Attribute("type"), "error");
    // The answer uses the offer's iq id "offer1", with forbidden, code 403 and the cancel reason
    // as its text.
    EXPECT_EQ(doc.Root().Attribute("id"), "offer1");
    EXPECT_EQ(error.Attribute("code"), "403");
    EXPECT_EQ(error.Attribute("type"), "cancel");
    EXPECT_TRUE(error.Child("forbidden", "urn:ietf:params:xml:ns:xmpp-stanzas"));
    EXPECT_EQ(error.Child("text", "urn:ietf:params:xml:ns:xmpp-stanzas").Text(),
              "Session cancelled by user");
    EXPECT_TRUE(carol.inbox.empty());
    EXPECT_TRUE(ours.Sessions().empty());
}

// Carol sends to ours, which accepts at once.
class StandardSenderTest : public StandardPeerTest {
  protected:
    // Carol offers `content` as `name` on stream `sid` and opens it with this
    // block-size text (none when null); returns ours' answer to the open.
    std::string OfferAndOpen(const std::string& sid, const std::string& name,
                             const std::string& content, const char* blockSize) {
        std::string offer = kXep96Offer;
        offer.replace(offer.find("receiver@jabber.org/resource"), 28, ours.jid);
        // Each case gets its own offer iq id, "o-" followed by the sid, so that answers from
        // different cases can be told apart.
        offer.replace(offer.find("id='offer1'"), 11, "id='o-" + sid + "'");
        offer.replace(offer.find("id='a0'"), 7, "id='" + sid + "'");
        offer.replace(offer.find("test.txt"), 8, name);
        offer.replace(offer.find("1022"), 4, std::to_string(content.size()));
        offer.replace(offer.find("552da749930852c69ae5d2141d3766b1"), 32, Md5Hex(content));
        FromCarol(offer);
        const std::string accept = TakeOne();
        EXPECT_EQ(AttributeOf(accept, "iq", "type"), "result") << accept;
        return Open(sid, blockSize);
    }
    std::string Open(const std::string& sid, const char* blockSize) {
        // A null blockSize leaves out the attribute; an empty string still writes block-size=''.
        const std::string size =
            blockSize != nullptr ? std::string(" block-size='") + blockSize + "'" : "";
        FromCarol("<iq type='set' id='open-" + sid + "' to='" + ours.jid +
                  "'><open xmlns='http://jabber.org/protocol/ibb'" + size + " sid='" + sid +
                  "'/></iq>");
        return TakeOne();
    }
    // One data block, in an iq (id "d-<sid>") or a message.
    void Data(const std::string& sid, int seq, const std::string& text, bool inIq) {
        const std::string data = "<data xmlns='http://jabber.org/protocol/ibb' seq='" +
                                 std::to_string(seq) + "' sid='" + sid + "'>" + text + "</data>";
        if (inIq) {
            FromCarol("<iq type='set' id='d-" + sid + "' to='" + ours.jid + "'>" + data + "</iq>");
        } else {
            FromCarol("<message id='m-" + sid + "' to='" + ours.jid + "'>" + data + "</message>");
        }
    }
    // Returns the local name of the first element inside error, which is the condition, or "" when
    // there is none.
    static std::string Condition(const std::string& xml) {
        const XmlDocument doc = Parse(xml);
        const XmlElement condition = doc.Root().FirstChild("error").FirstChildElement();
        return condition ? condition.LocalName() : std::string();
    }
};

// Regression: unusable block-sizes (0, -5, "abc", 70000) were taken.
TEST_F(StandardSenderTest, OpenWithAnUnusableBlockSizeIsRefusedAndMayBeRetried) {
    struct Case {
        const char* blockSize;
        const char* condition;  // "" when accepted
    };
    // Zero, negative, non-numeric and empty values are bad requests. Values above 65535 are
    // resource constraints, and 65535 and 16 are taken as they are.
    const Case cases[] = {
        {"0", "bad-request"},
        {"-5", "bad-request"},
        {"abc", "bad-request"},
        {"", "bad-request"},
        {"70000", "resource-constraint"},
        {"65536", "resource-constraint"},
        {"65535", ""},
        {"16", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("block-size ") + c.blockSize);
        const std::string sid = "bs" + std::to_string(n++);
        const std::string answer = OfferAndOpen(sid, sid + ".bin", "0123456789", c.blockSize);
        EXPECT_EQ(AttributeOf(answer, "iq", "id"), "open-" + sid);
        ASSERT_EQ(ours.Sessions().size(), 1u);
        // An empty condition string means the open is expected to be accepted.
        if (*c.condition != '\0') {
            EXPECT_EQ(AttributeOf(answer, "iq", "type"), "error");
            EXPECT_EQ(AttributeOf(answer, "error", "type"), "modify");
            EXPECT_EQ(Condition(answer), c.condition);
            // A refused open leaves the session waiting in kRequest, so the same sid can be opened
            // again, here with 4096.
            EXPECT_EQ(ours.Session()->Status(), kRequest) << "the sender may open again";
            const std::string retried = Open(sid, "4096");
            EXPECT_EQ(AttributeOf(retried, "iq", "type"), "result");
        } else {
            EXPECT_EQ(AttributeOf(answer, "iq", "type"), "result");
            EXPECT_EQ(ours.Session()->PaketSize(), std::atoi(c.blockSize));
        }
        EXPECT_EQ(ours.Session()->Status(), kProgress);
        // The ten bytes fit in one block even at a block size of 16.
        Data(sid, 0, Base64Encode("0123456789"), false);
        FromCarol("<iq type='set' id='c' to='" + ours.jid +
                  "'><close xmlns='http://jabber.org/protocol/ibb' sid='" + sid + "'/></iq>");
        // The answer to the close is taken only to empty the inbox.
        TakeOne();
        EXPECT_EQ(ReadFile(ours.downloads + "/" + sid + ".bin"), "0123456789");
        EXPECT_TRUE(ours.Sessions().empty());
    }
}

// Regression: blocks out of sequence got no answer in an iq and an
// unsolicited "stop" error left the receive waiting where nothing resumes
// it; data that is no base64 was taken; a block beyond the block-size or
// the offered size was written.
TEST_F(StandardSenderTest, BlockThatCannotBeTakenIsRefusedAndTheStreamClosed) {
    struct Case {
        const char* what;
        std::string content;  // offered
        const char* blockSize;
        int seq;
        std::string text;  // of the data element
        const char* condition;
    };
    const std::string ten = "0123456789";
    // The cases cover a wrong sequence number, text that is not base64, 4096 bytes under a block
    // size of 16, and 5000 bytes against an offered size of 10.
    const Case cases[] = {
        {"out of sequence", ten, "4096", 1, Base64Encode(ten), "unexpected-request"},
        {"not base64", ten, "4096", 0, "!!!!@@@@", "bad-request"},
        {"base64 with a stray letter", ten, "4096", 0, Base64Encode(ten) + "*", "bad-request"},
        {"above the block-size", std::string(8192, 'b'), "16", 0,
         Base64Encode(std::string(4096, 'b')), "bad-request"},
        {"past the offered size", ten, "8192", 0, Base64Encode(std::string(5000, 'p')),
         "not-acceptable"},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (const bool inIq : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (inIq ? " in an iq" : " in a message"));
            // The counter gives each run, in an iq and in a message, its own stream id and file
            // name.
            const std::string sid = "bad" + std::to_string(n++);
            const std::string name = sid + ".bin";
            ASSERT_EQ(AttributeOf(OfferAndOpen(sid, name, c.content, c.blockSize), "iq", "type"),
                      "result");
            Data(sid, c.seq, c.text, inIq);
            // Only a block sent in an iq gets an error answer; in both forms ours then closes the
            // stream itself.
            if (inIq) {
                const std::string answer = TakeOne();
                EXPECT_EQ(AttributeOf(answer, "iq", "type"), "error");
                EXPECT_EQ(AttributeOf(answer, "iq", "id"), "d-" + sid);
                EXPECT_EQ(AttributeOf(answer, "error", "type"), "cancel");
                EXPECT_EQ(Condition(answer), c.condition);
            }
            const std::string close = TakeOne();
            EXPECT_EQ(AttributeOf(close, "iq", "type"), "set");
            EXPECT_EQ(AttributeOf(close, "close", "sid"), sid);
            EXPECT_TRUE(carol.inbox.empty());
            EXPECT_TRUE(ours.Sessions().empty());
            EXPECT_FALSE(ours.HasStoredSessions());
            EXPECT_FALSE(Exists(ours.downloads + "/" + name));
            // No file in the folder may be larger than the offered size, which shows that the
            // rejected bytes were never written.
            for (const auto& entry : std::filesystem::directory_iterator(ours.downloads)) {
                EXPECT_LE(entry.file_size(), c.content.size()) << entry.path();
            }
        }
    }
}

// The digest of a received file is checked on a worker thread; a close that
// arrives meanwhile is answered when the check is done.
TEST_F(StandardSenderTest, CloseDuringTheDigestCheckIsAnsweredAfterIt) {
    for (const bool intact : {true, false}) {
        SCOPED_TRACE(intact ? "digest matches" : "digest differs");
        const std::string sid = intact ? "chk1" : "chk2";
        // At 65535 per block, 200000 bytes make three full blocks and a last block of 3395 bytes.
        const std::string content(200000, intact ? 'c' : 'd');
        OfferAndOpen(sid, sid + ".bin", content, "65535");
        std::string sent = content;
        if (!intact) {
            // One byte is changed, but the offer still carries the digest of the unchanged
            // content, so the check must fail.
            sent[5] = 'x';
        }
        int seq = 0;
        std::size_t at = 0;
        // The loop stops before the last block, which is sent below together with the close.
        for (; at + 65535 < sent.size(); at += 65535) {
            Data(sid, seq++, Base64Encode(sent.substr(at, 65535)), false);
        }
        // Last block and close delivered together: the check is still
        // running when the close is handled.
        ASSERT_EQ(ours.Sessions().size(), 1u);
        // Send only queues the stanza; nothing is delivered until the Pump below, so the last
        // block and the close arrive in one pump.
        ASSERT_TRUE(wire.Send(carol, "<message id='m' to='" + ours.jid +
                                         "'><data xmlns='http://jabber.org/protocol/ibb' seq='" +
                                         std::to_string(seq) + "' sid='" + sid + "'>" +
                                         Base64Encode(sent.substr(at)) + "</data></message>"));
        ASSERT_TRUE(wire.Send(carol, "<iq type='set' id='c-" + sid + "' to='" + ours.jid +
                                         "'><close xmlns='http://jabber.org/protocol/ibb' sid='" +
                                         sid + "'/></iq>"));
        // Pump waits for the digest result that the worker thread posts, and only then is the
        // close answered.
        wire.Pump();
        const std::string answer = TakeOne();
        EXPECT_EQ(AttributeOf(answer, "iq", "id"), "c-" + sid);
        EXPECT_EQ(AttributeOf(answer, "iq", "type"), intact ? "result" : "error");
        EXPECT_TRUE(ours.Sessions().empty());
        // The final file exists only when the digest matched; in both cases no partial file is
        // left.
        EXPECT_EQ(Exists(ours.downloads + "/" + sid + ".bin"), intact);
        EXPECT_TRUE(PartialsOf(ours.downloads + "/" + sid + ".bin").empty());
    }
}

TEST_F(StandardSenderTest, DataIqIsAnsweredEvenBeforeTheStreamIsOpen) {
    std::string offer = kXep96Offer;
    offer.replace(offer.find("receiver@jabber.org/resource"), 28, ours.jid);
    FromCarol(offer);
    TakeOne();
    // The offer has been accepted but no open has come yet, so the block is unexpected.
    Data("a0", 0, Base64Encode("early"), true);
    const std::string answer = TakeOne();
    EXPECT_EQ(AttributeOf(answer, "iq", "type"), "error");
    EXPECT_EQ(AttributeOf(answer, "iq", "id"), "d-a0");
    EXPECT_EQ(Condition(answer), "unexpected-request");
    ASSERT_EQ(ours.Sessions().size(), 1u);
    // The refused block does not end the session, which still waits for the open in kRequest.
    EXPECT_EQ(ours.Session()->Status(), kRequest);
}

TEST_F(StandardSenderTest, WhiteSpaceInsideTheBase64IsSkipped) {
    const std::string content(300, 'w');
    OfferAndOpen("ws", "ws.bin", content, "4096");
    // 300 bytes encode to 400 base64 characters, into which line breaks are then put at intervals.
    std::string text = Base64Encode(content);
    for (std::size_t i = 76; i < text.size(); i += 77) {
        text.insert(i, "\r\n");
    }
    // A leading space and a trailing tab, besides the line breaks, must all be skipped when
    // decoding.
    Data("ws", 0, " " + text + "\t", true);
    EXPECT_EQ(AttributeOf(TakeOne(), "iq", "type"), "result");
    FromCarol("<iq type='set' id='c' to='" + ours.jid +
              "'><close xmlns='http://jabber.org/protocol/ibb' sid='ws'/></iq>");
    EXPECT_EQ(AttributeOf(TakeOne(), "iq", "type"), "result");
    EXPECT_TRUE(ReadFile(ours.downloads + "/ws.bin") == content);
}

// A standard sender that vanished left the receive in "Wait", where nothing
// can resume it: without our extension it ends, and the person is told why.
TEST_F(StandardSenderTest, VanishedStandardSenderEndsTheReceiveWithTheReason) {
    for (const bool byPresence : {true, false}) {
        SCOPED_TRACE(byPresence ? "peer went offline" : "nothing came for a minute");
        ScopedBoxes boxes;
        const std::string sid = byPresence ? "gone1" : "gone2";
        // Only 4096 of the 5000 offered bytes are sent, so the receive is left unfinished.
        const std::string content(5000, 'g');
        OfferAndOpen(sid, sid + ".bin", content, "4096");
        Data(sid, 0, Base64Encode(content.substr(0, 4096)), false);
        wire.Pump();
        ASSERT_EQ(ours.Sessions().size(), 1u);
        // Earlier answers are cleared, so that anything in the inbox afterwards comes from ending
        // the receive.
        carol.inbox.clear();
        if (byPresence) {
            ours.presence.Apply(carol.jid, "unavailable");
            // The presence book is updated first and the presence stanza is then handed to the
            // manager directly; the test expects 0 back.
            EXPECT_EQ(ours.manager->HandleStanza("<presence from='" + carol.jid +
                                                 "' type='unavailable'/>"),
                      0);
        } else {
            // One Tick before the clock passes kStallSeconds and one after, so the second Tick
            // sees that nothing has arrived for longer than the limit.
            ours.manager->Tick();
            clock.AdvanceSeconds(TJ96Manager::kStallSeconds + 1);
            ours.manager->Tick();
        }
        // The end of the session is posted, so the posts are run and the wire pumped before any
        // check.
        ours.loop.RunPosted();
        wire.Pump();
        // Carol is marked present again, so the next case starts with her online.
        ours.presence.Apply(carol.jid, "");  // back for the next case
        carol.inbox.clear();
        EXPECT_TRUE(ours.Sessions().empty());
        ASSERT_EQ(boxes.boxes->shown.size(), 1u);
        // The single message names the file that was being received.
        EXPECT_NE(boxes.boxes->shown[0].second.find(sid + ".bin"), std::string::npos);
        EXPECT_TRUE(PartialsOf(ours.downloads + "/" + sid + ".bin").empty());
        EXPECT_FALSE(ours.HasStoredSessions());
    }
}

}  // namespace
}  // namespace qfx::testing
