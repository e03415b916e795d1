// Digests over bytes: MD5 and SHA-1 as upper-case hexadecimal text (OpenSSL),
// CRC-32 as a number (zlib). Text is turned into bytes by the caller (usually
// UTF-8). Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

namespace qfx {

// Streams and files are read in blocks of this many bytes.
inline constexpr std::size_t kDigestBlockSize = 16384;

// 32 upper-case hexadecimal digits.
std::string Md5Hex(std::string_view bytes);

// MD5 of the whole file. Throws std::system_error when the file cannot be
// opened or read.
std::string Md5HexOfFile(const std::string& path);

// MD5 of everything from the stream's current position to its end. Throws
// std::runtime_error when the stream fails before its end.
std::string Md5HexOfStream(std::istream& in);

// 40 upper-case hexadecimal digits (callers that need lower case convert).
std::string Sha1Hex(std::string_view bytes);

// The common CRC-32 (reflected polynomial 0xEDB88320, start 0xFFFFFFFF,
// result complemented).
std::uint32_t Crc32(std::string_view bytes);

}  // namespace qfx
