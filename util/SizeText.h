// The size and speed text of the transfer windows ("512 B", "15.3 KB").
// Locale-independent: the decimal separator is always ".". Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qfx {

// While the magnitude exceeds `threshold`, divide by 1024 and step through
// " K", " M", " G" (no further). Unscaled values are whole numbers ("1000 B");
// scaled ones have one decimal ("1.0 KB").
std::string SizeText(std::int64_t value, std::int64_t threshold, std::string_view unit);

}  // namespace qfx
