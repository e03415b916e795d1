// Escaping of text for XML 1.0 output.
//
// The output is always well-formed XML 1.0 character data: the markup
// characters are written as entity references, and characters XML 1.0 does not
// allow at all (C0 controls other than tab, LF and CR; U+FFFE, U+FFFF; encoded
// surrogates) as well as bytes that are not valid UTF-8 become U+FFFD, since
// even a character reference to them would make a server drop the stream.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace qfx {

// Element content: & < > are escaped, CR as &#13; so it survives line-end
// normalisation.
void AppendXmlText(std::string& out, std::string_view text);
// Attribute value for a double-quoted attribute: also " and, so that attribute
// normalisation does not turn them into spaces, tab, LF and CR.
void AppendXmlAttributeValue(std::string& out, std::string_view value);

std::string EscapeXmlText(std::string_view text);
std::string EscapeXmlAttributeValue(std::string_view value);

}  // namespace qfx
