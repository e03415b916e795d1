/*
 * Runs the file-transfer manager. It owns the in-band and SOCKS5 rate meters, the scheduler whose
 * rounds pick which in-band session sends the next block, the settings read from the store, and
 * the bookkeeping for pending offers and stalled receives. Incoming stanzas enter through
 * HandleStanza and are parsed once in Handle. Each is then routed to the session whose sid and
 * peer match, refused with an iq error, taken as a new offer, or read as a proxy discovery answer.
 * Sessions live in the shared session list; code that adds or deletes them holds a Pause, so no
 * round walks the list meanwhile. Finished sessions are queued under finishedMutex_ and deleted
 * later, when no session call is on the stack. Every outgoing stanza goes through SendXml, which
 * counts it against the in-band meter and notes answers to the request being routed.
 */
#include "si/J96Manager.h"

#include <algorithm>
#include <filesystem>
#include <variant>

#include "plugin/PluginUi.h"
#include "plugin/PresenceBook.h"
#include "plugin/RegFileSettings.h"
#include "plugin/SettingsNames.h"
#include "plugin/StoreLock.h"
#include "si/OfferedName.h"
#include "si/SiProtocol.h"
#include "util/DebugLog.h"
#include "util/Jid.h"
#include "util/Scramble.h"
#include "util/Xml.h"

namespace qfx {

namespace {

constexpr std::string_view kClass = "TJ96Manager";

// Entries of other kinds in the shared list belong to others and are never touched here.
bool IsOurKind(SessionKind kind) {
    return kind == SessionKind::InBand || kind == SessionKind::Socks5;
}

// Everything before the first '/', lowercased. Example: "Ann@Host/Home" gives "ann@host"; a jid
// without '/' is lowered whole.
std::string LowerBare(std::string_view jid) {
    return LowerCase(jid.substr(0, jid.find('/')));
}

// A stanza belongs to a session only when it comes from the session's peer.
// A peer named without a resource matches any of its resources.
bool FromPeer(std::string_view peer, std::string_view from) {
    // A stanza without a from attribute reaches no session.
    if (from.empty()) {
        return false;
    }
    // A peer stored without a resource is compared by bare jid only, so a stanza from any of its
    // resources matches.
    if (peer.find('/') == std::string_view::npos) {
        return LowerBare(peer) == LowerBare(from);
    }
    return JidBareLowered(peer) == JidBareLowered(from);
}

// Why a transfer waits, in its log line and reason.
constexpr std::string_view kReasonPeerOffline = "The peer went offline";
constexpr std::string_view kReasonStalled = "Nothing came from the peer for a minute";

// Finished sessions are skipped by every lookup, so a session queued for deletion no longer
// receives stanzas.
bool IsLive(const TTransferSession* session) {
    return session != nullptr && !session->Finished();
}

// Only iq set and get count as requests; results and errors never need an answer.
bool IsRequest(XmlElement stanza) {
    const std::string type = stanza.Attribute(si::kAttrType);
    return stanza.LocalName() == "iq" && (type == si::kTypeSet || type == si::kTypeGet);
}

// The in-band stream requests (XEP-0047) that want an answer.
bool IsIbbRequest(XmlElement stanza) {
    return IsRequest(stanza) &&
           (stanza.Child(si::kOpen, si::kNsIbb) || stanza.Child(si::kData, si::kNsIbb) ||
            stanza.Child(si::kClose, si::kNsIbb));
}

// Our extension's requests and a renewed offer go unanswered by design: a
// peer of this system takes any result for its stream id as the answer to
// its close, and an error as the end of the transfer.
bool IsUnansweredByDesign(XmlElement stanza) {
    return stanza.Child(si::kParams, si::kNsParams) || stanza.Child(si::kSuspend, si::kNsIbb) ||
           stanza.Child(si::kResume, si::kNsBytestreams) || stanza.Child(si::kSi, si::kNsSi);
}

// A pending offer: received, not yet moving data.
bool IsPendingOffer(const TTransferSession& session) {
    // Counted by TooManyPending: a received offer still at kInitialise or kRequest.
    const int status = session.Status();
    return session.GetDirection() == Direction::Receive &&
           (status == kInitialise || status == kRequest);
}

}  // namespace

// Notes, while a request is routed to a session, whether an answer to it
// (a result or error with its id) went out on this thread. The scheduler
// thread's stanzas are never answers.
class TJ96Manager::AnswerWatch {
  public:
    // Installs itself as this thread's current watch and saves the outer one. The destructor
    // restores the outer watch, so nested watches unwind in order.
    AnswerWatch(const TJ96Manager& manager, std::string id)
        : manager_(manager), id_(std::move(id)), outer_(current_) {
        current_ = this;
    }
    ~AnswerWatch() { current_ = outer_; }
    AnswerWatch(const AnswerWatch&) = delete;
    AnswerWatch& operator=(const AnswerWatch&) = delete;

    bool Answered() const { return answered_; }

    // Called for every stanza the manager sent.
    static void Sent(const TJ96Manager& manager, std::string_view xml) {
        AnswerWatch* watch = current_;
        // Sends by another manager, sends on other threads and sends after the first answer are
        // ignored.
        if (watch == nullptr || &watch->manager_ != &manager || watch->answered_) {
            return;
        }
        // Re-parses the outgoing text; a stanza that does not parse never counts as an answer.
        XmlParseResult parsed = ParseXml(xml);
        if (const auto* doc = std::get_if<XmlDocument>(&parsed)) {
            const XmlElement root = doc->Root();
            const std::string type = root.Attribute(si::kAttrType);
            // Only an iq result or error with the watched request's id counts. Example: while
            // routing set id "x7", a result with id "x7" marks it answered.
            watch->answered_ = root.LocalName() == "iq" &&
                               (type == si::kTypeResult || type == si::kTypeError) &&
                               root.Attribute(si::kAttrId) == watch->id_;
        }
    }

