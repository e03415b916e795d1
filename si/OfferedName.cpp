/*
 * Turns an offered file name into a bare, bounded name, and builds paths and log text from such
 * names. ConfineOfferedName drops a leading drive and everything up to the last slash or
 * backslash, and refuses an empty, "." or ".." remainder. It then has Clean replace disguising
 * code points with "_", and has FitName cut the result to kMaxOfferedNameBytes. Clean and
 * EscapeForLog both walk the text with NextCodePoint and test each code point with Disguises, so a
 * malformed byte counts as U+FFFD in both.
 */
#include "si/OfferedName.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

namespace qfx {

namespace {

// An extension longer than this is taken for part of the name when cutting.
constexpr std::size_t kMaxKeptExtension = 32;

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// A drive ("C:") at the start is a folder part like any other.
std::string_view WithoutDrive(std::string_view name) {
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) != 0 &&
        name[1] == ':') {
        return name.substr(2);
    }
    return name;
}

// One UTF-8 sequence at text[i]: its code point and length; a byte that does
// not start a well-formed sequence is returned alone as U+FFFD.
std::pair<std::uint32_t, std::size_t> NextCodePoint(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (lead < 0x80) {
        return {lead, 1};
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return {0xFFFD, 1};
    }
    if (i + length > text.size()) {
        return {0xFFFD, 1};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return {0xFFFD, 1};
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    return {cp, length};
}

// U+FFFD is included so that every malformed byte is replaced or escaped, along with C0 and C1
// controls and the bidirectional marks.
bool Disguises(std::uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFFFD;
}

std::string Clean(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const auto [cp, length] = NextCodePoint(name, i);
        if (Disguises(cp)) {
            out += '_';
        } else {
            out.append(name.substr(i, length));
        }
        i += length;
    }
    return out;
}

// The longest prefix of text of at most maxBytes that ends between
// characters.
std::string_view CutAtCharacter(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    std::size_t end = maxBytes;
    // Steps back over continuation bytes; text[maxBytes] exists because text is longer than
    // maxBytes. Example: "aé" (61 C3 A9) cut to 2 bytes stops at 1, giving "a".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

// Splits "name.ext" into "name" and ".ext"; no extension when the dot leads.
std::pair<std::string_view, std::string_view> SplitExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {name, {}};
    }
    return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::string FitName(std::string_view name, std::size_t maxBytes) {
    if (name.size() <= maxBytes) {
        return std::string(name);
    }
    const auto [stem, extension] = SplitExtension(name);
    // Cuts the whole name when there is no extension, when the extension is over 32 bytes, or when
    // it alone would fill maxBytes. Example: "report.pdf" into 8 bytes keeps ".pdf" and cuts
    // "report" to "repo", giving "repo.pdf".
    if (extension.empty() || extension.size() > kMaxKeptExtension || extension.size() >= maxBytes) {
        return std::string(CutAtCharacter(name, maxBytes));
    }
    return std::string(CutAtCharacter(stem, maxBytes - extension.size())) + std::string(extension);
}

std::optional<std::string> ConfineOfferedName(std::string_view offered) {
    std::string_view rest = WithoutDrive(offered);
    const auto separator =
        std::find_if(rest.rbegin(), rest.rend(), [](char c) { return IsSeparator(c); });
    // rend() - separator is the index just past the last separator. When no separator is found it
    // is 0, and the whole rest is the name.
    const std::string_view last = rest.substr(static_cast<std::size_t>(rest.rend() - separator));
    // Tested before Clean, on the name as offered; "a/" leaves an empty last part and is refused.
    if (last.empty() || last == "." || last == "..") {
        return std::nullopt;
    }
    return FitName(Clean(last), kMaxOfferedNameBytes);
}

std::optional<std::string> PathInFolder(std::string_view folder, std::string_view offered) {
    auto name = ConfineOfferedName(offered);
    if (!name) {
        return std::nullopt;
    }
    return InFolder(folder, *name);
}

std::string InFolder(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // A lone "/" is kept, so folders "/dl//" and "/" give "/dl/x" and "/x".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    if (path != "/") {
        path += '/';
    }
    return path.append(name);
}

std::string NumberedName(std::string_view name, int n) {
    auto [stem, extension] = SplitExtension(name);
    if (extension.size() > kMaxKeptExtension) {
        stem = name;
        extension = {};
    }
    const std::string number = " (" + std::to_string(n) + ")";
    // room leaves space for " (n)" and the kept extension; an extension over 32 bytes is folded
    // into the stem instead. Example: n = 2 makes " (2)", which takes four bytes.
    const std::size_t room = kMaxOfferedNameBytes - number.size() - extension.size();
    return std::string(CutAtCharacter(stem, room)) + number + std::string(extension);
}

std::string EscapeForLog(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto [cp, length] = NextCodePoint(text, i);
        if (Disguises(cp)) {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
            out += buf;
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace qfx
