// Test helpers for the in-band transfers: two (or more) sides, each with its
// own store, session list, hand-driven event loop and stream-initiation
// manager (no scheduler thread), joined by an in-memory server that stamps
// "from", delivers from a queue (never recursively) and bounces stanzas for a
// side that is down the way a server does. A side may also be scripted: its
// stanzas are collected for the test to answer by hand, standing in for a
// standard peer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "plugin/PluginUi.h"
#include "plugin/PresenceBook.h"
#include "plugin/RegFileSettings.h"
#include "plugin/Sessions.h"
#include "si/J96Manager.h"
#include "util/Clock.h"
#include "util/EventLoop.h"
#include "util/MainThreadDispatcher.h"
#include "util/MessageBoxes.h"

namespace qfx::testing {

// Posts run only when the test says so.
class ManualLoop final : public IEventLoop {
  public:
    TimerId StartTimer(int, std::function<void()>) override { return 0; }
    void StopTimer(TimerId) override {}
    void PostToMain(std::function<void()> fn) override;
    bool IsMainThread() const override { return std::this_thread::get_id() == main_; }
    // Runs what is posted, including what that posts; returns how many ran.
    int RunPosted();
    // Waits until something is posted (from any thread); false after atMost.
    bool WaitForPost(std::chrono::milliseconds atMost);

  private:
    std::thread::id main_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable postedSignal_;
    std::deque<std::function<void()>> posted_;
};

class ScriptedUi final : public IPluginUi {
  public:
    void ShowSetup(const SetupRequest&) override {}
    std::optional<int> SelectMethod(const SelectRequest& request) override {
        requests.push_back(request);
        return answer;
    }
    std::optional<int> answer;
    std::vector<SelectRequest> requests;
};

class RecordingBoxes final : public IMessageBoxes {
  public:
    void Show(MessageKind kind, std::string_view text, MessageButtons) override {
        std::lock_guard lock(mutex);
        shown.emplace_back(kind, std::string(text));
    }
    MessageButton Ask(MessageKind, std::string_view, MessageButtons) override {
        return MessageButton::Ok;
    }
    std::mutex mutex;
    std::vector<std::pair<MessageKind, std::string>> shown;
};

// Installs RecordingBoxes for a scope.
class ScopedBoxes {
  public:
    ScopedBoxes() : boxes(std::make_shared<RecordingBoxes>()) { SetMessageBoxes(boxes); }
    ~ScopedBoxes() { SetMessageBoxes(nullptr); }
    std::shared_ptr<RecordingBoxes> boxes;
};

class Wire;

// A manager built for tests: the SOCKS5 hooks can be switched on and record
// what they are asked.
class TestManager final : public TJ96Manager {
  public:
    using TJ96Manager::TJ96Manager;
    bool socks5 = false;
    std::vector<std::string> socks5Receivers;  // local paths asked for

  protected:
    bool Socks5Available() const override { return socks5; }
    TTransferSession* CreateSocks5Receiver(const SiOffer&, const std::string& path) override {
        socks5Receivers.push_back(path);
        return nullptr;
    }
};

class Side {
  public:
    Side(std::string jid, const IClock& clock, Wire& wire, bool scripted = false);
    ~Side();
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

    // Creates the manager, switches it on and loads settings and sessions.
    void Start();
    // Destroys the manager. With tellPeer false the side is offline first,
    // so the peer hears nothing (as after a crash).
    void Stop(bool tellPeer);
    // Resumes every waiting session, as the plug-in does when it starts.
    void ResumeWaiting();

    // Settings of this side's account, written to its store.
    void SetCardinal(std::string_view section, std::string_view name, std::uint32_t value);
    void SetString(std::string_view section, std::string_view name, std::string_view value);
    void SetBool(std::string_view section, std::string_view name, bool value);
    void SetInteger(std::string_view section, std::string_view name, int value);

    // The in-band sessions in the list, in order.
    std::vector<TIBBSession*> Sessions() const;
    TIBBSession* Session(std::size_t index = 0) const;
    bool HasStoredSessions();
    // A file of `size` bytes of a fixed pseudo-random pattern in this side's
    // folder.
    std::string MakeFile(const std::string& name, std::int64_t size, unsigned seed = 1);

    const std::string jid;
    TempFolder dir;
    std::string downloads;
    std::shared_ptr<Registry> registry;
    std::unique_ptr<TRegFileSettings> store;
    TSessions sessions;
    ManualLoop loop;
    std::unique_ptr<MainThreadDispatcher> dispatcher;
    ScriptedUi ui;
    TPresenceBook presence;  // what the plug-in would have learnt
    std::unique_ptr<TestManager> manager;
    bool online = true;
    bool scripted;
    std::deque<std::string> inbox;  // scripted sides only
    bool socks5 = false;            // passed on to the manager at Start
    int windowsOpened = 0;          // by the window factory the sessions get
    bool schedulerThread = false;   // run the manager's real scheduler thread
    int blocksPerRound = TJ96Manager::kBlocksPerRound;

  private:
    const IClock& clock_;
    Wire& wire_;
};

// Thread-safe where the managers' scheduler threads reach it (Send); the
// rest runs on the test's thread.
class Wire {
  public:
    void Attach(Side& side) { sides_.push_back(&side); }
    void Detach(Side& side);

    // The send callback of `from`: stamps "from", queues; false while offline.
    bool Send(Side& from, const std::string& xml);
    // Delivers queued stanzas and runs posted work until all is quiet (a
    // session computing a digest is waited for: its result comes as a post);
    // returns how many stanzas were delivered.
    int Pump();
    // The same without waiting for digests.
    int PumpNoWait();
    // Scheduler rounds on every running side, pumping between them, until a
    // round sends nothing; returns the rounds that sent.
    int Run(int maxRounds = 1000000);
    // Runs until `done` or until nothing moves.
    int RunUntil(const std::function<bool()>& done, int maxRounds = 1000000);
    // Waits until a stanza is queued or the time has passed.
    void WaitForTraffic(std::chrono::milliseconds atMost);

    // Every stanza delivered (or bounced or dropped), as sent.
    struct Record {
        std::string from;
        std::string to;
        std::string xml;     // with "from" stamped
        std::size_t sent{};  // bytes as the sender handed them over
    };
    std::vector<Record> log;  // test thread only
    // Sees each stanza before delivery; returning false drops it.
    std::function<bool(const Record&)> filter;
    // Sees each stanza as it is sent, on the sender's thread.
    std::function<void(const Record&)> onSend;
    // Stanzas addressed to no side (proxy discovery, for example).
    std::vector<Record> unrouted;

  private:
    Side* Find(const std::string& jid) const;
    void Deliver(Record record);

    std::vector<Side*> sides_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Record> queue_;  // guarded by mutex_
};

// The value of an attribute of the first element with this local name in the
// stanza (depth first), "" when absent.
std::string AttributeOf(const std::string& xml, std::string_view element, std::string_view name);
// Whether the stanza holds an element with this local name.
bool HasElement(const std::string& xml, std::string_view element);
// The partial file a receiving session with this id writes for finalPath.
std::string PartialOf(const std::string& finalPath, std::uint32_t id);
// The partial files of any session beside finalPath.
std::vector<std::string> PartialsOf(const std::string& finalPath);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);

}  // namespace qfx::testing
