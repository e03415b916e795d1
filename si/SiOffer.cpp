/*
 * Reads a stream-initiation file offer out of a parsed stanza into an SiOffer, and filters its
 * stream methods against the supported ones. ReadSiOffer checks the "si" child, the iq type and
 * the profile first. It then collects the option values, and reads the file element only when
 * there is a method and a stream id.
 */
#include "si/SiOffer.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "si/SiProtocol.h"
#include "util/Text.h"

namespace qfx {

namespace {

int ParseExpansion(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc()) {
        return 0;
    }
    // Only the low byte is kept: "258" gives 2 and "-1" gives 255. Empty text, or text that does
    // not start with a number, gives 0.
    return value & 0xFF;
}

bool IsMd5Hex(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

}  // namespace

std::optional<SiOffer> ReadSiOffer(XmlElement stanza) {
    const XmlElement si = stanza.Child(si::kSi, si::kNsSi);
    if (!si || stanza.Attribute(si::kAttrType) != si::kTypeSet ||
        si.Attribute(si::kAttrProfile) != si::kNsFileTransfer) {
        return std::nullopt;
    }
    SiOffer offer;
    offer.from = stanza.Attribute(si::kAttrFrom);
    offer.iqId = stanza.Attribute(si::kAttrId);
    offer.sid = si.Attribute(si::kAttrId);
    offer.expansion = ParseExpansion(si.Attribute(si::kAttrQfxExpansion));

    const XmlElement field = si.Child(si::kFeature, si::kNsFeatureNeg)
                                 .Child(si::kX, si::kNsXData)
                                 .Child(si::kField, si::kNsXData);
    for (const XmlElement option : field.Children()) {
        if (option.LocalName() == si::kOption && option.NamespaceUri() == si::kNsXData) {
            offer.methods.push_back(option.Child(si::kValue, si::kNsXData).Text());
        }
    }
    // Such an offer is still returned rather than nullopt, with name, size, hash and description
    // left empty.
    if (offer.methods.empty() || offer.sid.empty()) {
        return offer;
    }
    const XmlElement file = si.Child(si::kFile, si::kNsFileTransfer);
    offer.name = file.Attribute(si::kAttrName);
    if (file.HasAttribute(si::kAttrSize)) {
        offer.size = ParseNumber<std::int64_t>(file.Attribute(si::kAttrSize));
    }
    // A digest that cannot be one would only fail the transfer at its end.
    std::string hash = file.Attribute(si::kAttrHash);
    // Exactly 32 hexadecimal digits are stored upper-cased; any other value goes to refusedHash as
    // offered.
    if (IsMd5Hex(hash)) {
        offer.hash = AsciiUpper(std::move(hash));
    } else {
        offer.refusedHash = std::move(hash);
    }
    if (const XmlElement desc = file.Child(si::kDesc, si::kNsFileTransfer);
        desc && desc.HoldsOnlyText()) {
        offer.description = desc.Text();
    }
    return offer;
}

std::vector<std::string> UsableMethods(const std::vector<std::string>& offered,
                                       const std::vector<std::string>& supported) {
    std::vector<std::string> usable;
    for (const std::string& method : offered) {
        // The result follows the offer's order, not the order of supported, and duplicates in the
        // offer are kept.
        if (std::find(supported.begin(), supported.end(), method) != supported.end()) {
            usable.push_back(method);
        }
    }
    return usable;
}

}  // namespace qfx