  private:
    static thread_local AnswerWatch* current_;
    const TJ96Manager& manager_;
    std::string id_;
    AnswerWatch* outer_;
    bool answered_ = false;
};

thread_local TJ96Manager::AnswerWatch* TJ96Manager::AnswerWatch::current_ = nullptr;

// Holds the scheduler still for a scope. A round reaches sessions without
// the list's guard, so a scope that deletes sessions also waits, without the
// pause's bound, for a round that overran it.
class TJ96Manager::Pause {
  public:
    enum class Deleting { No, Yes };
    // PauseScheduler returns after its bound even if a round overran it; with Deleting::Yes,
    // WaitRoundOver then keeps waiting without one.
    explicit Pause(TJ96Manager& manager, Deleting deleting = Deleting::No) : manager_(manager) {
        manager_.PauseScheduler();
        if (deleting == Deleting::Yes && manager_.scheduler_) {
            manager_.scheduler_->WaitRoundOver();
        }
    }
    // Resumes once per construction, so the pause count stays paired even when the scope ends
    // through an exception.
    ~Pause() { manager_.ResumeScheduler(); }
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

  private:
    TJ96Manager& manager_;
};

TJ96Manager::TJ96Manager(ManagerContext context) : TJ96Manager(std::move(context), Options{}) {}

TJ96Manager::TJ96Manager(ManagerContext context, Options options)
    : context_(std::move(context)),
      clock_(context_.sessionEnvironment.clock != nullptr ? *context_.sessionEnvironment.clock
                                                          : SystemClock::Instance()),
      clampPaketSize_(options.clampPaketSize),
      blocksPerRound_(std::max(options.blocksPerRound, 1)),
      inBandMeter_(clock_),
      socks5Meter_(clock_) {
    namespace bs = settings::byte_stream;
    namespace s5 = settings::socks5;
    // The meters start from the default limits, so limits apply before LoadSettings runs. The
    // SOCKS5 total is 0, which means unlimited.
    inBandMeter_.SetLimits(bs::kDirectMaxSpeedSiDefault, bs::kDirectMaxSpeedInSiDefault,
                           bs::kDirectMaxSpeedOutSiDefault);
    socks5Meter_.SetLimits(0, s5::kMaxSpeedInDefault, s5::kMaxSpeedOutDefault);
    // The thread starts once scheduler_ is set: its rounds use it.
    scheduler_ = std::make_unique<TInBandScheduler>([this] { return SchedulerRound(); }, false,
                                                    options.pauseBound);
    // Without the thread, rounds run only through RunSchedulerRound.
    if (options.startScheduler) {
        scheduler_->Start();
    }
}

TJ96Manager::~TJ96Manager() {
    Shutdown();
}

void TJ96Manager::Shutdown() {
    // A second call returns at once; the destructor calls it again after any explicit Shutdown.
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    // Exceptions are logged and swallowed, so the scheduler below is still stopped.
    try {
        SetActive(false);
        // Also when it never was active: no session may outlive its owner.
        DeleteOurSessions();
    } catch (const std::exception& e) {
        Log(kClass, std::string("Destroying: ") + e.what());
    }
    // Joined before the pointer goes: a round still running uses it.
    scheduler_->Stop();
    // After this, scheduler_ is null, and PauseScheduler, ResumeScheduler and WakeScheduler do
    // nothing.
    scheduler_.reset();
}

void TJ96Manager::DeleteOurSessions() {
    // Waits out a running round too, since a round may hold a pointer to a session being deleted.
    Pause pause(*this, Pause::Deleting::Yes);
    for (TTransferSession* session : OurSessions()) {
        context_.sessions->DeleteById(session->Id());
    }
    // Stall entries are keyed by session id; the ids are gone.
    stalls_.clear();
}

// ---------------------------------------------------------------- sessions

std::vector<TTransferSession*> TJ96Manager::OurSessions() const {
    // A copy of pointers, so callers can delete entries from the list while walking the copy. No
    // session list gives an empty result.
    std::vector<TTransferSession*> ours;
    if (context_.sessions == nullptr) {
        return ours;
    }
    context_.sessions->ForEach([&](TSession& entry) {
        if (IsOurKind(entry.Kind()) && entry.Object() != nullptr) {
            ours.push_back(entry.Object());
        }
    });
    return ours;
}

SessionEnvironment TJ96Manager::SessionEnv() const {
    // Starts from the context's environment, always substitutes the manager's clock and current
    // hideFormOnOK, and uses the context dispatcher when the environment has none.
    SessionEnvironment env = context_.sessionEnvironment;
    env.clock = &clock_;
    env.hideFormOnOK = settings_.hideFormOnOK;
    if (env.dispatcher == nullptr) {
        env.dispatcher = context_.dispatcher;
    }
    return env;
}

TIBBSession::Limits TJ96Manager::InBandLimits() const {
    return LimitsOf(SessionKind::InBand);
}

SessionLimits TJ96Manager::LimitsOf(SessionKind kind) const {
    // SOCKS5 gets the SOCKS5 meter's limits; every other kind gets the in-band limits.
    if (kind == SessionKind::Socks5) {
        return {GetLimit(kSocks5Total), GetLimit(kSocks5In), GetLimit(kSocks5Out)};
    }
    return {GetLimit(kInBandTotal), GetLimit(kInBandIn), GetLimit(kInBandOut)};
}

// First live match by sid alone; unlike FindRouted, the peer is not checked.
TTransferSession* TJ96Manager::FindSessionBySid(std::string_view sid) const {
    for (TTransferSession* session : OurSessions()) {
        if (IsLive(session) && session->Sid() == sid) {
            return session;
        }
    }
    return nullptr;
}

TTransferSession* TJ96Manager::FindRouted(XmlElement stanza) const {
    const std::string from = stanza.Attribute(si::kAttrFrom);
    const std::vector<TTransferSession*> ours = OurSessions();
    const auto find = [&](std::string_view sid) -> TTransferSession* {
        if (sid.empty()) {
            return nullptr;
        }
        for (TTransferSession* session : ours) {
            if (IsLive(session) && session->Sid() == sid && FromPeer(session->Peer(), from)) {
                return session;
            }
        }
        return nullptr;
    };
    // The stanza's id first, then each child's id and sid, in order.
    if (TTransferSession* session = find(stanza.Attribute(si::kAttrId))) {
        return session;
    }
    for (const XmlElement child : stanza.Children()) {
        if (TTransferSession* session = find(child.Attribute(si::kAttrId))) {
            return session;
        }
        if (TTransferSession* session = find(child.Attribute(si::kAttrSid))) {
            return session;
        }
    }
    return nullptr;
}

// May run on any thread with the session's lock held, so it only records the id. Deletion is
// posted to the dispatcher; without one it waits for the next HandleStanza or Tick.
void TJ96Manager::SessionFinished(TTransferSession& session) {
    {
        std::lock_guard lock(finishedMutex_);
        finished_.push_back(session.Id());
    }
    if (context_.dispatcher != nullptr) {
        context_.dispatcher->Post(receiver_, [this] { DeleteFinished(); });
    }
}

void TJ96Manager::DeleteFinished() {
    std::vector<std::uint32_t> ids;
    {
        std::lock_guard lock(finishedMutex_);
        // The swap empties the queue under the lock; ids added during deletion wait for the next
        // call.
        ids.swap(finished_);
    }
    if (ids.empty() || context_.sessions == nullptr) {
        return;
    }
    // The pause is taken only when there is something to delete.
    Pause pause(*this, Pause::Deleting::Yes);
    for (const std::uint32_t id : ids) {
        TSession* entry = context_.sessions->FindById(id);
        // The entry may already be gone, for example deleted by DeleteOurSessions. The kind check
        // keeps a reused id of another kind from being deleted.
        if (entry != nullptr && IsOurKind(entry->Kind())) {
            context_.sessions->DeleteById(id);
        }
    }
}

// ---------------------------------------------------------------- switching

void TJ96Manager::SetActive(bool active) {
    // A repeated call with the same value does nothing.
    if (active == active_.load()) {
        return;
    }
    if (active) {
        // Set before Discover, because SendXml drops everything while inactive.
        active_ = true;
        Discover();
        return;
    }
    // Sessions are deleted first, then queued ids are dropped, since their sessions no longer
    // exist.
    DeleteOurSessions();
    active_ = false;
    std::lock_guard lock(finishedMutex_);
    finished_.clear();
}

void TJ96Manager::PauseScheduler() {
    if (scheduler_) {
        scheduler_->Pause();
    }
}

void TJ96Manager::ResumeScheduler() {
    if (scheduler_) {
        scheduler_->Resume();
    }
}

void TJ96Manager::WakeScheduler() {
    if (scheduler_) {
        scheduler_->Wake();
    }
}

bool TJ96Manager::RunSchedulerRound() {
    // Reset here and set by SchedulerRound when a block goes out. The result is false also when
    // the round was refused because the scheduler is paused.
    sentInRound_ = false;
    if (scheduler_) {
        scheduler_->RunRound();
    }
    return sentInRound_.load();
}

TInBandScheduler::Next TJ96Manager::SchedulerRound() {
    // With no session list there is nothing to send until a Wake.
    if (context_.sessions == nullptr) {
        return std::nullopt;
    }
    for (int block = 0; block < blocksPerRound_; ++block) {
        // Checked before every block, so a Pause waits for at most one block.
        if (scheduler_->PauseRequested()) {
            // Zero: the loop runs again at once, and RunGuarded then holds it until the matching
            // Resume.
            return std::chrono::microseconds(0);  // on once resumed
        }
        const DateTime now = clock_.Now();
        {
            std::lock_guard lock(meterMutex_);
            // The global meter is checked before any session is asked. When it is full, the round
            // sleeps until the meter allows sending.
            if (!inBandMeter_.MaySend()) {
                return DelayUntil(inBandMeter_.SendAllowedAt(), now);
            }
        }
        std::optional<DateTime> heldUntil;
        TTransferSession* winner = nullptr;
        {
            // Deleting a session waits for the round (Pause::Deleting), so
            // the winner outlives the guard; its block is read without it.
            const auto guard = context_.sessions->Guard();
            bids_.clear();
            bidders_.clear();
            // The walk ends at the first index where Get returns null.
            for (std::size_t i = 0; TSession* entry = context_.sessions->Get(i); ++i) {
                TTransferSession* session = entry->Object();
                if (!IsOurKind(entry->Kind()) || session == nullptr) {
                    continue;
                }
                // A ready session offers a candidate. A held one reports when its hold ends, and
                // the earliest such time is kept.
                const BlockBid bid = session->SendBid();
                if (bid.candidate) {
                    bids_.push_back(*bid.candidate);
                    bidders_.push_back(session);
                } else if (bid.heldUntil && (!heldUntil || *bid.heldUntil < *heldUntil)) {
                    heldUntil = bid.heldUntil;
                }
            }
            // bids_ and bidders_ are always pushed together, so the chosen index into bids_ is
            // also the winner's index in bidders_.
            if (const auto chosen = ChooseSender(bids_)) {
                winner = bidders_[*chosen];
            }
        }
        // No winner: sleep until the earliest hold ends, or, if no session is held, until a Wake.
        if (winner == nullptr) {
            if (heldUntil) {
                return DelayUntil(*heldUntil, now);
            }
            return std::nullopt;
        }
        // An empty stanza sends nothing, but it still uses one of the round's blocks.
        const std::string stanza = winner->PrepareNextBlock();
        if (!stanza.empty()) {
            SendXml(stanza);
            sentInRound_ = true;
        }
    }
    // After blocksPerRound_ blocks the next round follows at once. The bound lets pause and stop
    // checks run in between.
    return std::chrono::microseconds(0);
}

std::chrono::microseconds TJ96Manager::DelayUntil(DateTime at, DateTime now) {
    // At least a microsecond: the meter's time has not come yet.
    const double seconds = std::max(ToSeconds(at - now), 0.0);
    // Example: a time 2.5 ms ahead gives 2501 µs; a time already past gives 1 µs. The result is
    // never zero, because zero means run again at once.
    return std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6) + 1);
}

