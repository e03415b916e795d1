/*
 * Opens one log file per DebugLog in a private folder and appends timestamped lines to it. The
 * constructor calls Open, which makes the folder with MakePrivateFolder and then tries the names
 * for counters 1, 2, … with O_EXCL until one is free; the last counter is truncated and reused
 * instead. Any failure leaves fd_ at -1, and Write then returns at once. ToCivil turns the
 * day-count DateTime into calendar fields, which are used both for the file name and for each
 * line's timestamp. Instance keeps one never-deleted log in DefaultFolder for the whole process.
 */
#include "util/DebugLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "util/FileUtil.h"

namespace qfx {

namespace {

constexpr char kFilePrefix[] = "QFX_";
constexpr char kFileSuffix[] = ".log";
constexpr char kAppFolder[] = "qfx-filetransfer";
constexpr char kFolderOverride[] = "QFX_LOG_DIR";
// The log holds contacts, paths and stanza texts: for this user only.
constexpr mode_t kFileMode = 0600;
constexpr std::int64_t kMsPerDay = 86400000;

struct CivilTime {
    int year;
    unsigned month, day;
    int hour, minute, second, millisecond;
};

// Rounds to whole milliseconds, then splits into a day number and a millisecond of the day; e.g.
// 25569.5 gives 2209204800000 ms, so day 25569 with 43200000 ms, which is 1970-01-01 12:00:00.000.
CivilTime ToCivil(DateTime t) {
    using namespace std::chrono;
    const auto ms = static_cast<std::int64_t>(std::llround(t * static_cast<double>(kMsPerDay)));
    std::int64_t dayNumber = ms / kMsPerDay;
    std::int64_t msOfDay = ms % kMsPerDay;
    // A DateTime before 1899-12-30 leaves a negative remainder under truncating division;
    // borrowing one day keeps msOfDay within 0..86399999.
    if (msOfDay < 0) {
        msOfDay += kMsPerDay;
        --dayNumber;
    }
    // sys_days{} is 1970-01-01, so subtracting kUnixEpochDay turns the 1899-12-30 day count into a
    // Unix day count first.
    const year_month_day ymd{sys_days{} +
                             days{dayNumber - static_cast<std::int64_t>(kUnixEpochDay)}};
    return {static_cast<int>(ymd.year()),           static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day()),       static_cast<int>(msOfDay / 3600000),
            static_cast<int>(msOfDay / 60000 % 60), static_cast<int>(msOfDay / 1000 % 60),
            static_cast<int>(msOfDay % 1000)};
}

std::string FormatDate(const CivilTime& c) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", c.year, c.month, c.day);
    return buf;
}

std::string EnvOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// write may accept only part of the buffer, so the loop advances past what was written, retries
// after EINTR and gives up on any other error.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// Building paths and strings in Open can throw; catching here leaves a constructed but closed log.
DebugLog::DebugLog(const std::string& folder, const IClock& clock) : clock_(clock) {
    try {
        Open(folder);
    } catch (...) {
        // A log that cannot be opened must not stop the caller.
        fd_ = -1;
        path_.clear();
    }
}

DebugLog::~DebugLog() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void DebugLog::Open(const std::string& folder) {
    if (!MakePrivateFolder(folder)) {
        return;
    }
    const DateTime now = clock_.Now();
    for (int counter = 1; counter <= kMaxCounter; ++counter) {
        const std::string path = (std::filesystem::path(folder) / FileName(now, counter)).string();
        // O_EXCL claims a free name atomically, even against another process
        // starting at the same moment; the last name is reused, emptied.
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND | O_NOFOLLOW |
                          (counter < kMaxCounter ? O_EXCL : O_TRUNC);
        const int fd = ::open(path.c_str(), flags, kFileMode);
        if (fd >= 0) {
            // The reused last name keeps the mode it was created with.
            struct stat st {};
            // If fstat fails, or the mode is wider than 0600 and cannot be narrowed, the
            // descriptor is closed and the log stays unopened.
            if (::fstat(fd, &st) != 0 ||
                ((st.st_mode & 077) != 0 && ::fchmod(fd, kFileMode) != 0)) {
                ::close(fd);
                return;
            }
            fd_ = fd;
            path_ = path;
            return;
        }
        // Only a taken name (EEXIST) moves on to the next counter; any other open error ends the
        // search with no file.
        if (errno != EEXIST) {
            return;
        }
    }
}

void DebugLog::Write(std::string_view className, std::string_view text) noexcept {
    if (fd_ < 0) {
        return;
    }
    try {
        std::string line;
        // 32 covers the 23-character timestamp, the space, ": " and the newline.
        line.reserve(32 + className.size() + text.size());
        std::lock_guard lock(mutex_);
        // The time is taken under the lock so that lines stay in time order.
        line += FormatDateTime(clock_.Now());
        line += ' ';
        if (!className.empty()) {
            line += className;
            line += ": ";
        }
        line += text;
        line += '\n';
        WriteAll(fd_, line);
    } catch (...) {
        // Out of memory while logging: drop the line.
    }
}

DebugLog& DebugLog::Instance() {
    // Allocated with new and never deleted, so it outlives static destructors; the function-local
    // static is built once, even when the first calls race.
    static DebugLog* const instance = new DebugLog(DefaultFolder());
    return *instance;
}

std::string DebugLog::DefaultFolder() {
    if (std::string dir = EnvOrEmpty(kFolderOverride); !dir.empty()) {
        return dir;
    }
    std::filesystem::path base = EnvOrEmpty("XDG_STATE_HOME");
    // An unset or relative XDG_STATE_HOME is ignored; with no home folder either, the result is
    // the relative path .local/state/qfx-filetransfer.
    if (base.empty() || !base.is_absolute()) {
        base = std::filesystem::path(HomeFolder().value_or(std::string())) / ".local" / "state";
    }
    return (base / kAppFolder).string();
}

std::string DebugLog::FileName(DateTime date, int counter) {
    return kFilePrefix + FormatDate(ToCivil(date)) + "_" + std::to_string(counter) + kFileSuffix;
}

std::string DebugLog::FormatDateTime(DateTime t) {
    const CivilTime c = ToCivil(t);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d.%03d", c.year, c.month, c.day,
                  c.hour, c.minute, c.second, c.millisecond);
    return buf;
}

void Log(std::string_view className, std::string_view text) noexcept {
    try {
        DebugLog::Instance().Write(className, text);
    } catch (...) {
        // Creating the log can only fail by running out of memory; drop the line.
    }
}

}  // namespace qfx
