// Work handed from worker threads to the main thread.
#include <gtest/gtest.h>

#include <thread>

#include "plugin/fakehost_fixture.h"
#include "util/MainThreadDispatcher.h"

namespace qfx {
namespace {

using testing::ManualEventLoop;

// Post from a worker thread only queues the request on the loop; nothing runs until the test
// thread calls RunPosted, so ran is still 0 after the join and 1 after the posted work runs.
TEST(Dispatcher, PostRunsOnTheMainThreadWhenWoken) {
    ManualEventLoop loop;
    MainThreadDispatcher dispatcher(loop);
    MainThreadDispatcher::Receiver receiver;
    int ran = 0;
    std::thread worker([&] { dispatcher.Post(receiver, [&] { ++ran; }); });
    worker.join();
    EXPECT_EQ(ran, 0);
    loop.RunPosted();
    EXPECT_EQ(ran, 1);
}

// The receiver is destroyed before the loop runs the queued request, so the test expects that
// request to be skipped and ran to stay 0.
TEST(Dispatcher, RequestForADestroyedReceiverIsDropped) {
    ManualEventLoop loop;
    MainThreadDispatcher dispatcher(loop);
    int ran = 0;
    {
        MainThreadDispatcher::Receiver receiver;
        dispatcher.Post(receiver, [&] { ++ran; });
    }
    loop.RunPosted();
    EXPECT_EQ(ran, 0);
}

TEST(Dispatcher, PostAndWaitReturnsAfterTheRequestRan) {
    ManualEventLoop loop;
    MainThreadDispatcher dispatcher(loop);
    MainThreadDispatcher::Receiver receiver;
    std::atomic<int> value{0};
    std::atomic<bool> result{false};
    // The worker blocks inside PostAndWait until the main thread runs the request, so the atomics
    // carry the result and value back across threads.
    std::thread worker([&] { result = dispatcher.PostAndWait(receiver, [&] { value = 42; }); });
    // Spin until RunPosted reports that at least one request ran; only then can the worker return,
    // so joining earlier would hang.
    while (loop.RunPosted() == 0) {
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(value, 42);
}

TEST(Dispatcher, RevokeReleasesAWaitingWorkerSoItsOwnerCanJoinIt) {
    ManualEventLoop loop;
    MainThreadDispatcher dispatcher(loop);
    MainThreadDispatcher::Receiver receiver;
    std::atomic<bool> posted{false};
    bool result = true;
    bool ran = false;
    std::thread worker([&] {
        posted = true;
        result = dispatcher.PostAndWait(receiver, [&] { ran = true; });
    });
    // Wait until the worker is about to call PostAndWait; it may or may not have queued its
    // request when Revoke runs.
    while (!posted) {
        std::this_thread::yield();
    }
    // The owner revokes, then joins: no deadlock whether or not the worker
    // had queued its request yet.
    receiver.Revoke();
    worker.join();
    // Running the queue after the join checks that a request queued before Revoke does not run
    // afterwards.
    loop.RunPosted();
    EXPECT_FALSE(result);
    EXPECT_FALSE(ran);
}

TEST(Dispatcher, ShutdownDropsPendingRequestsAndRefusesNewOnes) {
    ManualEventLoop loop;
    MainThreadDispatcher dispatcher(loop);
    MainThreadDispatcher::Receiver receiver;
    int ran = 0;
    dispatcher.Post(receiver, [&] { ++ran; });
    dispatcher.Shutdown();
    dispatcher.Post(receiver, [&] { ++ran; });
    loop.RunPosted();
    EXPECT_EQ(ran, 0);
    // PostAndWait after Shutdown must return false instead of blocking, or this join would never
    // return.
    std::thread worker([&] { EXPECT_FALSE(dispatcher.PostAndWait(receiver, [&] { ++ran; })); });
    worker.join();
}

TEST(Dispatcher, PostAndWaitOnTheMainThreadRunsInline) {
    ManualEventLoop loop;
    MainThreadDispatcher dispatcher(loop);
    MainThreadDispatcher::Receiver receiver;
    int ran = 0;
    // The test thread is the loop's main thread, so the test expects the request to run at once,
    // with no RunPosted call.
    EXPECT_TRUE(dispatcher.PostAndWait(receiver, [&] { ++ran; }));
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace qfx
