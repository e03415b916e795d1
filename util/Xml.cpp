/*
 * ParseXml returns a refusal from XmlDocument::Load as the error alternative, while
 * LoadXmlTemplate lets LoadTemplate throw.
 */
#include "util/Xml.h"

#include <utility>

namespace qfx {

XmlParseResult ParseXml(std::string_view text) {
    XmlDocument doc;
    if (auto error = doc.Load(text)) {
        return std::move(*error);
    }
    return doc;
}

XmlDocument LoadXmlTemplate(std::string_view text) {
    XmlDocument doc;
    doc.LoadTemplate(text);
    return doc;
}

}  // namespace qfx
