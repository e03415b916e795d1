// TJ96Manager: the stream-initiation manager. It runs the transfers
// negotiated by stream initiation with the file-transfer profile: in-band
// (TIBBSession) now, SOCKS5 through the hooks below once that kind exists.
//
// It routes every stanza that belongs to a running transfer to its session
// (by the stanza's id, else a child's id or sid, and only when it comes from
// that session's peer), turns incoming offers into receiving sessions,
// creates sending sessions for the user, keeps the proxy streamhost list and
// its discovery, holds the method settings and the global limits, and owns
// the scheduler thread that paces all in-band sending.
//
// Sessions live in the shared session list (kinds 1 and 2 are ours). A
// session that finishes is deleted later on the user-interface thread, with
// the scheduler paused: posted through the dispatcher, and at the end of
// every HandleStanza; never while one of its own calls is on the stack.
//
// Threads: everything on the user-interface thread, except that the
// scheduler thread runs rounds (which call SendXml and sessions'
// SendBid/PrepareNextBlock) and sessions may call SendXml and
// SessionFinished from it. The in-band and SOCKS5 meters are guarded by
// meterMutex_, the finished list by finishedMutex_. The context's pointers
// must outlive the manager.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/Managers.h"
#include "plugin/Sessions.h"
#include "si/IBBSession.h"
#include "si/IbbOwner.h"
#include "si/InBandScheduler.h"
#include "si/ProxyList.h"
#include "si/SiOffer.h"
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

    struct Options {
        // false: no scheduler thread; rounds run only by RunSchedulerRound.
        bool startScheduler = true;
        std::chrono::milliseconds pauseBound = TInBandScheduler::kPauseBound;
    };

    explicit TJ96Manager(ManagerContext context);
    TJ96Manager(ManagerContext context, Options options);
    // Removes its sessions (each keeps what it can resume) and stops the
    // scheduler.
    ~TJ96Manager() override;
    TJ96Manager(const TJ96Manager&) = delete;
    TJ96Manager& operator=(const TJ96Manager&) = delete;

    // IStreamInitiationManager
    int HandleStanza(std::string_view stanza) override;
    void SetActive(bool active) override;
    void LoadSettings() override;
    void LoadSessions() override;
    void SendFile(const std::string& jid, const std::string& path, Method method) override;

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

    void SetLimit(int mask, std::uint32_t value);
    // Hands changed global limits to every session (which tells its peer).
    void ApplyLimits();
    void PauseScheduler();
    void ResumeScheduler();
    // One scheduler round now (managers built without the thread); true when
    // it sent a stanza.
    bool RunSchedulerRound();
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
    // The SOCKS5 kind plugs in here. Until it does, "bytestreams" is not a
    // usable method: offers for it alone are ignored and none is sent.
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
    virtual bool RouteToSocks5(TTransferSession& session, std::string_view stanza) {
        (void)session;
        (void)stanza;
        return false;
    }
    virtual void ApplySocks5Limits(TTransferSession& session) { (void)session; }

    // The environment new sessions get.
    SessionEnvironment SessionEnv() const;
    TIBBSession::Limits InBandLimits() const;

  private:
    class Pause;

    // IStoredSessionFactory
    std::unique_ptr<TTransferSession> CreateStored(SessionKind kind, Direction direction,
                                                   std::uint32_t id,
                                                   const std::string& peer) override;
    std::uint32_t CurrentLimit(SessionKind kind, Direction direction) override;
    void Restored(TTransferSession& session) override;

    bool Handle(std::string_view text);
    TTransferSession* FindRouted(XmlElement stanza) const;
    bool TakeOffer(const SiOffer& offer);
    TIBBSession* CreateInBandReceiver(const SiOffer& offer, const std::string& localPath);
    std::string DownloadFolder() const;
    void Discover();
    void SchedulerRound();
    std::vector<TTransferSession*> OurSessions() const;

    ManagerContext context_;
    const IClock& clock_;
    std::atomic<bool> active_{false};
    SiSettings settings_;  // user-interface thread
    TProxyList proxies_;

    mutable std::mutex meterMutex_;
    TRateMeter inBandMeter_;  // guarded by meterMutex_
    TRateMeter socks5Meter_;  // guarded by meterMutex_

    std::mutex finishedMutex_;
    std::vector<std::uint32_t> finished_;  // guarded by finishedMutex_

    // Scheduler thread only.
    std::vector<SendCandidate> bids_;
    std::vector<TIBBSession*> bidders_;
    std::atomic<bool> sentInRound_{false};

    MainThreadDispatcher::Receiver receiver_;
    std::unique_ptr<TInBandScheduler> scheduler_;
};

}  // namespace qfx
