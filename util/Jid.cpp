/*
 * Splits JIDs at the first '@' and the first '/' found in the UTF-8 bytes. Case folding and
 * case-insensitive comparison go through QString, converting from UTF-8 and back.
 */
#include "util/Jid.h"

#include <QString>

#include "util/HexText.h"
#include "util/Utf.h"

namespace qfx {

namespace {

constexpr char kNodeSeparator = '@';
constexpr char kResourceSeparator = '/';
constexpr std::size_t kMinBareLength = 3;

// Both separators are ASCII, so they never occur inside a multi-byte sequence.
std::string_view BeforeResource(std::string_view jid) {
    // find returns npos when there is no '/', and substr then keeps the whole text.
    return jid.substr(0, jid.find(kResourceSeparator));
}

QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::string JidNode(std::string_view jid) {
    return std::string(jid.substr(0, jid.find(kNodeSeparator)));
}

std::string JidDomain(std::string_view jid) {
    // Only the first '@' counts, even one inside the resource: "a/x@y" gives the domain "y".
    const std::size_t at = jid.find(kNodeSeparator);
    if (at == std::string_view::npos) {
        return {};
    }
    const std::string_view rest = jid.substr(at + 1);
    return std::string(rest.substr(0, rest.find(kResourceSeparator)));
}

std::string JidResource(std::string_view jid) {
    const std::size_t slash = jid.find(kResourceSeparator);
    return slash == std::string_view::npos ? std::string() : std::string(jid.substr(slash + 1));
}

std::string JidBare(std::string_view jid) {
    const std::string_view bare = BeforeResource(jid);
    // Cheap check first: fewer bytes than units is impossible.
    if (bare.size() < kMinBareLength || ToUtf16(bare).size() < kMinBareLength) {
        return {};
    }
    return std::string(bare);
}

std::string JidBareLowered(std::string_view jid) {
    const std::string_view bare = BeforeResource(jid);
    // The tail is the '/' and resource, or empty; e.g. "Bob@X/Res" becomes "bob@x/Res".
    return LowerCase(bare) + std::string(jid.substr(bare.size()));
}

std::uint32_t JidResourceNumber(std::string_view jid) {
    // A missing resource, or one that is not 1 to 8 hexadecimal digits, gives 0.
    return HexToInt(JidResource(jid));
}

std::string LowerCase(std::string_view text) {
    return ToQString(text).toLower().toStdString();
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return QString::compare(ToQString(a), ToQString(b), Qt::CaseInsensitive) == 0;
}

}  // namespace qfx
