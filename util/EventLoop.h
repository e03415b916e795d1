// The user-interface thread's loop as the core sees it: repeating timers and
// "run this on the main thread later". The plug-in installs a Qt
// implementation (ui/QtEventLoop.h); tests drive a fake by hand.
#pragma once

#include <cstdint>
#include <functional>

namespace qfx {

class IEventLoop {
  public:
    using TimerId = std::uint64_t;

    virtual ~IEventLoop() = default;

    // Main thread only. The callback runs on the main thread every
    // intervalMs until StopTimer.
    virtual TimerId StartTimer(int intervalMs, std::function<void()> callback) = 0;
    virtual void StopTimer(TimerId id) = 0;

    // Any thread: queues fn to run on the main thread and returns at once.
    virtual void PostToMain(std::function<void()> fn) = 0;

    // Any thread: true when called on the main thread.
    virtual bool IsMainThread() const = 0;
};

}  // namespace qfx