// ---------------------------------------------------------------- settings

void TJ96Manager::LoadSettings() {
    // Without a store, the current settings stay as they are.
    if (context_.store == nullptr) {
        return;
    }
    namespace ft = settings::file_transfer;
    namespace cn = settings::connection;
    namespace bs = settings::byte_stream;
    namespace s5 = settings::socks5;
    TRegFileSettings& store = *context_.store;
    // Reads go into the copy s, which replaces settings_ only after the store lock is released.
    SiSettings s = settings_;
    std::uint32_t total = bs::kDirectMaxSpeedSiDefault;
    std::uint32_t in = bs::kDirectMaxSpeedInSiDefault;
    std::uint32_t out = bs::kDirectMaxSpeedOutSiDefault;
    std::uint32_t s5In = s5::kMaxSpeedInDefault;
    std::uint32_t s5Out = s5::kMaxSpeedOutDefault;
    {
        // The store stays locked for all reads.
        StoreLock lock(store);
        // A missing key reads as all defaults.
        const auto open = [&](std::string_view key) {
            // Each section is a subkey under the account's key; false on open means the key does
            // not exist.
            return store.OpenKey(context_.accountKey + std::string(key), false);
        };
        // Without the connection key, every proxy value takes its default and the password is
        // empty; a stored password is unscrambled.
        const bool connection = open(settings::kConnectionKey);
        s.proxyType = connection ? store.ReadInteger("", cn::kProxyType, cn::kProxyTypeDefault)
                                 : cn::kProxyTypeDefault;
        s.proxyServer = connection ? store.ReadString("", cn::kProxyServer, cn::kProxyServerDefault)
                                   : std::string(cn::kProxyServerDefault);
        s.proxyPort = connection ? store.ReadInteger("", cn::kProxyPort, cn::kProxyPortDefault)
                                 : cn::kProxyPortDefault;
        s.proxyUserName = connection
                              ? store.ReadString("", cn::kProxyUserName, cn::kProxyUserNameDefault)
                              : std::string(cn::kProxyUserNameDefault);
        s.proxyPassword = connection ? UnscramblePassword(store.ReadString(
                                           "", cn::kProxyPassword, cn::kProxyPasswordDefault))
                                     : std::string();

        if (open(settings::kByteStreamKey)) {
            total = store.ReadCardinal("", bs::kDirectMaxSpeed, total);
            in = store.ReadCardinal("", bs::kDirectMaxSpeedIn, in);
            out = store.ReadCardinal("", bs::kDirectMaxSpeedOut, out);
        }

        const bool socks5 = open(settings::kSocks5Key);
        // Reset to defaults before reading, so a missing key gives defaults rather than the
        // previous values.
        s.compatibility = s5::kCompatibilityDefault;
        s.useConnectionProxy = s5::kUseConnectionProxyDefault;
        s.acceptOnlyListedProxy65 = s5::kAcceptOnlyListedProxy65Default;
        s.hideMyIP = s5::kHideMyIPDefault;
        s.proxy65List = std::string(s5::kProxy65ListDefault);
        if (socks5) {
            s5In = store.ReadCardinal("", s5::kMaxSpeedIn, s5In);
            s5Out = store.ReadCardinal("", s5::kMaxSpeedOut, s5Out);
            s.compatibility = store.ReadInteger("", s5::kCompatibility, s.compatibility);
            s.useConnectionProxy =
                store.ReadBool("", s5::kUseConnectionProxy, s.useConnectionProxy);
            s.acceptOnlyListedProxy65 =
                store.ReadBool("", s5::kAcceptOnlyListedProxy65, s.acceptOnlyListedProxy65);
            s.hideMyIP = store.ReadBool("", s5::kHideMyIP, s.hideMyIP);
            s.proxy65List = store.ReadString("", s5::kProxy65List, s.proxy65List);
        }

        const bool fileTransfer = open(settings::kFileTransferKey);
        s.defaultPath = settings::DefaultDownloadFolder();
        s.autoReceive = ft::kAutoReceiveDefault;
        s.showFormOnAutoReceive = ft::kShowFormOnAutoReceiveDefault;
        s.paketSize = ft::kPaketSizeDefault;
        s.sendFileHash = ft::kSendFileHashDefault;
        s.hideFormOnOK = ft::kHideFormOnOKDialog;
        if (fileTransfer) {
            s.defaultPath = store.ReadString("", ft::kDefaultPath, s.defaultPath);
            s.autoReceive = store.ReadBool("", ft::kAutoReceive, s.autoReceive);
            s.showFormOnAutoReceive =
                store.ReadBool("", ft::kShowFormOnAutoReceive, s.showFormOnAutoReceive);
            // A stored 0 would fail every send, and above 65535 it wraps.
            s.paketSize = store.ReadInteger("", ft::kPaketSize, s.paketSize);
            // The clamp applies only when the option asks; otherwise the stored size is used as
            // read.
            if (clampPaketSize_) {
                s.paketSize = ft::ClampPaketSize(s.paketSize);
            }
            s.sendFileHash = store.ReadBool("", ft::kSendFileHash, s.sendFileHash);
            s.hideFormOnOK = store.ReadBool("", ft::kHideFormOnOK, s.hideFormOnOK);
        }
    }
    settings_ = std::move(s);
    // Applied after the store lock is released; each SetLimit takes meterMutex_ itself.
    SetLimit(kInBandTotal, total);
    SetLimit(kInBandIn, in);
    SetLimit(kInBandOut, out);
    SetLimit(kSocks5In, s5In);
    SetLimit(kSocks5Out, s5Out);
    // Proxies are discovered again only when the list changed and the manager is active.
    if (proxies_.Update(settings_.proxy65List) && active_) {
        Discover();
    }
    // Live sessions get the new limits, and the scheduler wakes in case a limit rose.
    ApplyLimits();
}

