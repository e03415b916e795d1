// Hands work from worker threads to the user-interface thread.
//
// A receiver (an object living on the main thread) owns a Receiver token;
// requests posted for it hold only a weak reference, so a request whose
// receiver has been destroyed is dropped, not run. Post returns at once;
// PostAndWait blocks the calling worker until the request ran (true) or was
// dropped (false). Once the dispatcher is shut down, every pending and later
// request is dropped and waiters are released.
//
// Threads: Post/PostAndWait from any thread; Shutdown and the destructor on
// the main thread. PostAndWait on the main thread runs the request inline.
#pragma once

#include <functional>
#include <memory>

#include "util/EventLoop.h"

namespace qfx {

class MainThreadDispatcher {
  public:
    // Held by the receiver; destroying it cancels the receiver's requests.
    // Lives on the main thread. Revoke (or destruction) drops the receiver's
    // pending requests and releases a worker waiting on one of them: an owner
    // revokes before it joins a worker that may be waiting.
    class Receiver {
      public:
        Receiver();
        ~Receiver();
        void Revoke();
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;

      private:
        friend class MainThreadDispatcher;
        struct Waiters;
        std::shared_ptr<Waiters> alive_;
    };

    // loop must outlive the dispatcher.
    explicit MainThreadDispatcher(IEventLoop& loop);
    ~MainThreadDispatcher();
    MainThreadDispatcher(const MainThreadDispatcher&) = delete;
    MainThreadDispatcher& operator=(const MainThreadDispatcher&) = delete;

    void Post(const Receiver& receiver, std::function<void()> fn);
    bool PostAndWait(const Receiver& receiver, std::function<void()> fn);

    // Drops every request not yet run and releases every waiting worker.
    void Shutdown();

  private:
    struct State;
    IEventLoop& loop_;
    std::shared_ptr<State> state_;
};

}  // namespace qfx
