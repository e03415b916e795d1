/*
 * Finds the folder for received files and splits proxy lists. DefaultDownloadFolder tries the
 * XDG_DOWNLOAD_DIR environment variable, then the XDG_DOWNLOAD_DIR line of user-dirs.dirs, then
 * the home folder. It accepts only absolute paths and trims their trailing slashes. SplitProxyList
 * cuts a text at line feeds and drops a carriage return that ends a line.
 */
#include "plugin/SettingsNames.h"

#include <cstdlib>
#include <fstream>

#include "util/FileUtil.h"

namespace qfx::settings {

namespace {

constexpr std::string_view kDownloadVariable = "XDG_DOWNLOAD_DIR";
constexpr std::string_view kHomeVariable = "$HOME";
constexpr const char* kUserDirsFile = "/user-dirs.dirs";

// Stops at one character so that the root stays "/"; "/a//" becomes "/a".
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" (or an absolute path) from
// user-dirs.dirs; empty when the file or the line is missing.
std::string FromUserDirs(const std::string& home) {
    // An unset or relative XDG_CONFIG_HOME falls back to home + "/.config".
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string folder =
        config != nullptr && config[0] == '/' ? std::string(config) : home + "/.config";
    // A file that cannot be opened yields no lines, so the result is empty.
    std::ifstream in(folder + kUserDirsFile);
    std::string line;
    while (std::getline(in, line)) {
        std::string_view text(line);
        if (!text.starts_with(kDownloadVariable)) {
            continue;
        }
        text.remove_prefix(kDownloadVariable.size());
        if (!text.starts_with('=')) {
            continue;
        }
        text.remove_prefix(1);
        // Quotes are dropped only when both ends have one.
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
            text = text.substr(1, text.size() - 2);
        }
        std::string path;
        // With home "/home/u", "$HOME/Downloads" becomes "/home/u/Downloads".
        if (text.starts_with(kHomeVariable)) {
            path = home + std::string(text.substr(kHomeVariable.size()));
        } else {
            path = std::string(text);
        }
        // A relative path skips this line, and later lines are still tried.
        if (path.starts_with('/')) {
            return WithoutTrailingSlash(path);
        }
    }
    return {};
}

}  // namespace

std::string DefaultDownloadFolder() {
    if (const char* dir = std::getenv("XDG_DOWNLOAD_DIR"); dir != nullptr && dir[0] == '/') {
        return WithoutTrailingSlash(dir);
    }
    // Without a home folder the search uses "/".
    const std::string home = HomeFolder().value_or("/");
    if (std::string folder = FromUserDirs(home); !folder.empty()) {
        return folder;
    }
    return WithoutTrailingSlash(home);
}

std::vector<std::string> SplitProxyList(std::string_view list) {
    std::vector<std::string> jids;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find('\n', start);
        if (end == std::string_view::npos) {
            end = list.size();
        }
        std::string_view line = list.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            jids.emplace_back(line);
        }
        // Past the last line break this exceeds the size and ends the loop; "a\r\n\r\nb\n" gives
        // "a" and "b".
        start = end + 1;
    }
    return jids;
}

}  // namespace qfx::settings
