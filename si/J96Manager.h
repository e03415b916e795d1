// TJ96Manager: the stream-initiation manager. It runs the transfers
// negotiated by stream initiation with the file-transfer profile: in-band
// (TIBBSession) now, SOCKS5 through the hooks below once that kind exists.
//
// It routes every stanza that belongs to a running transfer to its session
// (by the stanza's id, else a child's id or sid, and only when it comes from
// that session's peer), turns incoming offers into receiving sessions,
// creates sending sessions for the user, keeps the proxy streamhost list and
// its discovery, holds the method settings and the global limits, and owns
// the scheduler thread that paces all in-band sending. Sessions are reached
// only through TTransferSession, whatever their kind.
//
// Every request a peer sends gets one answer: offers it refuses and in-band
// stream requests for a stream it does not have are answered with an error
// here; requests it does not use are left to the host (HandleStanza 0),
// which refuses them. Pending offers are capped per peer and in all.
//
// It reads the presence the plug-in hands on: a peer that goes offline
// leaves its running transfers waiting (Wait), and waiting transfers with
// our extension resume when it comes back. A receiving transfer that gets
// nothing for kStallSeconds waits likewise (Tick).
//
// Sessions live in the shared session list (kinds 1 and 2 are ours). A
// session that finishes is deleted later on the user-interface thread, with
// the scheduler paused: posted through the dispatcher, and at the end of
// every HandleStanza; never while one of its own calls is on the stack.
//
// Threads: everything on the user-interface thread, except that the
// scheduler thread runs rounds (which call SendXml and sessions'
// SendBid/PrepareNextBlock) and sessions may call SendXml, WakeScheduler,
// the SOCKS5 meter and SessionFinished from their threads. The context's pointers must
// outlive the manager.
//
// Lock order (every mutex of si/ and plugin/; a lock may be taken while
// holding one listed above it, never one listed below or beside it):
//   1. TSessions::mutex_ (recursive; the scheduler holds it while it
//      collects the sessions' bids)
//   2. TIBBSession::mutex_ (a session's own; held while it builds, sends and
//      saves)
//   3. leaves, never nested with each other: TJ96Manager::meterMutex_ and
//      finishedMutex_, TTransferSession::reasonMutex_, TProxyList::mutex_,
//      TInBandScheduler::stateMutex_ and stopMutex_, NewSessionId's
//      generator mutex, and the store's own chain (TRegFileSettings::
//      lockMutex_, then pathMutex_, then the Registry's mutex), which a
//      session takes to save.
// The manager's own code holds at most one lock at a time and calls no
// session while holding meterMutex_ or finishedMutex_.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/Managers.h"
#include "plugin/Sessions.h"
#include "si/IBBSession.h"
#include "si/IbbOwner.h"
#include "si/InBandScheduler.h"
#include "si/IqError.h"
#include "si/ProxyList.h"
#include "si/SiOffer.h"
#include "util/Clock.h"
#include "util/MainThreadDispatcher.h"
#include "util/RateMeter.h"

