#include "si/J96Manager.h"

#include <filesystem>
#include <variant>

#include "plugin/PluginUi.h"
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

bool IsOurKind(SessionKind kind) {
    return kind == SessionKind::InBand || kind == SessionKind::Socks5;
}

std::string LowerBare(std::string_view jid) {
    return LowerCase(jid.substr(0, jid.find('/')));
}

// A stanza belongs to a session only when it comes from the session's peer.
// A peer named without a resource matches any of its resources.
bool FromPeer(std::string_view peer, std::string_view from) {
    if (from.empty()) {
        return false;
    }
    if (peer.find('/') == std::string_view::npos) {
        return LowerBare(peer) == LowerBare(from);
    }
    return JidBareLowered(peer) == JidBareLowered(from);
}

bool IsLive(const TTransferSession* session) {
    const auto* ibb = dynamic_cast<const TIBBSession*>(session);
    return session != nullptr && (ibb == nullptr || !ibb->Finished());
}

}  // namespace

// Holds the scheduler still for a scope.
class TJ96Manager::Pause {
  public:
    explicit Pause(TJ96Manager& manager) : manager_(manager) { manager_.PauseScheduler(); }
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
      inBandMeter_(clock_),
      socks5Meter_(clock_) {
    namespace bs = settings::byte_stream;
    namespace s5 = settings::socks5;
    inBandMeter_.SetLimits(bs::kDirectMaxSpeedSiDefault, bs::kDirectMaxSpeedInSiDefault,
                           bs::kDirectMaxSpeedOutSiDefault);
    socks5Meter_.SetLimits(0, s5::kMaxSpeedInDefault, s5::kMaxSpeedOutDefault);
    scheduler_ = std::make_unique<TInBandScheduler>([this] { SchedulerRound(); },
                                                    options.startScheduler, options.pauseBound);
}

TJ96Manager::~TJ96Manager() {
    try {
        SetActive(false);
        // Also when it never was active: no session may outlive its owner.
        Pause pause(*this);
        for (TTransferSession* session : OurSessions()) {
            context_.sessions->DeleteById(session->Id());
        }
    } catch (const std::exception& e) {
        Log(kClass, std::string("Destroying: ") + e.what());
    }
    scheduler_.reset();
}

// ---------------------------------------------------------------- sessions

std::vector<TTransferSession*> TJ96Manager::OurSessions() const {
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
    SessionEnvironment env = context_.sessionEnvironment;
    env.clock = &clock_;
    env.hideFormOnOK = settings_.hideFormOnOK;
    if (env.dispatcher == nullptr) {
        env.dispatcher = context_.dispatcher;
    }
    return env;
}

TIBBSession::Limits TJ96Manager::InBandLimits() const {
    return {GetLimit(kInBandTotal), GetLimit(kInBandIn), GetLimit(kInBandOut)};
}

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
        ids.swap(finished_);
    }
    if (ids.empty() || context_.sessions == nullptr) {
        return;
    }
    Pause pause(*this);
    for (const std::uint32_t id : ids) {
        TSession* entry = context_.sessions->FindById(id);
        if (entry != nullptr && IsOurKind(entry->Kind())) {
            context_.sessions->DeleteById(id);
        }
    }
}

// ---------------------------------------------------------------- switching

void TJ96Manager::SetActive(bool active) {
    if (active == active_.load()) {
        return;
    }
    if (active) {
        active_ = true;
        Discover();
        return;
    }
    {
        Pause pause(*this);
        for (TTransferSession* session : OurSessions()) {
            context_.sessions->DeleteById(session->Id());
        }
    }
    active_ = false;
    std::lock_guard lock(finishedMutex_);
    finished_.clear();
}

void TJ96Manager::PauseScheduler() {
    scheduler_->Pause();
}

void TJ96Manager::ResumeScheduler() {
    scheduler_->Resume();
}

bool TJ96Manager::RunSchedulerRound() {
    sentInRound_ = false;
    scheduler_->RunRound();
    return sentInRound_.load();
}

