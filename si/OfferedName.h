// Turns the file name a peer offers into a name that is safe to create in the
// download folder. Every folder part is dropped the same way, whatever it is
// ("a/x", "../x", "a\x", "C:\x", "C:x" all give "x"), and the last part is
// kept when it is usable (not empty, "." or ".."). Characters that can
// disguise a name (control characters, and the bidirectional marks and
// overrides U+200E, U+200F, U+202A..U+202E, U+2066..U+2069, which can make
// "gpj.exe" read as "exe.jpg") become "_". The result is shortened up front,
// keeping its extension, to what the file system takes for a name with room
// for the partial file's suffix, so that creating the file never fails on
// its length.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qfx {

// The longest name (in UTF-8 bytes) a file system takes ...
inline constexpr std::size_t kMaxFileNameBytes = 255;
// ... less the partial file's ".!ft", which is added to the name while the
// file is being received.
inline constexpr std::size_t kMaxOfferedNameBytes = kMaxFileNameBytes - 4;

// The bare file name to use, or nullopt when no usable name is left.
std::optional<std::string> ConfineOfferedName(std::string_view offered);

// folder + "/" + name (a name already confined).
std::string InFolder(std::string_view folder, std::string_view name);

// folder + "/" + the confined name, or nullopt when the name is refused.
std::optional<std::string> PathInFolder(std::string_view folder, std::string_view offered);

// name with " (n)" before its extension ("a.txt", 2: "a (2).txt"), shortened
// like an offered name.
std::string NumberedName(std::string_view name, int n);

// The name cut to at most maxBytes of UTF-8, keeping its extension when that
// is short enough to leave room for some of the name, never splitting a
// character.
std::string FitName(std::string_view name, std::size_t maxBytes);

// The text with control characters and bidirectional marks written as
// "\uXXXX", so that a log line shows what was really offered.
std::string EscapeForLog(std::string_view text);

}  // namespace qfx
