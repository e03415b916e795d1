/*
 * Formats a signed size or speed, dividing by 1024 until the magnitude fits the threshold, but
 * never past " G".
 */
#include "util/SizeText.h"

#include <array>
#include <charconv>
#include <cmath>

namespace qfx {

std::string SizeText(std::int64_t value, std::int64_t threshold, std::string_view unit) {
    // In double from the start: the magnitude of INT64_MIN does not fit in int64.
    const double limit = static_cast<double>(threshold);
    if (std::fabs(static_cast<double>(value)) <= limit) {
        return std::to_string(value) + " " + std::string(unit);
    }
    static constexpr std::array<std::string_view, 3> kPrefixes = {" K", " M", " G"};
    double scaled = static_cast<double>(value);
    std::size_t step = 0;
    // Example: 1536 with threshold 1000 and unit "B" gives 1.5 after one division, which fits, so
    // the result is "1.5 KB".
    for (;; ++step) {
        scaled /= 1024.0;
        if (std::fabs(scaled) <= limit || step + 1 == kPrefixes.size()) {
            break;
        }
    }
    // The quotient stays below about 2^33, so 64 chars are enough.
    std::array<char, 64> buf{};
    const auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), scaled, std::chars_format::fixed, 1);
    return std::string(buf.data(), res.ptr) + std::string(kPrefixes[step]) + std::string(unit);
}

}  // namespace qfx