void TJ96Manager::SchedulerRound() {
    {
        std::lock_guard lock(meterMutex_);
        if (!inBandMeter_.MaySend()) {
            return;
        }
    }
    if (context_.sessions == nullptr) {
        return;
    }
    std::string stanza;
    {
        const auto guard = context_.sessions->Guard();
        bids_.clear();
        bidders_.clear();
        for (std::size_t i = 0; TSession* entry = context_.sessions->Get(i); ++i) {
            if (entry->Kind() != SessionKind::InBand) {
                continue;
            }
            auto* session = dynamic_cast<TIBBSession*>(entry->Object());
            if (session == nullptr) {
                continue;
            }
            if (const auto bid = session->SendBid()) {
                bids_.push_back(*bid);
                bidders_.push_back(session);
            }
        }
        if (const auto winner = ChooseSender(bids_)) {
            stanza = bidders_[*winner]->PrepareNextBlock();
        }
    }
    if (!stanza.empty()) {
        SendXml(stanza);
        sentInRound_ = true;
    }
}

// ---------------------------------------------------------------- settings

void TJ96Manager::LoadSettings() {
    if (context_.store == nullptr) {
        return;
    }
    namespace ft = settings::file_transfer;
    namespace cn = settings::connection;
    namespace bs = settings::byte_stream;
    namespace s5 = settings::socks5;
    TRegFileSettings& store = *context_.store;
    SiSettings s = settings_;
    std::uint32_t total = bs::kDirectMaxSpeedSiDefault;
    std::uint32_t in = bs::kDirectMaxSpeedInSiDefault;
    std::uint32_t out = bs::kDirectMaxSpeedOutSiDefault;
    std::uint32_t s5In = s5::kMaxSpeedInDefault;
    std::uint32_t s5Out = s5::kMaxSpeedOutDefault;
    {
        StoreLock lock(store);
        // A missing key reads as all defaults.
        const auto open = [&](std::string_view key) {
            return store.OpenKey(context_.accountKey + std::string(key), false);
        };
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
            s.paketSize = store.ReadInteger("", ft::kPaketSize, s.paketSize);
            s.sendFileHash = store.ReadBool("", ft::kSendFileHash, s.sendFileHash);
            s.hideFormOnOK = store.ReadBool("", ft::kHideFormOnOK, s.hideFormOnOK);
        }
    }
    settings_ = std::move(s);
    SetLimit(kInBandTotal, total);
    SetLimit(kInBandIn, in);
    SetLimit(kInBandOut, out);
    SetLimit(kSocks5In, s5In);
    SetLimit(kSocks5Out, s5Out);
    if (proxies_.Update(settings_.proxy65List) && active_) {
        Discover();
    }
    ApplyLimits();
}

int TJ96Manager::PaketSize() const {
    return settings_.paketSize;
}

bool TJ96Manager::SendFileHash() const {
    return settings_.sendFileHash;
}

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

void TJ96Manager::SetLimit(int mask, std::uint32_t value) {
    std::lock_guard lock(meterMutex_);
    const bool inBand = mask == kInBandTotal || mask == kInBandIn || mask == kInBandOut;
    const bool socks5 = mask == kSocks5Total || mask == kSocks5In || mask == kSocks5Out;
    if (!inBand && !socks5) {
        return;
    }
    TRateMeter& meter = inBand ? inBandMeter_ : socks5Meter_;
    std::uint32_t total = meter.TotalLimit();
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
    const TIBBSession::Limits limits = InBandLimits();
    for (TTransferSession* session : OurSessions()) {
        if (session->Kind() == SessionKind::InBand) {
            if (auto* ibb = dynamic_cast<TIBBSession*>(session)) {
                ibb->ApplyManagerLimits(limits);
            }
        } else if (IsLive(session)) {
            ApplySocks5Limits(*session);
        }
    }
}

bool TJ96Manager::IsProxyListed(std::string_view jid) const {
    return proxies_.IsListed(jid);
}

std::vector<TProxyList::Streamhost> TJ96Manager::ProxyStreamhosts() const {
    return proxies_.Streamhosts();
}

void TJ96Manager::Discover() {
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
    std::lock_guard lock(meterMutex_);
    inBandMeter_.Count(0, static_cast<std::uint32_t>(xml.size()));
    return true;
}

void TJ96Manager::SendFile(const std::string& jid, const std::string& path, Method method) {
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
        Pause pause(*this);
        TIBBSInitInfo info;
        info.destJid = jid;
        info.direction = Direction::Send;
        auto created = std::make_unique<TIBBSession>(info, *this, SessionEnv());
        session = created.get();
        session->SetLimits(InBandLimits());
        context_.sessions->Add(SessionKind::InBand).SetObject(std::move(created));
        std::error_code ec;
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
    if (used) {
        std::lock_guard lock(meterMutex_);
        inBandMeter_.Count(static_cast<std::uint32_t>(stanza.size()), 0);
    }
    // Nothing of a session is on the stack here.
    DeleteFinished();
    return used ? 1 : 0;
}

