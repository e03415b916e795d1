/*
 * Scrambles password bytes by chaining each output byte into the next, and undoes it byte for
 * byte; the output is always as long as the input.
 */
#include "util/Scramble.h"

#include <cstdint>

namespace qfx {

std::string ScramblePassword(std::string_view clearUtf8) {
    std::string out(clearUtf8.size(), '\0');
    std::uint8_t prev = 0;
    for (std::size_t i = 0; i < clearUtf8.size(); ++i) {
        const auto p = static_cast<std::uint8_t>(clearUtf8[i]);
        // The uint8_t casts make the sum wrap modulo 256.
        prev = static_cast<std::uint8_t>(static_cast<std::uint8_t>(~p) + prev);
        out[i] = static_cast<char>(prev);
    }
    return out;
}

std::string UnscramblePassword(std::string_view bytes) {
    std::string out(bytes.size(), '\0');
    std::uint8_t prev = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(bytes[i]);
        out[i] = static_cast<char>(static_cast<std::uint8_t>(~static_cast<std::uint8_t>(c - prev)));
        // Chain on the stored byte, as the scrambler did.
        prev = c;
    }
    return out;
}

}  // namespace qfx
