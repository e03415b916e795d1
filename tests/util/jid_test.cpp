/*
 * Pins down how the Jid helpers split a node@domain/resource string, read the resource as a
 * hexadecimal number, lower-case the bare part and compare case-insensitively with non-ASCII text.
 */
#include "util/Jid.h"

#include <gtest/gtest.h>

namespace qfx {
namespace {

struct JidCase {
    const char* jid;
    const char* node;
    const char* domain;
    const char* resource;
    const char* bare;
};

// In these rows the node is everything before '@', or the whole string without one. The resource
// is everything after the first slash. The bare part is the text before that slash, or the whole
// string when there is none, but it is empty when that text is shorter than three characters, as
// in "ab/c" or "@s/r".
const JidCase kJidCases[] = {
    {"me@srv/pc", "me", "srv", "pc", "me@srv"},
    {"srv/pc", "srv/pc", "", "pc", "srv"},
    {"ab/c", "ab/c", "", "c", ""},
    {"abc/d", "abc/d", "", "d", "abc"},
    {"user@server", "user", "server", "", "user@server"},
    {"user@server/", "user", "server", "", "user@server"},
    {"u@s/r/x@y", "u", "s", "r/x@y", "u@s"},
    {"a/b@c/d", "a/b", "c", "b@c/d", ""},
    {"@s/r", "", "s", "r", ""},
    {"@sv/r", "", "sv", "r", "@sv"},
    {"", "", "", "", ""},
    {"вас/x", "вас/x", "", "x", "вас"},  // three characters, six bytes
    {"вa/x", "вa/x", "", "x", ""},       // three bytes, two characters
    {"\xF0\x9F\x98\x80"
     "a/x",
     "\xF0\x9F\x98\x80"
     "a/x",
     "", "x",
     "\xF0\x9F\x98\x80"
     "a"},  // a surrogate pair and one more unit
};

TEST(Jid, Split) {
    for (const auto& c : kJidCases) {
        SCOPED_TRACE(c.jid);
        EXPECT_EQ(JidNode(c.jid), c.node);
        EXPECT_EQ(JidDomain(c.jid), c.domain);
        EXPECT_EQ(JidResource(c.jid), c.resource);
        EXPECT_EQ(JidBare(c.jid), c.bare);
    }
}

TEST(Jid, ResourceNumber) {
    // The resource is read as hex digits, so 1F gives 31; non-hex text and a missing resource both
    // give 0.
    EXPECT_EQ(JidResourceNumber("a@b/1F"), 31u);
    EXPECT_EQ(JidResourceNumber("a@b/DEADBEEF"), 0xDEADBEEFu);
    EXPECT_EQ(JidResourceNumber("a@b/xyz"), 0u);
    EXPECT_EQ(JidResourceNumber("a@b"), 0u);
}

TEST(Jid, BareLoweredKeepsResourceCase) {
    EXPECT_EQ(JidBareLowered("ВАСЯ@Server.RU/Home"), "вася@server.ru/Home");
    EXPECT_EQ(JidBareLowered("User@Host"), "user@host");
    EXPECT_EQ(JidBareLowered("a@b/Res/MORE"), "a@b/Res/MORE");
    EXPECT_EQ(JidBareLowered(""), "");
}

TEST(Jid, UnicodeCase) {
    EXPECT_EQ(LowerCase("ВАСЯ"), "вася");
    EXPECT_EQ(LowerCase("ÄÖÜ ÀÉ ΑΒΓ"), "äöü àé αβγ");
    EXPECT_EQ(LowerCase("MiXeD 123"), "mixed 123");
    EXPECT_TRUE(EqualsIgnoreCase("Вася@Jabber.RU", "вася@jabber.ru"));
    EXPECT_TRUE(EqualsIgnoreCase("", ""));
    EXPECT_FALSE(EqualsIgnoreCase("вася", "петя"));
    EXPECT_FALSE(EqualsIgnoreCase("ab", "abc"));
}

}  // namespace
}  // namespace qfx
