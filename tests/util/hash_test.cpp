/*
 * Checks the MD5, SHA-1 and CRC-32 helpers against fixed vectors, then checks that the stream and
 * file variants give the same MD5 as hashing the bytes in memory. Stream and file inputs come from
 * PatternBytes and are sized around kDigestBlockSize, so block boundaries and short final blocks
 * are covered. Failures must surface as exceptions: a stream that breaks mid-read must throw
 * rather than return a digest of the bytes it got, and a missing file or a directory must throw
 * std::system_error.
 */
#include "util/Hash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace qfx {
namespace {

std::string Repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// One row of known digests: the expected MD5 and SHA-1 as uppercase hex and the CRC-32 as a
// number.
struct DigestCase {
    std::string input;
    const char* md5;
    const char* sha1;
    std::uint32_t crc32;
};

// MD5 from RFC 1321 A.5, SHA-1 from RFC 3174 / FIPS 180, CRC-32 check values.
const DigestCase kDigestCases[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", 0},
    {"a", "0CC175B9C0F1B6A831C399E269772661", "86F7E437FAA5A7FCE15D1DDCB9EAEAEA377667B8",
     0xE8B7BE43},
    {"abc", "900150983CD24FB0D6963F7D28E17F72", "A9993E364706816ABA3E25717850C26C9CD0D89D",
     0x352441C2},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0",
     "C12252CEDA8BE8994D5FA0290A47231C1D16AAE3", 0x20159D7F},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B",
     "32D10C7B8CF96570CA04CE37F2A19D84240D3A89", 0x4C2750BD},
    {Repeat("1234567890", 8), "57EDF4A22BE3C955AC49DA2E2107B67A",
     "50ABF5706A150990A08B2C5EA40FA0E585554732", 0x7CA94A72},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215EF0796A20BCAAAE116D3876C664A",
     "84983E441C3BD26EBAAE4AA1F95129E5E54670F1", 0x171A3F5F},
    {"123456789", "25F9E794323B453885F5181F1B624D0B", "F7C3BC1D808E04732ADF679965CCC34CA7AE3441",
     0xCBF43926},
    {std::string(1000000, 'a'), "7707D6AE4E027C70EEA2A935C2296F21",
     "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F", 0xDC25BFBC},
};

TEST(Digest, KnownVectors) {
    for (const auto& c : kDigestCases) {
        // Only the first 40 characters go into the trace, so the million-character row does not
        // flood the failure output.
        SCOPED_TRACE(c.input.substr(0, 40));
        EXPECT_EQ(Md5Hex(c.input), c.md5);
        EXPECT_EQ(Sha1Hex(c.input), c.sha1);
        EXPECT_EQ(Crc32(c.input), c.crc32);
    }
}

TEST(Digest, BytesAfterAZeroCount) {
    // The explicit length 3 keeps the embedded zero bytes; the char* constructor would stop at the
    // first one and leave an empty input.
    EXPECT_EQ(Md5Hex(std::string("\0\xFF\0", 3)), "B2B237A1BBD9C57B93B952C24E7936A8");
}

std::string PatternBytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        // Masks the value to one byte; for example i = 7 gives (917 + 1) & 0xFF = 150.
        s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    }
    return s;
}

// Sizes around the read block, where a short final block is easy to lose.
const std::size_t kStreamSizes[] = {
    0, 1, kDigestBlockSize - 1, kDigestBlockSize, kDigestBlockSize + 1, 3 * kDigestBlockSize + 7};

TEST(Digest, StreamMatchesBytes) {
    for (const std::size_t n : kStreamSizes) {
        SCOPED_TRACE(n);
        const std::string bytes = PatternBytes(n);
        std::istringstream in(bytes);
        EXPECT_EQ(Md5HexOfStream(in), Md5Hex(bytes));
    }
}

TEST(Digest, StreamStartsAtCurrentPosition) {
    const std::string bytes = PatternBytes(40000);
    std::istringstream in(bytes);
    in.seekg(100);
    // The stream was left at offset 100, so the digest must cover only the bytes from there on,
    // without rewinding.
    EXPECT_EQ(Md5HexOfStream(in), Md5Hex(std::string_view(bytes).substr(100)));
}

// Delivers some bytes, then fails as a broken disk would.
class FailingBuf : public std::streambuf {
  public:
    explicit FailingBuf(std::string data) : data_(std::move(data)) {
        // The whole buffer is the get area from the start, so underflow runs only once every byte
        // has been read.
        setg(data_.data(), data_.data(), data_.data() + data_.size());
    }

  protected:
    // std::istream catches this and sets badbit unless its exception mask asks for a rethrow;
    // std::ios_base::failure is itself a std::runtime_error, so either path satisfies the test.
    int_type underflow() override { throw std::ios_base::failure("read error"); }

  private:
    std::string data_;
};

TEST(Digest, StreamFailureIsAnErrorNotAShortDigest) {
    // More than one block of data, so some bytes arrive before the failure.
    FailingBuf buf(PatternBytes(kDigestBlockSize + 10));
    std::istream in(&buf);
    EXPECT_THROW(Md5HexOfStream(in), std::runtime_error);
}

class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qfx-hash-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

using DigestFile = TempDir;

TEST_F(DigestFile, MatchesBytesAcrossBlocks) {
    for (const std::size_t n : kStreamSizes) {
        SCOPED_TRACE(n);
        const std::string bytes = PatternBytes(n);
        const auto path = (dir_ / ("f" + std::to_string(n))).string();
        // write with the exact count stores all n bytes, zero bytes included; the temporary stream
        // is flushed and closed at the end of the statement.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(n));
        EXPECT_EQ(Md5HexOfFile(path), Md5Hex(bytes));
    }
}

TEST_F(DigestFile, UnicodeFileName) {
    const auto path = (dir_ / "файл отчёт.bin").string();
    std::ofstream(path, std::ios::binary) << "abc";
    EXPECT_EQ(Md5HexOfFile(path), "900150983CD24FB0D6963F7D28E17F72");
}

TEST_F(DigestFile, MissingOrUnreadableFileThrows) {
    EXPECT_THROW(Md5HexOfFile((dir_ / "missing").string()), std::system_error);
    // A directory opens but cannot be read.
    EXPECT_THROW(Md5HexOfFile(dir_.string()), std::system_error);
}

}  // namespace
}  // namespace qfx
