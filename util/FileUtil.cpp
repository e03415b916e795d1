#include "util/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qfx {

std::int64_t FileSize(const std::string& path) {
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return 0;
    }
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return ok ? static_cast<std::int64_t>(st.st_size) : 0;
}

}  // namespace qfx
