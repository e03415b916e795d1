// Work handed to another thread through Qt's posted-event queue, in a way
// ThreadSanitizer can follow.
//
// Qt locks its queue with futexes inside the Qt libraries, which TSan does
// not see, so the functor a worker writes into the post and the receiving
// thread reads look like a race to it. Posting under HandoffLock and taking
// HandoffLock first thing in the posted function (before touching anything
// it captured) orders the two through a mutex TSan does see. The lock is
// held only while the post is queued (memory only; the poster never waits
// for the receiver under it).
//
// Threads: any.
#pragma once

#include <mutex>

namespace qfx {

inline std::mutex& HandoffMutex() {
    static std::mutex mutex;
    return mutex;
}

// Runs post (which queues the work) under the hand-off lock.
template <class Post>
void PostHandedOff(Post&& post) {
    std::lock_guard lock(HandoffMutex());
    post();
}

// First thing in the posted function: waits until its post is complete.
inline void TakeHandoff() {
    std::lock_guard lock(HandoffMutex());
}

}  // namespace qfx