int TJ96Manager::PaketSize() const {
    return settings_.paketSize;
}

bool TJ96Manager::SendFileHash() const {
    return settings_.sendFileHash;
}

// The "in" masks read the meter's EffectiveInLimit; the others read the stored limit. An unknown
// mask gives 0, which means unlimited.
std::uint32_t TJ96Manager::GetLimit(int mask) const {
    std::lock_guard lock(meterMutex_);
    switch (mask) {
        case kInBandTotal:
            return inBandMeter_.TotalLimit();
        case kInBandIn:
            return inBandMeter_.EffectiveInLimit();
        case kInBandOut:
            return inBandMeter_.OutLimit();
        case kSocks5Total:
            return socks5Meter_.TotalLimit();
        case kSocks5In:
            return socks5Meter_.EffectiveInLimit();
        case kSocks5Out:
            return socks5Meter_.OutLimit();
        default:
            return 0;
    }
}

// Reads the meter's three limits and replaces one. Example: SetLimit(kInBandIn, 5000) keeps total
// and out and sets in to 5000. An unknown mask changes nothing.
void TJ96Manager::SetLimit(int mask, std::uint32_t value) {
    std::lock_guard lock(meterMutex_);
    const bool inBand = mask == kInBandTotal || mask == kInBandIn || mask == kInBandOut;
    const bool socks5 = mask == kSocks5Total || mask == kSocks5In || mask == kSocks5Out;
    if (!inBand && !socks5) {
        return;
    }
    TRateMeter& meter = inBand ? inBandMeter_ : socks5Meter_;
    std::uint32_t total = meter.TotalLimit();
    // The raw in limit, not the effective one, so the stored value is kept.
    std::uint32_t in = meter.InLimit();
    std::uint32_t out = meter.OutLimit();
    if (mask == kInBandTotal || mask == kSocks5Total) {
        total = value;
    } else if (mask == kInBandIn || mask == kSocks5In) {
        in = value;
    } else {
        out = value;
    }
    meter.SetLimits(total, in, out);
}