namespace qfx {

// The method settings the manager reads from the store.
struct SiSettings {
    int proxyType = 0;
    std::string proxyServer;
    int proxyPort = 1080;
    std::string proxyUserName;
    std::string proxyPassword;  // clear text
    std::string defaultPath;
    bool autoReceive = false;
    bool showFormOnAutoReceive = false;
    int paketSize = 1024;
    bool sendFileHash = true;
    bool hideFormOnOK = false;
    int compatibility = 0;
    bool useConnectionProxy = true;
    bool acceptOnlyListedProxy65 = false;
    bool hideMyIP = false;
    std::string proxy65List;
};

class TJ96Manager : public IStreamInitiationManager,
                    public IIbbOwner,
                    private IStoredSessionFactory {
  public:
    // Limit masks of GetLimit and SetLimit.
    static constexpr int kSocks5Total = 1;
    static constexpr int kSocks5In = 2;
    static constexpr int kSocks5Out = 4;
    static constexpr int kInBandTotal = 64;
    static constexpr int kInBandIn = 128;
    static constexpr int kInBandOut = 256;

    // Offers not yet accepted (receiving sessions in Initialise or Request,
    // and offers in the method dialog) that one peer (bare JID), and all
    // peers together, may have; more are refused until some are dealt with.
    static constexpr std::size_t kPendingPerPeer = 5;
    static constexpr std::size_t kPendingInAll = 50;
    // A receiving transfer that got nothing for this long waits (Wait).
    static constexpr double kStallSeconds = 60;
    // Refusals this far apart belong to separate bursts (one log line each).
    static constexpr double kBurstGapSeconds = 5;
    // Blocks one scheduler round sends at most, so that a pause or a stop
    // waits for little.
    static constexpr int kBlocksPerRound = 32;

    struct Options {
        // false: no scheduler thread; rounds run only by RunSchedulerRound.
        bool startScheduler = true;
        std::chrono::milliseconds pauseBound = TInBandScheduler::kPauseBound;
        // false: the stored block size is taken as it is (tests that need
        // tiny blocks); otherwise it is clamped to the settings dialog's range.
        bool clampPaketSize = true;
        // Blocks one scheduler round sends at most (tests that step through
        // a transfer block by block take 1).
        int blocksPerRound = kBlocksPerRound;
    };

    explicit TJ96Manager(ManagerContext context);
    TJ96Manager(ManagerContext context, Options options);
    // Shutdown, if a derived destructor has not done it already.
    ~TJ96Manager() override;
    TJ96Manager(const TJ96Manager&) = delete;
    TJ96Manager& operator=(const TJ96Manager&) = delete;

    // IStreamInitiationManager
    int HandleStanza(std::string_view stanza) override;
    void SetActive(bool active) override;
    void LoadSettings() override;
    void LoadSessions() override;
    void SendFile(const std::string& jid, const std::string& path, Method method) override;
    void Tick() override;

    // A new sending session for jid, with the file when it exists; its
    // window opens, and the offer goes out when the user starts it.
    TIBBSession* SendInBand(const std::string& jid, const std::string& path);
    TTransferSession* SendSocks5(const std::string& jid, const std::string& path);

    // IIbbOwner
    bool SendXml(const std::string& xml) override;
    int PaketSize() const override;
    bool SendFileHash() const override;
    std::uint32_t GetLimit(int mask) const override;
    void SessionFinished(TTransferSession& session) override;
    void WakeScheduler() override;
    bool Socks5MayMove(bool sending) const override;
    void CountSocks5(std::uint32_t in, std::uint32_t out) override;

    void SetLimit(int mask, std::uint32_t value);
    // Hands changed global limits to every session (which tells its peer).
    void ApplyLimits();
    void PauseScheduler();
    void ResumeScheduler();
    // One scheduler round now (managers built without the thread): as many
    // blocks as the meters allow, up to kBlocksPerRound; true when it sent a
    // stanza.
    bool RunSchedulerRound();
    std::uint64_t SchedulerRounds() const { return scheduler_ ? scheduler_->Rounds() : 0; }
    bool SchedulerIdle() const { return scheduler_ && scheduler_->Idle(); }
    // Deletes the sessions that finished. User-interface thread, with no
    // session call on the stack.
    void DeleteFinished();

    // The first live session of ours whose stream id is sid.
    TTransferSession* FindSessionBySid(std::string_view sid) const;
    bool IsProxyListed(std::string_view jid) const;
    std::vector<TProxyList::Streamhost> ProxyStreamhosts() const;
    const SiSettings& Settings() const { return settings_; }
    bool Active() const { return active_.load(); }
    const ManagerContext& Context() const { return context_; }

  protected:
    // Deletes every session of ours (each keeps what it can resume) and stops
    // the scheduler, so that no session and no round outlives what they use.
    // A derived manager whose sessions use its own members calls it first
    // thing in its destructor; later calls do nothing.
    void Shutdown();

    // The SOCKS5 kind plugs in here. Until it does, "bytestreams" is not a
    // usable method: offers for it alone are refused and none is sent. Its
    // sessions get their stanzas and limits through TTransferSession.
    virtual bool Socks5Available() const { return false; }
    virtual TTransferSession* CreateSocks5Receiver(const SiOffer& offer,
                                                   const std::string& localPath) {
        (void)offer;
        (void)localPath;
        return nullptr;
    }
    virtual TTransferSession* CreateSocks5Sender(const std::string& jid, const std::string& path) {
        (void)jid;
        (void)path;
        return nullptr;
    }
    virtual std::unique_ptr<TTransferSession> CreateStoredSocks5(Direction direction,
                                                                 std::uint32_t id,
                                                                 const std::string& peer) {
        (void)direction;
        (void)id;
        (void)peer;
        return nullptr;
    }

    // The environment new sessions get.
    SessionEnvironment SessionEnv() const;
    TIBBSession::Limits InBandLimits() const;
    // The global limits of a kind, as its sessions take them.
    SessionLimits LimitsOf(SessionKind kind) const;

  private:
    class Pause;
    class AnswerWatch;

    // IStoredSessionFactory
    std::unique_ptr<TTransferSession> CreateStored(SessionKind kind, Direction direction,
                                                   std::uint32_t id,
                                                   const std::string& peer) override;
    std::uint32_t CurrentLimit(SessionKind kind, Direction direction) override;
    void Restored(TTransferSession& session) override;

    bool Handle(std::string_view text);
    bool Route(TTransferSession& session, XmlElement stanza, std::size_t length);
    TTransferSession* FindRouted(XmlElement stanza) const;
    // Answers the offer in stanza: a session, or an error reply.
    void TakeOffer(XmlElement stanza);
    std::optional<IqRefusal> CheckOffer(const SiOffer& offer, std::vector<std::string>& methods);
    bool TooManyPending(const std::string& peer);
    void NoteRefusal(const std::string& peer);
    void EndBurst();
    void Refuse(XmlElement stanza, IqRefusal refusal);
    TIBBSession* CreateInBandReceiver(const SiOffer& offer, const std::string& localPath);
    // Where an offered file lands: the confined name in the download folder,
    // numbered ("name (1).ext") when `keepOthers` and the name is taken.
    std::optional<std::string> LocalPath(const std::string& offeredName, bool keepOthers) const;
    std::string DownloadFolder() const;
    void HandlePresence(XmlElement presence);
    void Discover();
    TInBandScheduler::Next SchedulerRound();
    static std::chrono::microseconds DelayUntil(DateTime at, DateTime now);
    std::vector<TTransferSession*> OurSessions() const;
    void DeleteOurSessions();
    // The peer went offline or stopped sending: a session with our extension
    // waits to resume, any other is cancelled with the reason.
    void Interrupt(TTransferSession& session, std::string_view reason);

    ManagerContext context_;
    const IClock& clock_;
    const bool clampPaketSize_;
    const int blocksPerRound_;
    std::atomic<bool> active_{false};
    bool shutDown_ = false;
    SiSettings settings_;  // user-interface thread
    TProxyList proxies_;

    mutable std::mutex meterMutex_;
    TRateMeter inBandMeter_;  // guarded by meterMutex_
    TRateMeter socks5Meter_;  // guarded by meterMutex_

    std::mutex finishedMutex_;
    std::vector<std::uint32_t> finished_;  // guarded by finishedMutex_

    // User-interface thread only.
    std::vector<std::string> asking_;  // bare JIDs of offers in the method dialog
    std::size_t refusedInBurst_ = 0;
    DateTime lastRefusal_ = 0;
    struct Stall {
        std::int64_t position = 0;
        DateTime since = 0;
    };
    std::map<std::uint32_t, Stall> stalls_;  // receiving sessions by id

    // Scheduler thread only.
    std::vector<SendCandidate> bids_;
    std::vector<TTransferSession*> bidders_;
    std::atomic<bool> sentInRound_{false};

    MainThreadDispatcher::Receiver receiver_;
    std::unique_ptr<TInBandScheduler> scheduler_;
};

}  // namespace qfx