bool TJ96Manager::Handle(std::string_view text) {
    XmlParseResult parsed = ParseXml(text);
    if (const auto* error = std::get_if<XmlParseError>(&parsed)) {
        Log(kClass, "Stanza does not parse: " + error->message + ": " + std::string(text));
        return false;
    }
    const XmlElement stanza = std::get<XmlDocument>(parsed).Root();
    if (TTransferSession* session = FindRouted(stanza)) {
        if (auto* ibb = dynamic_cast<TIBBSession*>(session)) {
            ibb->ProcessElement(stanza, text.size());
            return true;
        }
        return RouteToSocks5(*session, text);
    }
    if (const auto offer = ReadSiOffer(stanza)) {
        return TakeOffer(*offer);
    }
    if (TProxyList::IsDiscoveryAnswer(stanza)) {
        const std::string jid = proxies_.TakeAnswer(stanza);
        if (!jid.empty()) {
            Log(kClass, "Proxy discovered: " + jid);
        }
        return true;
    }
    return false;
}

std::string TJ96Manager::DownloadFolder() const {
    std::error_code ec;
    if (!settings_.defaultPath.empty() &&
        std::filesystem::is_directory(settings_.defaultPath, ec)) {
        return settings_.defaultPath;
    }
    return settings::DefaultDownloadFolder();
}

bool TJ96Manager::TakeOffer(const SiOffer& offer) {
    if (offer.methods.empty() || offer.sid.empty()) {
        return false;
    }
    std::vector<std::string> supported{std::string(si::kNsIbb)};
    if (Socks5Available()) {
        supported.emplace_back(si::kNsBytestreams);
    }
    const std::vector<std::string> methods = UsableMethods(offer.methods, supported);
    // An empty file is a file too; a size that is missing or not a number is
    // not an offer we can check.
    if (!offer.size || *offer.size < 0 || offer.name.empty() || methods.empty()) {
        return false;
    }
    std::string chosen = methods.front();
    if (methods.size() >= 2) {
        if (context_.ui == nullptr) {
            return false;
        }
        SelectRequest request;
        request.namespaces = methods;
        request.jid = offer.from;
        request.fileName = offer.name;
        request.description = offer.description;
        request.size = *offer.size;
        request.owner = context_.ownerWindow;
        const std::optional<int> pick = context_.ui->SelectMethod(request);
        if (!pick || *pick < 0 || static_cast<std::size_t>(*pick) >= methods.size()) {
            return false;
        }
        chosen = methods[static_cast<std::size_t>(*pick)];
    }
    const std::optional<std::string> local = PathInFolder(DownloadFolder(), offer.name);
    if (!local) {
        Log(kClass, "Offered file name refused: " + offer.name);
        return false;
    }
    TTransferSession* session = chosen == si::kNsIbb ? CreateInBandReceiver(offer, *local)
                                                     : CreateSocks5Receiver(offer, *local);
    if (session == nullptr) {
        return false;
    }
    if (!settings_.autoReceive || settings_.showFormOnAutoReceive) {
        if (!session->HasWindow()) {
            session->ToggleWindow();
        }
    }
    if (settings_.autoReceive) {
        session->Start();
    }
    return true;
}

TIBBSession* TJ96Manager::CreateInBandReceiver(const SiOffer& offer, const std::string& localPath) {
    Pause pause(*this);
    TIBBSInitInfo info;
    info.fileName = localPath;
    info.fileDescription = offer.description;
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
    Pause pause(*this);
    RestoreSessions(*context_.sessions, *context_.store, context_.accountKey,
                    {SessionKind::InBand, SessionKind::Socks5}, *this);
}

std::unique_ptr<TTransferSession> TJ96Manager::CreateStored(SessionKind kind, Direction direction,
                                                            std::uint32_t id,
                                                            const std::string& peer) {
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
    const bool sending = direction == Direction::Send;
    if (kind == SessionKind::Socks5) {
        return GetLimit(sending ? kSocks5Out : kSocks5In);
    }
    return GetLimit(sending ? kInBandOut : kInBandIn);
}

void TJ96Manager::Restored(TTransferSession& session) {
    if (auto* ibb = dynamic_cast<TIBBSession*>(&session)) {
        ibb->Restored();
    }
}

}  // namespace qfx