void TJ96Manager::ApplyLimits() {
    // Each live session gets the limits of its own kind.
    for (TTransferSession* session : OurSessions()) {
        if (IsLive(session)) {
            session->ApplyManagerLimits(LimitsOf(session->Kind()));
        }
    }
    WakeScheduler();
}

bool TJ96Manager::IsProxyListed(std::string_view jid) const {
    return proxies_.IsListed(jid);
}

std::vector<TProxyList::Streamhost> TJ96Manager::ProxyStreamhosts() const {
    return proxies_.Streamhosts();
}

void TJ96Manager::Discover() {
    // One discovery request per listed streamhost; SendXml drops them while inactive.
    for (const TProxyList::Streamhost& host : proxies_.Streamhosts()) {
        Log(kClass, "Proxy discovery: " + host.jid);
        SendXml(TProxyList::DiscoveryRequest(host.jid));
    }
}

// ---------------------------------------------------------------- sending

bool TJ96Manager::SendXml(const std::string& xml) {
    if (!active_.load() || !context_.send) {
        return false;
    }
    if (!context_.send(xml)) {
        return false;
    }
    // Only a successful send is noted as an answer and counted.
    AnswerWatch::Sent(*this, xml);
    std::lock_guard lock(meterMutex_);
    // Every outgoing stanza counts its full text against the in-band meter's outgoing bytes,
    // whatever it carries.
    inBandMeter_.Count(0, static_cast<std::uint32_t>(xml.size()));
    return true;
}

bool TJ96Manager::Socks5MayMove(bool sending) const {
    std::lock_guard lock(meterMutex_);
    // SOCKS5 chunks go through their own meter, checked by direction.
    return sending ? socks5Meter_.MaySend() : socks5Meter_.MayReceive();
}

void TJ96Manager::CountSocks5(std::uint32_t in, std::uint32_t out) {
    std::lock_guard lock(meterMutex_);
    socks5Meter_.Count(in, out);
}

void TJ96Manager::SendFile(const std::string& jid, const std::string& path, Method method) {
    // Errors are logged, never thrown to the caller.
    try {
        if (method == Method::Socks5 && !Socks5Available()) {
            // Until SOCKS5 transfers exist a file the user sends goes in-band
            // rather than nowhere.
            Log(kClass, "SOCKS5 transfers are not available; sending in-band: " + path);
            method = Method::InBand;
        }
        if (method == Method::InBand) {
            SendInBand(jid, path);
        } else {
            SendSocks5(jid, path);
        }
    } catch (const std::exception& e) {
        Log(kClass, std::string("SendFile: ") + e.what());
    }
}

TIBBSession* TJ96Manager::SendInBand(const std::string& jid, const std::string& path) {
    TIBBSession* session = nullptr;
    {
        // The pause covers only the list change; the window opens after the scheduler resumes.
        Pause pause(*this);
        TIBBSInitInfo info;
        info.destJid = jid;
        info.direction = Direction::Send;
        auto created = std::make_unique<TIBBSession>(info, *this, SessionEnv());
        session = created.get();
        session->SetLimits(InBandLimits());
        context_.sessions->Add(SessionKind::InBand).SetObject(std::move(created));
        std::error_code ec;
        // Only an existing regular file is set; otherwise the session starts without one.
        if (!path.empty() && std::filesystem::is_regular_file(path, ec)) {
            session->SetFileName(path);
        }
    }
    session->ToggleWindow();
    return session;
}

TTransferSession* TJ96Manager::SendSocks5(const std::string& jid, const std::string& path) {
    if (!Socks5Available()) {
        Log(kClass, "SOCKS5 transfers are not available");
        return nullptr;
    }
    return CreateSocks5Sender(jid, path);
}

// ---------------------------------------------------------------- receiving

int TJ96Manager::HandleStanza(std::string_view stanza) {
    bool used = false;
    try {
        used = Handle(stanza);
    } catch (const std::exception& e) {
        Log(kClass, std::string("HandleStanza: ") + e.what());
    }
    // Only claimed stanzas count as incoming bytes.
    if (used) {
        std::lock_guard lock(meterMutex_);
        inBandMeter_.Count(static_cast<std::uint32_t>(stanza.size()), 0);
    }
    // Nothing of a session is on the stack here.
    DeleteFinished();
    if (used) {
        // An answer or the peer's parameters may have made a session ready.
        WakeScheduler();
    }
    // 1 when the manager claimed the stanza, 0 when not.
    return used ? 1 : 0;
}

