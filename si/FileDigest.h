// The MD5 of a whole file, computed on a worker thread so that a large file
// does not hold up the user-interface thread. The result comes back on the
// user-interface thread through the dispatcher.
//
// Lifetime: the owner keeps the object while it waits; destroying it stops
// the worker at its next block, waits for it and drops a result not yet
// delivered (the receiver token dies with the object). done never runs after
// destruction.
//
// Threads: create and destroy on the user-interface thread; done runs there.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "util/MainThreadDispatcher.h"

namespace qfx {

class TFileDigest {
  public:
    // The digest as 32 upper-case hexadecimal digits, or nothing when the
    // file could not be read.
    using Done = std::function<void(std::optional<std::string> digest)>;

    TFileDigest(MainThreadDispatcher& dispatcher, std::string path, Done done);
    ~TFileDigest();
    TFileDigest(const TFileDigest&) = delete;
    TFileDigest& operator=(const TFileDigest&) = delete;

    // The same, on the calling thread (no dispatcher to post through).
    static std::optional<std::string> Compute(const std::string& path);

  private:
    void Run(MainThreadDispatcher& dispatcher, const std::string& path, const Done& done);

    MainThreadDispatcher::Receiver receiver_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

}  // namespace qfx
