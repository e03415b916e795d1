// A file of a transfer, opened by path with 64-bit positions: the file a
// session sends (read only) or the partial file it receives into (read and
// write, created when missing). Reads and writes name their offset, so there
// is no shared file position.
//
// Other writers cannot be kept out on Linux; instead each open takes an
// advisory lock (shared for reading, exclusive for writing, never waiting),
// which keeps two of our own sessions from writing the same partial file.
//
// Threads: one thread at a time (the owning session serialises its calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/Clock.h"

namespace qfx {

class TFileStream {
  public:
    enum class Mode { Read, ReadWrite };

    // nullptr when the file cannot be opened (or created) or its lock is held.
    static std::unique_ptr<TFileStream> Open(const std::string& path, Mode mode);

    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // -1 when it cannot be read.
    std::int64_t Size() const;
    // Up to `size` bytes from `offset` into buffer: the count read, 0 at the
    // end, -1 on error.
    std::int64_t ReadAt(std::int64_t offset, char* buffer, std::size_t size) const;
    // All of data at offset; false on error.
    bool WriteAt(std::int64_t offset, std::string_view data);
    bool Truncate(std::int64_t size);
    // The file's modification time (local date-time); 0 when unknown.
    DateTime Modified() const;

  private:
    explicit TFileStream(int fd) : fd_(fd) {}
    int fd_;
};

// Renames from to to unless to exists (not even as a directory): 0, or the
// errno (EEXIST when to exists). An existing file is never replaced.
int RenameNoReplace(const std::string& from, const std::string& to);

// path with " (n)" before its extension: "a/b.txt", 1 gives "a/b (1).txt".
std::string NumberedPath(const std::string& path, int n);

}  // namespace qfx
