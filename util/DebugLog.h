// The debug log: one file per process, one flushed line per call.
//
// File: "QFX_" + date (yyyy-mm-dd) + "_" + counter + ".log" in the log
// folder, the counter being the first of 1..20 whose name is not yet taken
// (20, emptied, when all are). The file is kept after the process ends.
// The log tells whom the user talks to and which files move: the folder is
// made 0700 and the file 0600, and wider modes found on them are narrowed.
// Line: date and time, a space, "ClassName: " when a class name is given,
// then the text.
//
// Threads: Write may be called from any thread; a mutex keeps lines whole.
// Nothing here throws: a log that cannot be opened silently drops lines.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "util/Clock.h"

namespace qfx {

class DebugLog {
  public:
    static constexpr int kMaxCounter = 20;

    // Creates `folder` if missing (MakePrivateFolder) and a new log file in it, named after the
    // date `clock` gives now. `clock` must outlive the log.
    explicit DebugLog(const std::string& folder, const IClock& clock = SystemClock::Instance());
    ~DebugLog();
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    // Appends one line and flushes it. Any thread.
    void Write(std::string_view className, std::string_view text) noexcept;

    bool IsOpen() const { return fd_ >= 0; }
    // The file's path; empty when the log could not be opened.
    const std::string& Path() const { return path_; }

    // The process-wide log, opened in DefaultFolder() on first use and never
    // destroyed, so that logging from static destructors and late threads is
    // still safe.
    static DebugLog& Instance();

    // $QFX_LOG_DIR if set; else $XDG_STATE_HOME/qfx-filetransfer; else
    // ~/.local/state/qfx-filetransfer.
    static std::string DefaultFolder();

    // "QFX_2024-05-01_3.log"
    static std::string FileName(DateTime date, int counter);

    // "2024-05-01 13:45:07.250"
    static std::string FormatDateTime(DateTime t);

  private:
    void Open(const std::string& folder);

    const IClock& clock_;
    std::string path_;
    int fd_ = -1;
    std::mutex mutex_;  // serialises Write; fd_ and path_ are fixed after construction
};

// Writes one line to the process-wide log. Any thread; never throws.
void Log(std::string_view className, std::string_view text) noexcept;

}  // namespace qfx
