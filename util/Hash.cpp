/*
 * Computes MD5, SHA-1 and CRC-32 digests. Digest owns one OpenSSL EVP context through a unique_ptr
 * with a custom deleter and turns each failed libcrypto call into std::runtime_error. HexOf feeds
 * a whole buffer through it in one call, while the file and stream variants feed it in blocks of
 * kDigestBlockSize. FileDescriptor closes the file on every exit, thrown errors included. CRC-32
 * goes straight to zlib.
 */
#include "util/Hash.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace qfx {

namespace {

// One running digest; throws if libcrypto refuses (it never should for MD5/SHA-1).
class Digest {
  public:
    explicit Digest(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), md, nullptr) != 1) {
            throw std::runtime_error("digest initialisation failed");
        }
    }
    void Update(const void* data, std::size_t size) {
        if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) {
            throw std::runtime_error("digest update failed");
        }
    }
    std::string FinalHex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) {
            throw std::runtime_error("digest finalisation failed");
        }
        // Upper case; the closing NUL goes on the string's own.
        std::string hex(2 * len, '\0');
        // With '\0' as the separator none is written, so a 16-byte MD5 fills exactly 32
        // characters, and the size passed counts the terminator slot.
        if (OPENSSL_buf2hexstr_ex(hex.data(), hex.size() + 1, nullptr, md, len, '\0') != 1) {
            throw std::runtime_error("digest text failed");
        }
        return hex;
    }

  private:
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    // The constructor throws when EVP_MD_CTX_new returns null, so the other methods use ctx_
    // without checking.
    std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

std::string HexOf(const EVP_MD* md, std::string_view bytes) {
    Digest digest(md);
    digest.Update(bytes.data(), bytes.size());
    return digest.FinalHex();
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::string Md5Hex(std::string_view bytes) {
    return HexOf(EVP_md5(), bytes);
}

std::string Md5HexOfFile(const std::string& path) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + path);
    }
    Digest digest(EVP_md5());
    std::vector<char> block(kDigestBlockSize);
    // A read of 0 bytes is end of file; EINTR repeats the same read; any other error throws with
    // that read's errno.
    for (;;) {
        const ssize_t got = ::read(file.get(), block.data(), block.size());
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "cannot read " + path);
        }
        digest.Update(block.data(), static_cast<std::size_t>(got));
    }
    return digest.FinalHex();
}

std::string Md5HexOfStream(std::istream& in) {
    Digest digest(EVP_md5());
    std::vector<char> block(kDigestBlockSize);
    // The last read stops short at end of file and sets eofbit and failbit, but gcount still holds
    // the partial block and it is hashed before the loop exits; e.g. 20000 bytes gives a
    // 16384-byte block, then one of 3616.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        digest.Update(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Only end of file without badbit counts as success; a stream that stopped for any other
    // reason throws.
    if (in.bad() || !in.eof()) {
        throw std::runtime_error("stream read failed");
    }
    return digest.FinalHex();
}

std::string Sha1Hex(std::string_view bytes) {
    return HexOf(EVP_sha1(), bytes);
}

std::uint32_t Crc32(std::string_view bytes) {
    const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
    // crc32_z(0, Z_NULL, 0) yields zlib's starting value, and the size_t length takes the whole
    // buffer in one call.
    return static_cast<std::uint32_t>(crc32_z(crc32_z(0L, Z_NULL, 0), data, bytes.size()));
}

}  // namespace qfx
