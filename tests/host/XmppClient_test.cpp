/*
 * Runs XmppClient against a loopback port with no listener to check how it reports connection
 * states, retries, and shuts down. Recorder collects every state change the client reports from
 * its own thread and lets the test thread block until a given number have arrived. Stop is called
 * before the recorded states are read, so no further reports race with the checks.
 */
#include "host/XmppClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "plugin/vaski.h"

namespace qfx {
namespace {

// A loopback port nobody listens on.
int ClosedPort() {
    // Binding a zero-initialised address lets the kernel pick a free loopback port. Closing the
    // socket straight away leaves that port with no listener, so connecting to it is refused at
    // once.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<XmppClient::State, std::string>> states;

    // Records each state and message under the mutex and wakes WaitFor. The second member of
    // Events is left empty.
    XmppClient::Events Events() {
        return {[this](XmppClient::State s, const std::string& m) {
                    std::lock_guard lock(mutex);
                    states.emplace_back(s, m);
                    changed.notify_all();
                },
                {}};
    }
    // Waits until n states have been reported.
    bool WaitFor(std::size_t n) {
        std::unique_lock lock(mutex);
        // Gives up after ten seconds, so a client that never reports fails the test instead of
        // hanging it.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return states.size() >= n; });
    }
};

TEST(XmppClient, AnUnreachableServerIsReportedRetriedAndStopsCleanly) {
    Recorder recorder;
    XmppClient::Settings settings;
    settings.jid = "alice@localhost/pc";
    settings.password = "x";
    settings.host = "127.0.0.1";
    settings.port = ClosedPort();
    settings.reconnectMaxDelayMs = 1;  // retry at once
    XmppClient client(settings, recorder.Events());
    EXPECT_FALSE(client.Send("<message/>"));  // not started: offline
    client.Start();
    // connecting, offline, connecting again (the retry), offline again.
    ASSERT_TRUE(recorder.WaitFor(4));
    client.Stop();
    // Held while reading, since the states vector is written under this same mutex.
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.states[0].first, XmppClient::State::Connecting);
    EXPECT_EQ(recorder.states[1].first, XmppClient::State::Offline);
    // The Offline message names the host and port that could not be reached.
    EXPECT_NE(recorder.states[1].second.find("Cannot reach 127.0.0.1:"), std::string::npos)
        << recorder.states[1].second;
    EXPECT_EQ(recorder.states[2].first, XmppClient::State::Connecting);
    // After Stop, the status reads offline and sends are refused again. AccountJid still returns
    // the configured JID.
    EXPECT_EQ(client.Status(), vask::kStatusOffline);
    EXPECT_FALSE(client.Send("<message/>"));
    EXPECT_EQ(client.AccountJid(), "alice@localhost/pc");
}

TEST(XmppClient, StopDuringTheWaitBeforeARetryReturnsAtOnce) {
    Recorder recorder;
    XmppClient::Settings settings;
    settings.jid = "alice@localhost/pc";
    settings.host = "127.0.0.1";
    settings.port = ClosedPort();
    // With an hour-long cap, only Stop can end the wait quickly.
    settings.reconnectMaxDelayMs = 60 * 60 * 1000;
    XmppClient client(settings, recorder.Events());
    client.Start();
    ASSERT_TRUE(recorder.WaitFor(2));  // now waiting 1 s before the next attempt
    const auto before = std::chrono::steady_clock::now();
    client.Stop();
    // Finishing in under 900 ms shows that Stop cut the wait short rather than sleeping through
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900));
}

}  // namespace
}  // namespace qfx
