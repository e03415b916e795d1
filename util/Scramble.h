// The reversible scrambling of stored passwords ("Password", "ProxyPassword").
// Not encryption: it only keeps the text from being read at a glance.
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace qfx {

// c[i] = (NOT p[i] + c[i-1]) mod 256 over the UTF-8 bytes p, with c[0] = 0.
// "abc" gives the bytes 9E 3B D7.
std::string ScramblePassword(std::string_view clearUtf8);

// The inverse: p[i] = NOT (c[i] - c[i-1]) mod 256; the result is UTF-8.
std::string UnscramblePassword(std::string_view bytes);

}  // namespace qfx
