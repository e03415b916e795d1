/*
 * Wraps one POSIX file descriptor for a transfer. Open accepts only regular files and takes a
 * non-blocking flock, shared for Read and exclusive for ReadWrite, closing the descriptor on any
 * failure. Reads and writes go through pread and pwrite at explicit offsets, and WriteAt loops
 * until every byte is out. Modified turns the modification time into a local date-time.
 * RenameNoReplace tries renameat2 first, then link and unlink, then lstat and rename, and
 * NumberedPath builds numbered names beside a path.
 */
#include "si/FileStream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "si/OfferedName.h"

namespace qfx {

std::unique_ptr<TFileStream> TFileStream::Open(const std::string& path, Mode mode) {
    // ReadWrite creates a missing file with mode 0644 (before the umask applies); Read never
    // creates one.
    const int flags = mode == Mode::Read ? O_RDONLY : (O_RDWR | O_CREAT);
    int fd = -1;
    // open is retried for as long as a signal interrupts it.
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    // Directories and devices are refused. LOCK_NB makes a lock held elsewhere fail at once
    // instead of waiting, and the descriptor is closed before nullptr is returned.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        ::flock(fd, (mode == Mode::Read ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<TFileStream>(new TFileStream(fd));
}

TFileStream::~TFileStream() {
    ::close(fd_);
}

std::int64_t TFileStream::Size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(info.st_size);
}

std::int64_t TFileStream::ReadAt(std::int64_t offset, char* buffer, std::size_t size) const {
    ssize_t n = 0;
    do {
        // A short count is returned as it is; callers shrink their buffer to it.
        n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

bool TFileStream::WriteAt(std::int64_t offset, std::string_view data) {
    // pwrite may write fewer bytes than asked. For 10 bytes with a first write of 6, the loop goes
    // on with the last 4 at offset + 6, and EINTR simply retries.
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

bool TFileStream::Truncate(std::int64_t size) {
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

DateTime TFileStream::Modified() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        return 0;
    }
    const std::time_t secs = info.st_mtim.tv_sec;
    std::tm local{};
    localtime_r(&secs, &local);
    // tm_gmtoff shifts the UTC seconds to local wall-clock seconds (UTC+3 adds 10800), and the
    // nanoseconds become the fraction.
    return FromLocalUnixSeconds(static_cast<double>(secs) + static_cast<double>(local.tm_gmtoff) +
                                static_cast<double>(info.st_mtim.tv_nsec) / 1e9);
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    // With RENAME_NOREPLACE the kernel refuses an existing target in the same step as the rename.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    const int err = errno;
    // Only errors meaning the flag is unsupported fall through; any other error, EEXIST among
    // them, is returned as it is.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) {
        return err;
    }
    // A file system without the flag: a hard link refuses an existing name
    // too.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST) {
        return EEXIST;
    }
    // Nor hard links: look, then rename.
    struct stat info {};
    // lstat does not follow links, so a symbolic link at to counts as existing even when it
    // dangles.
    if (::lstat(to.c_str(), &info) == 0) {
        return EEXIST;
    }
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::string NumberedPath(const std::string& path, int n) {
    const std::filesystem::path p(path);
    // Only the file name is numbered; the parent directory is kept.
    return (p.parent_path() / NumberedName(p.filename().string(), n)).string();
}

}  // namespace qfx
