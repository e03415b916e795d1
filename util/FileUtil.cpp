/*
 * POSIX helpers: a regular file's size read through an opened descriptor, a folder chain created
 * with mode 0700 with an existing folder of this user narrowed, and the home folder taken from the
 * environment or the password database.
 */
#include "util/FileUtil.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qfx {

std::int64_t FileSize(const std::string& path) {
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return 0;
    }
    struct stat st {};
    // fstat on the opened descriptor, not stat on the path, so the type check and the size refer
    // to the same file.
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return ok ? static_cast<std::int64_t>(st.st_size) : 0;
}

bool MakePrivateFolder(const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // Each missing part in turn, so that parents made here are private too.
    for (std::size_t end = path.find('/', 1); end != std::string::npos;
         end = path.find('/', end + 1)) {
        // The search starts at index 1 to skip a leading '/': for "/a/b" only "/a" is made here
        // and "/a/b" below; a part that already exists (EEXIST) is accepted.
        const std::string part = path.substr(0, end);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    const bool tooWide = (st.st_mode & 077) != 0;
    const bool shared = (st.st_mode & S_ISVTX) != 0;
    // Narrowed only when this user owns the folder; a folder owned by someone else, or one with
    // the sticky bit, is accepted unchanged.
    if (tooWide && !shared && st.st_uid == ::geteuid()) {
        return ::chmod(path.c_str(), 0700) == 0;
    }
    return true;
}

std::optional<std::string> HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return std::nullopt;
}

}  // namespace qfx