bool TJ96Manager::Handle(std::string_view text) {
    // A stanza that does not parse is logged in full and left unclaimed.
    XmlParseResult parsed = ParseXml(text);
    if (const auto* error = std::get_if<XmlParseError>(&parsed)) {
        Log(kClass, "Stanza does not parse: " + error->message + ": " + std::string(text));
        return false;
    }
    const XmlElement stanza = std::get<XmlDocument>(parsed).Root();
    if (stanza.LocalName() == "presence") {
        HandlePresence(stanza);
        // Never claimed: the room link reads presence too.
        return false;
    }
    // Routing comes first: a stanza for a known session never reaches the refusal or offer paths,
    // and that includes a renewed offer.
    if (TTransferSession* session = FindRouted(stanza)) {
        return Route(*session, stanza, text.size());
    }
    // An in-band request for no known stream gets item-not-found, so the peer is not left waiting.
    if (IsIbbRequest(stanza)) {
        Log(kClass, "No in-band stream for a request from " + stanza.Attribute(si::kAttrFrom));
        Refuse(stanza, IqRefusal::NoSuchStream);
        return true;
    }
    if (stanza.Child(si::kSi, si::kNsSi) && stanza.Attribute(si::kAttrType) == si::kTypeSet) {
        TakeOffer(stanza);
        return true;
    }
    // Discovery answers are claimed even when TakeAnswer finds nothing in them.
    if (TProxyList::IsDiscoveryAnswer(stanza)) {
        const std::string jid = proxies_.TakeAnswer(stanza);
        if (!jid.empty()) {
            Log(kClass, "Proxy discovered: " + jid);
        }
        return true;
    }
    return false;
}

bool TJ96Manager::Route(TTransferSession& session, XmlElement stanza, std::size_t length) {
    // Any stanza routed to a watched session restarts its stall timer.
    if (const auto it = stalls_.find(session.Id()); it != stalls_.end()) {
        it->second.since = clock_.Now();
    }
    // A request whose id is the stream id comes from a peer of this system,
    // which reads any error with that id as the end of the whole transfer:
    // what the session leaves unanswered stays so.
    const std::string id = stanza.Attribute(si::kAttrId);
    // Non-requests, extension requests and requests whose id is the stream id go straight to the
    // session with no answer check.
    if (!IsRequest(stanza) || IsUnansweredByDesign(stanza) || id == session.Sid()) {
        session.ProcessElement(stanza, length);
        return true;
    }
    // Watches this thread's sends while the session processes the request.
    const AnswerWatch watch(*this, id);
    session.ProcessElement(stanza, length);
    // HoldsAnswer covers a session that keeps the request to answer later.
    if (watch.Answered() || session.HoldsAnswer(id)) {
        return true;
    }
    // An in-band request the session neither answered nor holds is refused; any other unanswered
    // request is returned unclaimed.
    if (IsIbbRequest(stanza)) {
        // Data before the open, or an open or close the session cannot take
        // now: there is no open stream for it.
        Refuse(stanza, IqRefusal::NoSuchStream);
        return true;
    }
    return false;
}

void TJ96Manager::Refuse(XmlElement stanza, IqRefusal refusal) {
    SendXml(IqErrorReply(stanza, refusal));
}

std::string TJ96Manager::DownloadFolder() const {
    std::error_code ec;
    // Uses the configured folder only if it is an existing directory; the error code keeps the
    // check from throwing.
    if (!settings_.defaultPath.empty() &&
        std::filesystem::is_directory(settings_.defaultPath, ec)) {
        return settings_.defaultPath;
    }
    return settings::DefaultDownloadFolder();
}

