#include "si/OfferedName.h"

#include <cctype>

namespace qfx {

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// "/x", "\x", "C:\x", "C:x"
bool IsAbsolute(std::string_view name) {
    if (!name.empty() && IsSeparator(name.front())) {
        return true;
    }
    return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) != 0 &&
           name[1] == ':';
}

}  // namespace

std::optional<std::string> ConfineOfferedName(std::string_view offered) {
    if (offered.empty() || IsAbsolute(offered)) {
        return std::nullopt;
    }
    std::string_view last;
    std::size_t start = 0;
    while (start <= offered.size()) {
        std::size_t end = start;
        while (end < offered.size() && !IsSeparator(offered[end])) {
            ++end;
        }
        const std::string_view part = offered.substr(start, end - start);
        if (part == "..") {
            return std::nullopt;
        }
        last = part;
        start = end + 1;
    }
    if (last.empty() || last == "." || last.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(last);
}

std::optional<std::string> PathInFolder(std::string_view folder, std::string_view offered) {
    auto name = ConfineOfferedName(offered);
    if (!name) {
        return std::nullopt;
    }
    std::string path(folder);
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    if (path != "/") {
        path += '/';
    }
    return path + *name;
}

}  // namespace qfx