std::optional<std::string> TJ96Manager::LocalPath(const std::string& offeredName,
                                                  bool keepOthers) const {
    // nullopt when the offered name is refused outright.
    const std::optional<std::string> name = ConfineOfferedName(offeredName);
    if (!name) {
        return std::nullopt;
    }
    const std::string folder = DownloadFolder();
    // Without keepOthers the plain path is returned even if a file is there; TakeOffer passes
    // autoReceive here.
    if (!keepOthers) {
        return InFolder(folder, *name);
    }
    const std::vector<TTransferSession*> ours = OurSessions();
    // A path is taken when the file exists, when its partial-suffix file exists, or when a live
    // session already uses it.
    const auto taken = [&](const std::string& path) {
        std::error_code ec;
        return std::filesystem::exists(path, ec) ||
               std::filesystem::exists(path + std::string(si::kPartialSuffix), ec) ||
               std::any_of(ours.begin(), ours.end(), [&](const TTransferSession* s) {
                   return IsLive(s) && s->FileName() == path;
               });
    };
    // Bounded: a folder holding this many copies gets no more.
    for (int n = 0; n < 10000; ++n) {
        // n = 0 tries the plain name; each later n tries NumberedName(name, n).
        std::string path = InFolder(folder, n == 0 ? *name : NumberedName(*name, n));
        if (!taken(path)) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<IqRefusal> TJ96Manager::CheckOffer(const SiOffer& offer,
                                                 std::vector<std::string>& methods) {
    const std::string from = EscapeForLog(offer.from);
    // The checks run in order, and the first failure decides the refusal.
    if (offer.methods.empty() || offer.sid.empty()) {
        Log(kClass, "Offer without stream methods or stream id refused, from " + from);
        return IqRefusal::BadRequest;
    }
    // An empty file is a file too; a size that is missing or not a number is
    // not an offer we can check.
    if (!offer.size || *offer.size < 0 || offer.name.empty()) {
        Log(kClass, "Offer without a name or a usable size refused, from " + from);
        return IqRefusal::BadRequest;
    }
    // A refused digest is only logged; the offer goes on without it.
    if (!offer.refusedHash.empty()) {
        Log(kClass, "Offered digest is not an MD5 digest and is ignored: " +
                        EscapeForLog(offer.refusedHash) + ", from " + from);
    }
    // In-band is always supported and bytestreams only when SOCKS5 is available. UsableMethods
    // narrows the offer to these, and the output parameter receives the result.
    std::vector<std::string> supported{std::string(si::kNsIbb)};
    if (Socks5Available()) {
        supported.emplace_back(si::kNsBytestreams);
    }
    methods = UsableMethods(offer.methods, supported);
    if (methods.empty()) {
        Log(kClass, "Offer without a usable stream method refused, from " + from);
        return IqRefusal::NoValidStreams;
    }
    const std::optional<std::string> name = ConfineOfferedName(offer.name);
    if (!name) {
        Log(kClass, "Offered file name refused: " + EscapeForLog(offer.name) + ", from " + from);
        return IqRefusal::BadRequest;
    }
    // A name changed by confinement is logged and accepted.
    if (*name != offer.name) {
        Log(kClass, "Offered file name " + EscapeForLog(offer.name) + " is saved as " + *name);
    }
    return std::nullopt;
}

bool TJ96Manager::TooManyPending(const std::string& peer) {
    // Counts offers whose method dialog is open (asking_) plus pending received offers, per bare
    // peer and in all. Reaching either limit already refuses.
    const std::string bare = LowerBare(peer);
    std::size_t fromPeer =
        static_cast<std::size_t>(std::count(asking_.begin(), asking_.end(), bare));
    std::size_t inAll = asking_.size();
    for (const TTransferSession* session : OurSessions()) {
        if (IsLive(session) && IsPendingOffer(*session)) {
            ++inAll;
            if (LowerBare(session->Peer()) == bare) {
                ++fromPeer;
            }
        }
    }
    return fromPeer >= kPendingPerPeer || inAll >= kPendingInAll;
}

void TJ96Manager::NoteRefusal(const std::string& peer) {
    const DateTime now = clock_.Now();
    // Refusals more than kBurstGapSeconds apart start a new burst, and the old burst's count is
    // logged first.
    if (refusedInBurst_ > 0 && now - lastRefusal_ > Seconds(kBurstGapSeconds)) {
        EndBurst();
    }
    // One log line when a burst starts and one summary at its end, instead of one line per
    // refusal.
    if (refusedInBurst_ == 0) {
        Log(kClass, "Too many offers waiting (at most " + std::to_string(kPendingPerPeer) +
                        " per peer, " + std::to_string(kPendingInAll) +
                        " in all): refusing offers, the first from " + EscapeForLog(peer));
    }
    ++refusedInBurst_;
    lastRefusal_ = now;
}

void TJ96Manager::EndBurst() {
    if (refusedInBurst_ > 0) {
        Log(kClass,
            "Refused " + std::to_string(refusedInBurst_) + " offers while too many were waiting");
        refusedInBurst_ = 0;
    }
}

void TJ96Manager::TakeOffer(XmlElement stanza) {
    const XmlElement siElement = stanza.Child(si::kSi, si::kNsSi);
    // Only the file-transfer profile is taken.
    if (siElement.Attribute(si::kAttrProfile) != si::kNsFileTransfer) {
        Log(kClass, "Offer of an unknown profile refused: " +
                        EscapeForLog(siElement.Attribute(si::kAttrProfile)));
        Refuse(stanza, IqRefusal::BadProfile);
        return;
    }
    const std::optional<SiOffer> offer = ReadSiOffer(stanza);
    if (!offer) {
        Refuse(stanza, IqRefusal::BadRequest);
        return;
    }
    std::vector<std::string> methods;
    if (const auto refusal = CheckOffer(*offer, methods)) {
        Refuse(stanza, *refusal);
        return;
    }
    // Before any dialog: a flood must not become a pile of windows.
    if (TooManyPending(offer->from)) {
        NoteRefusal(offer->from);
        Refuse(stanza, IqRefusal::Busy);
        return;
    }
    // With one usable method it is chosen without asking.
    std::string chosen = methods.front();
    if (methods.size() >= 2) {
        std::optional<int> pick;
        // Without a user interface, pick stays empty and the offer is declined.
        if (context_.ui != nullptr) {
            SelectRequest request;
            request.namespaces = methods;
            request.jid = offer->from;
            request.fileName = offer->name;
            request.description = offer->description;
            request.size = *offer->size;
            request.owner = context_.ownerWindow;
            // The dialog is modal: more offers may arrive while it is open.
            const std::string bare = LowerBare(offer->from);
            // Pushed before the modal dialog, so TooManyPending counts this offer while it is
            // open. One copy is erased on return or on exception.
            asking_.push_back(bare);
            try {
                pick = context_.ui->SelectMethod(request);
            } catch (...) {
                asking_.erase(std::find(asking_.begin(), asking_.end(), bare));
                throw;
            }
            asking_.erase(std::find(asking_.begin(), asking_.end(), bare));
        }
        // A cancelled dialog or an index outside methods declines the offer.
        if (!pick || *pick < 0 || static_cast<std::size_t>(*pick) >= methods.size()) {
            Log(kClass, "Offer declined: " + EscapeForLog(offer->name));
            Refuse(stanza, IqRefusal::Declined);
            return;
        }
        chosen = methods[static_cast<std::size_t>(*pick)];
    }
    // An automatic receive never takes the name of a file that is there.
    const std::optional<std::string> local = LocalPath(offer->name, settings_.autoReceive);
    if (!local) {
        Log(kClass, "No free name for the offered file " + EscapeForLog(offer->name));
        Refuse(stanza, IqRefusal::BadRequest);
        return;
    }
    // In-band is used when chosen, SOCKS5 otherwise; a null session is refused as
    // no-valid-streams.
    TTransferSession* session = chosen == si::kNsIbb ? CreateInBandReceiver(*offer, *local)
                                                     : CreateSocks5Receiver(*offer, *local);
    if (session == nullptr) {
        Refuse(stanza, IqRefusal::NoValidStreams);
        return;
    }
    // Marked unlisted only when a presence book exists and the sender is not a contact in it.
    session->SetPeerUnlisted(context_.presence != nullptr &&
                             !context_.presence->IsContact(offer->from));
    // The window opens unless the receive is automatic with no form. Only an automatic receive
    // starts at once; otherwise the session waits for the user.
    if (!settings_.autoReceive || settings_.showFormOnAutoReceive) {
        if (!session->HasWindow()) {
            session->ToggleWindow();
        }
    }
    if (settings_.autoReceive) {
        session->Start();
    }
}

// ---------------------------------------------------------------- presence

void TJ96Manager::HandlePresence(XmlElement presence) {
    const std::string from = presence.Attribute(si::kAttrFrom);
    const std::string type = presence.Attribute(si::kAttrType);
    // No type means available. Only that and "unavailable" are considered; other presence types
    // are ignored.
    const bool available = type.empty();
    if (from.empty() || (!available && type != "unavailable")) {
        return;
    }
    const bool fromBare = from.find('/') == std::string::npos;
    const std::string bare = LowerBare(from);
    const bool bareOnline = context_.presence != nullptr && context_.presence->IsOnline(bare);
    // A peer named with its resource is that resource; one named without is
    // any of them, offline only when none is left.
    const auto concerns = [&](const std::string& peer) {
        // Example: for peer "a@h" and "unavailable" from "a@h/x", the session is concerned only if
        // no resource of "a@h" is still online; for peer "a@h/x", presence from bare "a@h"
        // concerns it.
        if (LowerBare(peer) != bare) {
            return false;
        }
        if (peer.find('/') != std::string::npos) {
            return fromBare || JidBareLowered(peer) == JidBareLowered(from);
        }
        return available || !bareOnline;
    };
    for (TTransferSession* session : OurSessions()) {
        if (!IsLive(session) || !concerns(session->Peer())) {
            continue;
        }
        const int status = session->Status();
        // Going offline interrupts requesting and running sessions and drops their stall entries.
        // Coming back resumes waiting sessions that have the extension.
        if (!available && (status == kRequest || status == kProgress)) {
            Log(kClass, "Peer " + from + " went offline; session " + session->Sid() + " waits");
            stalls_.erase(session->Id());
            Interrupt(*session, kReasonPeerOffline);
        } else if (available && status == kWait && session->Expansion() > 0) {
            Log(kClass, "Peer " + from + " is back; session " + session->Sid() + " resumes");
            session->Resume();
        }
    }
}

void TJ96Manager::Interrupt(TTransferSession& session, std::string_view reason) {
    // A session with the extension is stopped; HandlePresence resumes it at kWait when the peer
    // returns.
    if (session.Expansion() > 0) {
        session.Stop(std::string(reason), false, false);
        return;
    }
    // Without our extension nothing can resume it: waiting would only hide
    // the failure, so it ends here (the session tells the person why).
    session.Cancel(std::string(reason), true);
}

void TJ96Manager::Tick() {
    try {
        const DateTime now = clock_.Now();
        // Also checked on the tick, so a burst's summary is logged without waiting for another
        // refusal.
        if (refusedInBurst_ > 0 && now - lastRefusal_ > Seconds(kBurstGapSeconds)) {
            EndBurst();
        }
        // Rebuilt from scratch each tick, so sessions no longer receiving drop out of stalls_.
        std::map<std::uint32_t, Stall> watched;
        for (TTransferSession* session : OurSessions()) {
            const int status = session->Status();
            if (!IsLive(session) || session->GetDirection() != Direction::Receive ||
                (status != kRequest && status != kProgress)) {
                continue;
            }
            const std::int64_t position = session->Position();
            const auto it = stalls_.find(session->Id());
            // An unchanged position keeps its old start; a moved one restarts at now. Example: a
            // position that stays at 1000 for kStallSeconds is interrupted.
            const Stall stall = it != stalls_.end() && it->second.position == position
                                    ? it->second
                                    : Stall{position, now};
            if (now - stall.since >= Seconds(kStallSeconds)) {
                Log(kClass, "Nothing came for session " + session->Sid() + " for " +
                                std::to_string(static_cast<int>(kStallSeconds)) + " s; it waits");
                Interrupt(*session, kReasonStalled);
                // An interrupted session is not watched further.
                continue;
            }
            watched.emplace(session->Id(), stall);
        }
        stalls_.swap(watched);
    } catch (const std::exception& e) {
        Log(kClass, std::string("Tick: ") + e.what());
    }
    // Runs outside the try, so finished sessions are deleted even after an exception.
    DeleteFinished();
}

TIBBSession* TJ96Manager::CreateInBandReceiver(const SiOffer& offer, const std::string& localPath) {
    // The scheduler is held while the session joins the list.
    Pause pause(*this);
    TIBBSInitInfo info;
    info.fileName = localPath;
    info.fileDescription = offer.description;
    // CheckOffer has already required a size, so the 0 fallback is not reached from TakeOffer.
    info.fileSize = offer.size.value_or(0);
    info.fileHash = offer.hash;
    info.destJid = offer.from;
    info.sid = offer.sid;
    info.direction = Direction::Receive;
    auto created = std::make_unique<TIBBSession>(info, *this, SessionEnv());
    TIBBSession* session = created.get();
    session->SetLimits(InBandLimits());
    session->SetExpansion(offer.expansion);
    session->SetOfferId(offer.iqId);
    context_.sessions->Add(SessionKind::InBand).SetObject(std::move(created));
    return session;
}

// ---------------------------------------------------------------- restoring

void TJ96Manager::LoadSessions() {
    if (context_.store == nullptr || context_.sessions == nullptr) {
        return;
    }
    // Restoring deletes what cannot be resumed.
    Pause pause(*this, Pause::Deleting::Yes);
    // Both kinds are restored through CreateStored and Restored on this manager.
    RestoreSessions(*context_.sessions, *context_.store, context_.accountKey,
                    {SessionKind::InBand, SessionKind::Socks5}, *this);
}

std::unique_ptr<TTransferSession> TJ96Manager::CreateStored(SessionKind kind, Direction direction,
                                                            std::uint32_t id,
                                                            const std::string& peer) {
    // SOCKS5 is delegated; any kind other than in-band gives null.
    if (kind == SessionKind::Socks5) {
        return CreateStoredSocks5(direction, id, peer);
    }
    if (kind != SessionKind::InBand) {
        return nullptr;
    }
    TIBBSInitInfo info;
    info.destJid = peer;
    info.sessionId = id;
    info.direction = direction;
    auto session = std::make_unique<TIBBSession>(info, *this, SessionEnv());
    session->SetLimits(InBandLimits());
    return session;
}

std::uint32_t TJ96Manager::CurrentLimit(SessionKind kind, Direction direction) {
    // Sending reads the kind's out limit and receiving its in limit.
    const bool sending = direction == Direction::Send;
    if (kind == SessionKind::Socks5) {
        return GetLimit(sending ? kSocks5Out : kSocks5In);
    }
    return GetLimit(sending ? kInBandOut : kInBandIn);
}

void TJ96Manager::Restored(TTransferSession& session) {
    session.Restored();
}

}  // namespace qfx
