/*
 * Implements the file-transfer plug-in object the host loads through COM-style interfaces:
 * reference counting, interface queries, and the menu, drop, notifier, stanza and setup callbacks.
 * Init takes the host interfaces, builds the session list and settings store, and registers the
 * menu items, the drop handler and the presence handler; it then starts a periodic Tick. Each Tick
 * debounces the host's connection status, calling Start once the counter reaches the start
 * threshold and Stop once it reaches the stop threshold. Start builds the engine, multi-stream and
 * stream-initiation managers from factories in PluginServices and registers their stanza patterns,
 * and HandleStanza routes by the handler id a stanza arrived under. notifiers_ pairs each host
 * notifier with a session id and is kept in step with the session list.
 */
#include "plugin/FileTransferPlugin.h"

#include <cctype>
#include <climits>
#include <filesystem>

#include "plugin/PluginFeatures.h"
#include "plugin/Protocol.h"
#include "plugin/RegFileSettings.h"
#include "plugin/SettingsNames.h"
#include "plugin/StoreLock.h"
#include "plugin/transfers.h"
#include "util/AccountStore.h"
#include "util/DebugLog.h"
#include "util/FileUtil.h"
#include "util/HexText.h"
#include "util/Jid.h"
#include "util/MessageBoxes.h"
#include "util/Registry.h"
#include "util/Scramble.h"
#include "util/Utf.h"
#include "util/Xml.h"

namespace qfx {

namespace {

constexpr std::string_view kClass = "TFileTransferPlugin";
constexpr std::int32_t kHostValue = 71;
constexpr std::int32_t kDropValue = 5;
constexpr std::uint32_t kMaskMultiStream = 0x61;
constexpr std::uint32_t kMaskOthers = 0xE1;
constexpr char16_t kCaptionMultiStream[] = u"Send file - multi stream";
constexpr char16_t kCaptionInBand[] = u"Send file - in-band stream";
constexpr char16_t kCaptionSocks5[] = u"Send file - socks5 stream";
// Both logged and shown to the user whenever a multi-stream send is asked for but no multi-stream
// manager exists.
constexpr std::string_view kMultiStreamNotAvailable =
    "Multi-stream transfers are not available yet";

// A null pointer gives an empty string, so host getters that return nothing convert without
// special cases at each call.
std::string Utf8(const char16_t* text) {
    return text == nullptr ? std::string() : ToUtf8(std::u16string_view(text));
}

// The host numbers proxy types differently from the plug-in's codes.
int MapHostProxyType(std::int32_t hostType) {
    // For example, host type 1 becomes 4, and host types 2, 3 and 4 shift down by one to 1, 2 and
    // 3. Any other value, 0 included, becomes 0.
    switch (hostType) {
        case 1:
            return 4;
        case 2:
            return 1;
        case 3:
            return 2;
        case 4:
            return 3;
        default:
            return 0;
    }
}

// Any value outside 0..65535, such as 70000 or -1, becomes 0, as does text that ParseInt64 falls
// back to its 0 default on.
int ParsePort(const std::string& text) {
    const std::int64_t port = ParseInt64(text, 0);
    return port >= 0 && port <= 65535 ? static_cast<int>(port) : 0;
}

// Statuses 0 through 4 and 6 count as connected; 5, negative values and anything above 6 count as
// not connected.
bool Connected(std::int32_t status) {
    return (status >= 0 && status <= 4) || status == 6;
}

std::string JsonEscape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string_view KindText(SessionKind kind) {
    switch (kind) {
        case SessionKind::MultiStream:
            return "multi-stream";
        case SessionKind::InBand:
            return "in-band";
        case SessionKind::Socks5:
            return "socks5";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

}  // namespace

// Must be heap-allocated, because Release deletes the object when the count reaches zero.
TFileTransferPlugin* TFileTransferPlugin::Create(PluginServices services) {
    return new TFileTransferPlugin(std::move(services));
}

TFileTransferPlugin::TFileTransferPlugin(PluginServices services)
    : services_(std::move(services)) {}

// Teardown order matters. The timer is stopped first so no Tick runs on a half-destroyed object.
// Stop then frees the managers, and notifiers are removed newest first. Sessions and store are
// freed before the dispatcher shuts down. The host interfaces are released last and outside the
// try block, so they are released even when earlier teardown throws.
TFileTransferPlugin::~TFileTransferPlugin() {
    try {
        if (timer_ != 0 && services_.loop) {
            services_.loop->StopTimer(timer_);
        }
        Stop();
        Unregister(presenceHandler_);
        if (hostV2_ != nullptr && dropId_ != -1) {
            hostV2_->UnregisterDropHandler(dropId_);
        }
        if (hostV5_ != nullptr) {
            for (auto it = notifiers_.rbegin(); it != notifiers_.rend(); ++it) {
                hostV5_->RemoveNotifier(it->notifierId, this);
            }
        }
        notifiers_.clear();
        sessions_.reset();
        store_.reset();
        if (dispatcher_) {
            dispatcher_->Shutdown();
        }
        dispatcher_.reset();
    } catch (const std::exception& e) {
        Log(kClass, std::string("Destroy: ") + e.what());
    }
    if (notes_ != nullptr) {
        notes_->Release();
    }
    if (hostV5_ != nullptr) {
        hostV5_->Release();
    }
    if (hostV2_ != nullptr) {
        hostV2_->Release();
    }
    if (host_ != nullptr) {
        host_->Release();
    }
}

// Each supported interface is this same object cast to that base, and a successful query adds one
// reference. IQfxFeatures is answered by a separate singleton that does its own counting, which is
// why that branch returns before AddRef. An unknown iid clears *out.
vask::HResult TFileTransferPlugin::QueryInterface(const vask::Iid& iid, void** out) {
    if (out == nullptr) {
        return vask::kPointer;
    }
    if (iid == vask::IID_IUnknown || iid == vask::IID_IVASKPlugin) {
        *out = static_cast<vask::IVASKPlugin*>(this);
    } else if (iid == vask::IID_IVASKDropHandler) {
        *out = static_cast<vask::IVASKDropHandler*>(this);
    } else if (iid == vask::IID_IVASKNotifierHandler) {
        *out = static_cast<vask::IVASKNotifierHandler*>(this);
    } else if (iid == vask::IID_IVASKStanzaHandler) {
        *out = static_cast<vask::IVASKStanzaHandler*>(this);
    } else if (iid == vask::IID_IVASKMenuHandler) {
        *out = static_cast<vask::IVASKMenuHandler*>(this);
    } else if (iid == vask::IID_IVASKSetupHandler) {
        *out = static_cast<vask::IVASKSetupHandler*>(this);
    } else if (iid == IID_IQfxAutomation) {
        *out = static_cast<IQfxAutomation*>(this);
    } else if (iid == IID_IQfxFeatures) {
        return PluginFeatures::Instance().QueryInterface(iid, out);
    } else {
        *out = nullptr;
        return vask::kNoInterface;
    }
    AddRef();
    return vask::kOk;
}

std::uint32_t TFileTransferPlugin::AddRef() {
    return ++refs_;
}

// Once this returns 0 the object has been deleted, and no caller may use its pointer again.
std::uint32_t TFileTransferPlugin::Release() {
    const std::uint32_t left = --refs_;
    if (left == 0) {
        delete this;
    }
    return left;
}

void TFileTransferPlugin::GetName(std::u16string& name) {
    name = u"FileTransfer";
}
void TFileTransferPlugin::GetVersion(std::u16string& version) {
    version = u"4.2.2";
}
void TFileTransferPlugin::GetAuthor(std::u16string& author) {
    author = u"QFX file transfer team";
}

// A clock supplied in services_ replaces the system clock, so room retry timing can be driven from
// outside.
DateTime TFileTransferPlugin::Now() const {
    return (services_.clock != nullptr ? *services_.clock : SystemClock::Instance()).Now();
}

// Succeeds only once: a null host or a second call returns false. The host is AddRef'd before
// anything else can fail, so the destructor's Release balances it. A failed v5 or v2 query returns
// false with members partly set; the destructor handles that through its null checks.
bool TFileTransferPlugin::Init(vask::IVASK* host) {
    try {
        if (host == nullptr || initialised_) {
            return false;
        }
        initialised_ = true;
        // The main-thread wake-up for worker threads.
        dispatcher_ = std::make_unique<MainThreadDispatcher>(*services_.loop);
        // The host interfaces.
        host->AddRef();
        host_ = host;
        void* v5 = nullptr;
        if (host->QueryInterface(vask::IID_IVASKv5, &v5) != vask::kOk || v5 == nullptr) {
            return false;
        }
        hostV5_ = static_cast<vask::IVASKv5*>(v5);
        void* v2 = nullptr;
        if (host->QueryInterface(vask::IID_IVASKv2, &v2) != vask::kOk || v2 == nullptr) {
            return false;
        }
        hostV2_ = static_cast<vask::IVASKv2*>(v2);
        // The owner of our windows.
        mainWindow_ = host->GetMainWindow();
        // Session list and store.
        // Optional: a host without it shows plain notifier items.
        void* notes = nullptr;
        if (host->QueryInterface(IID_IQfxTransferNotes, &notes) == vask::kOk) {
            notes_ = static_cast<IQfxTransferNotes*>(notes);
        }
        sessions_ = std::make_unique<TSessions>();
        sessions_->SetOnEnded([this](const TTransferSession& s) { SessionEnded(s); });
        // A registry factory in services_ takes precedence over the default registry.
        registry_ = services_.openRegistry ? services_.openRegistry() : Registry::OpenDefault();
        store_ = std::make_unique<TRegFileSettings>(registry_, settings::kRootPath, true,
                                                    services_.clock);
        // Nothing runs and nothing is known of the account yet.
        started_ = false;
        accountKey_.clear();
        serverHost_.clear();
        serverIp_.clear();
        // 5222 is the standard XMPP client port, used until a host account record says otherwise.
        serverPort_ = 5222;
        // The returned id is kept so the destructor can unregister the drop handler; -1 there
        // means there is nothing to undo.
        dropId_ = hostV2_->RegisterDropHandler(this, kDropValue);
        // The three menu items, in the order the host shows them.
        multiStreamItem_ =
            host->AddMenuItem(kMaskMultiStream, kHostValue, kCaptionMultiStream, this);
        inBandItem_ = host->AddMenuItem(kMaskOthers, kHostValue, kCaptionInBand, this);
        socks5Item_ = host->AddMenuItem(kMaskOthers, kHostValue, kCaptionSocks5, this);
        // Presence from the start, so that the contacts who came online before
        // the managers start are known too.
        presenceHandler_ = Register(protocol::kPatternPresence);
        room_.reset();
        nextRoomAttempt_ = Now();
        switching_ = false;
        notifiers_.clear();
        counter_ = 0;
        // The timer id is kept so the destructor can stop the timer before anything else is freed.
        timer_ = services_.loop->StartTimer(kTickMs, [this] { Tick(); });
        return true;
    } catch (const std::exception& e) {
        Log(kClass, std::string("Init: ") + e.what());
        return false;
    }
}

// Stops only the managers; host registrations, notifiers and the timer are left for the
// destructor.
void TFileTransferPlugin::Done() {
    try {
        if (started_) {
            Stop();
        }
    } catch (const std::exception& e) {
        Log(kClass, std::string("Done: ") + e.what());
    }
}

void TFileTransferPlugin::Idle() {}

void TFileTransferPlugin::Tick() {
    if (ticking_ || host_ == nullptr) {
        return;  // a tick re-entered while the store lock pumps events
    }
    ticking_ = true;
    try {
        // Debounce the connection status.
        const std::int32_t status = host_->GetStatus();
        // counter_ counts consecutive connected ticks when positive and consecutive disconnected
        // ticks when negative. For example, at -3 a connected tick resets it to 0 and then raises
        // it to 1.
        if (Connected(status)) {
            if (counter_ < 0) {
                counter_ = 0;
            }
            ++counter_;
        } else {
            // Only an explicit offline status wipes a positive count. Another disconnected status
            // just counts down, so a counter at 10 drops to 9 and a short blip does not restart
            // the debounce from zero.
            if (status == vask::kStatusOffline && counter_ > 0) {
                counter_ = 0;
            }
            --counter_;
        }
        // Keeps ++ and -- from overflowing when the status stays the same for a very long time.
        if (counter_ == INT_MAX) {
            counter_ = 255;
        } else if (counter_ == -INT_MAX) {
            counter_ = -255;
        }
        // Start or stop.
        if (!switching_) {
            // Start and Stop fire only on the tick where the counter equals the threshold, not on
            // every tick past it.
            if (counter_ == kTicksToStart && !started_) {
                Start();
                if (started_) {
                    // Waiting sessions are collected first and looked up again by id before each
                    // Resume, so a session dropped from the list while earlier ones resume is
                    // never touched.
                    std::vector<TTransferSession*> waiting;
                    sessions_->ForEach([&](TSession& s) {
                        if (s.Status() == kWait && s.Object() != nullptr) {
                            waiting.push_back(s.Object());
                        }
                    });
                    for (TTransferSession* s : waiting) {
                        if (sessions_->FindById(s->Id()) != nullptr) {
                            s->Resume();
                        }
                    }
                }
            } else if (counter_ == kTicksToStop && started_) {
                Stop();
            }
        }
        if (started_ && siManager_) {
            siManager_->Tick();
        }
        // The common room.
        if (started_) {
            // The room is joined only when the link is not in the room, the setting asks for it
            // and the retry time has passed. It is left only when the link is in the room and the
            // setting is off; any other state is left alone.
            const int state = room_ ? room_->GetState() : TRoomConnection::kNotInRoom;
            if (state == TRoomConnection::kNotInRoom && settings_.joinFTRoom &&
                Now() >= nextRoomAttempt_) {
                JoinRoom();
            } else if (state == TRoomConnection::kInRoom && !settings_.joinFTRoom) {
                LeaveRoom();
            }
        }
        // Notifiers follow the session list.
        SyncNotifiers();
    } catch (const std::exception& e) {
        Log(kClass, std::string("Tick: ") + e.what());
    }
    ticking_ = false;
}

// Notifiers whose session is gone are removed first. Live sessions are then copied into seen
// before any host call, so the host is never called from inside ForEach. Finally, missing
// notifiers are added and state changes are reported.
void TFileTransferPlugin::SyncNotifiers() {
    if (hostV5_ == nullptr || !sessions_) {
        return;
    }
    for (std::size_t i = 0; i < notifiers_.size();) {
        if (sessions_->FindById(notifiers_[i].sessionId) == nullptr) {
            hostV5_->RemoveNotifier(notifiers_[i].notifierId, this);
            notifiers_.erase(notifiers_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    struct Pending {
        std::uint32_t id;
        std::string text;
    };
    struct Seen {
        std::uint32_t id;
        TransferState state;
        std::string text;
    };
    std::vector<Seen> seen;
    sessions_->ForEach([&](TSession& s) {
        TTransferSession* object = s.Object();
        if (object == nullptr) {
            return;
        }
        // An incoming offer is listed at once; an outgoing one once started.
        const bool offer = s.Status() == kInitialise;
        // For example, an outgoing session still in kInitialise gets no notifier yet, while an
        // incoming one shows as Offered. Every other status shows as Active.
        if (offer && object->GetDirection() != Direction::Receive) {
            return;
        }
        seen.push_back({s.Id(), offer ? TransferState::Offered : TransferState::Active,
                        std::filesystem::path(s.FileName()).filename().string()});
    });
    for (const Seen& s : seen) {
        NotifierPair* pair = nullptr;
        for (NotifierPair& p : notifiers_) {
            if (p.sessionId == s.id) {
                pair = &p;
            }
        }
        if (pair == nullptr) {
            const std::u16string text = ToUtf16(s.text);
            const std::int32_t notifierId = host_->AddNotifier(text.c_str(), kHostValue);
            hostV5_->AttachNotifier(notifierId, this, text.c_str());
            // The state starts at -1, which matches no TransferState, so a new notifier always has
            // its first state reported.
            notifiers_.push_back({notifierId, s.id, -1});
            pair = &notifiers_.back();
        }
        if (pair->state != static_cast<int>(s.state)) {
            pair->state = static_cast<int>(s.state);
            TellTransfer(pair->notifierId, s.state, "", "");
        }
    }
}

// Does nothing when the host has no IQfxTransferNotes interface. The UTF-16 copies stay alive for
// the length of the call.
void TFileTransferPlugin::TellTransfer(std::int32_t notifierId, TransferState state,
                                       const std::string& detail, const std::string& path) {
    if (notes_ == nullptr) {
        return;
    }
    const std::u16string d = ToUtf16(detail);
    const std::u16string p = ToUtf16(path);
    notes_->NotifierTransfer(notifierId, static_cast<std::int32_t>(state), d.c_str(), p.c_str());
}

// Traced cases: kFinished with an empty reason gives Received or Sent, depending on direction. A
// reason of "Cancelled by peer" lowercases to contain "cancel" and gives Cancelled, while
// "timeout" gives Failed. An empty reason in any status not listed above gives Cancelled with the
// detail "by you".
TransferState TFileTransferPlugin::OutcomeOf(const TTransferSession& session, std::string& detail) {
    detail = session.Reason();
    const int status = session.Status();
    // Taken off the list while it runs or waits (going offline, the plug-in
    // stopping): it has not ended, and one that can resume comes back from
    // its stored record. No outcome, so none that is not true.
    if (status == kRequest || status == kProgress || status == kWait || status == kSuspend ||
        status == kSuspended) {
        return TransferState::Active;
    }
    // A session that completes ends in Finishing (or Finished) with no reason.
    if ((status == kFinishing || status == kFinished) && detail.empty()) {
        return session.GetDirection() == Direction::Receive ? TransferState::Received
                                                            : TransferState::Sent;
    }
    // The user's own cancel keeps no reason; the peer's says so in its text.
    if (detail.empty()) {
        detail = "by you";
        return TransferState::Cancelled;
    }
    std::string lower = detail;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower.find("cancel") != std::string::npos ? TransferState::Cancelled
                                                     : TransferState::Failed;
}

// Called through the session list's OnEnded callback. The pair is erased before the host is told,
// and a session that never had a notifier, such as an outgoing one still in kInitialise, reports
// nothing.
void TFileTransferPlugin::SessionEnded(const TTransferSession& session) {
    try {
        if (hostV5_ == nullptr) {
            return;
        }
        for (std::size_t i = 0; i < notifiers_.size(); ++i) {
            if (notifiers_[i].sessionId != session.Id()) {
                continue;
            }
            const std::int32_t notifierId = notifiers_[i].notifierId;
            notifiers_.erase(notifiers_.begin() + static_cast<std::ptrdiff_t>(i));
            std::string detail;
            const TransferState outcome = OutcomeOf(session, detail);
            TellTransfer(notifierId, outcome, detail, session.FileName());
            hostV5_->RemoveNotifier(notifierId, this);
            return;
        }
    } catch (const std::exception& e) {
        Log(kClass, std::string("SessionEnded: ") + e.what());
    }
}

// The context holds raw pointers to sessions_, store_, dispatcher_ and presence_, which the
// plug-in owns. The managers are freed in Stop, which the destructor runs before freeing those
// members.
ManagerContext TFileTransferPlugin::MakeContext() {
    ManagerContext ctx;
    ctx.accountJid = Utf8(host_->GetAccountJid().c_str());
    ctx.accountKey = accountKey_;
    ctx.send = [this](const std::string& stanza) { return Send(stanza); };
    ctx.sessions = sessions_.get();
    ctx.store = store_.get();
    ctx.dispatcher = dispatcher_.get();
    ctx.ui = services_.ui.get();
    ctx.ownerWindow = mainWindow_;
    ctx.sessionEnvironment.store = store_.get();
    ctx.sessionEnvironment.accountKey = accountKey_;
    ctx.sessionEnvironment.clock = services_.clock;
    ctx.sessionEnvironment.windowFactory = services_.sessionWindows;
    ctx.presence = &presence_;
    return ctx;
}

// Returns false while the host is offline; nothing is queued for later.
bool TFileTransferPlugin::Send(const std::string& stanza) {
    if (host_ == nullptr || host_->GetStatus() == vask::kStatusOffline) {
        return false;
    }
    const std::u16string text = ToUtf16(stanza);
    return host_->SendXml(text.c_str());
}

std::int32_t TFileTransferPlugin::Register(const char16_t* pattern) {
    return host_->RegisterHandler(pattern, this);
}

// Setting the id to -1 makes repeated calls harmless, and HandleStanza rejects -1, so a cleared
// field never matches.
void TFileTransferPlugin::Unregister(std::int32_t& handlerId) {
    if (handlerId != -1 && host_ != nullptr) {
        host_->UnregisterHandler(handlerId);
    }
    handlerId = -1;
}

void TFileTransferPlugin::Start() {
    // switching_ blocks re-entry from events pumped during Start; started_ becomes true only if
    // every step completes without throwing.
    if (switching_ || started_) {
        return;
    }
    switching_ = true;
    try {
        const std::string jid = Utf8(host_->GetAccountJid().c_str());
        accountKey_ = jid;
        ReadSettings();
        // The account record for the engine.
        connectParams_ = TConnectParams{};
        connectParams_.userName = JidNode(jid);
        connectParams_.server = JidDomain(jid);
        connectParams_.resource = JidResource(jid);
        connectParams_.connectHost = connectParams_.server;
        connectParams_.connectPort = 5222;
        connectParams_.proxyServer = Utf8(host_->GetProxyServer().c_str());
        connectParams_.proxyPort = ParsePort(Utf8(host_->GetProxyPort().c_str()));
        connectParams_.proxyUserName = Utf8(host_->GetProxyUserName().c_str());
        connectParams_.proxyPassword = Utf8(host_->GetProxyPassword().c_str());
        connectParams_.proxyType = MapHostProxyType(host_->GetProxyType());
        // The password: the host's account store, else our own setting.
        if (auto account = ReadHostAccount(*registry_, jid)) {
            connectParams_.password = account->password;
            serverHost_ = account->serverHost;
            serverIp_ = account->serverIp;
            serverPort_ = account->serverPort;
            connectParams_.connectHost = !serverIp_.empty() ? serverIp_ : serverHost_;
            connectParams_.connectPort = serverPort_;
        } else {
            StoreLock lock(*store_);
            if (store_->OpenKey(accountKey_ + std::string(settings::kConnectionKey), false)) {
                connectParams_.password =
                    UnscramblePassword(store_->ReadString("", settings::connection::kPassword, ""));
            }
        }
        ManagerContext ctx = MakeContext();
        // The engine.
        if (!connectParams_.password.empty() && services_.managers.engine) {
            engine_ = services_.managers.engine(ctx, connectParams_);
            if (engine_) {
                engineHandler_ = Register(protocol::kPatternEngine);
                engine_->SetActive(true);
                engine_->LoadSettings();
            }
        } else if (connectParams_.password.empty()) {
            Log(kClass, "No password for account " + jid + ": multi-stream transfers are off");
        }
        // Multi-stream transfers on the engine.
        if (engine_ && services_.managers.multiStream) {
            msManager_ = services_.managers.multiStream(ctx, *engine_);
            if (msManager_) {
                multiStreamHandler_ = Register(protocol::kPatternMultiStream);
                msManager_->SetActive(true);
                msManager_->LoadSettings();
                msManager_->LoadSessions();
            }
        }
        // The host's proxy settings, for the SOCKS5 connections.
        {
            StoreLock lock(*store_);
            if (store_->OpenKey(accountKey_ + std::string(settings::kConnectionKey), true)) {
                namespace c = settings::connection;
                store_->WriteInteger("", c::kProxyType, connectParams_.proxyType);
                store_->WriteString("", c::kProxyServer, connectParams_.proxyServer);
                store_->WriteInteger("", c::kProxyPort, connectParams_.proxyPort);
                store_->WriteString("", c::kProxyUserName, connectParams_.proxyUserName);
                store_->WriteString("", c::kProxyPassword,
                                    ScramblePassword(connectParams_.proxyPassword));
            }
        }
        // In-band and SOCKS5 transfers.
        if (services_.managers.streamInitiation) {
            siManager_ = services_.managers.streamInitiation(ctx);
            if (siManager_) {
                ibbDataHandler_ = Register(protocol::kPatternIbbData);
                iqHandler_ = Register(protocol::kPatternIq);
                siManager_->SetActive(true);
                siManager_->LoadSettings();
                siManager_->LoadSessions();
            }
        }
        // Joins at once instead of waiting for a tick; Tick handles later retries.
        if (settings_.joinFTRoom) {
            JoinRoom();
        }
        started_ = true;
        Log(kClass, "Started for " + jid);
    } catch (const std::exception& e) {
        Log(kClass, std::string("Start: ") + e.what());
    }
    switching_ = false;
}

// Also called from the destructor when nothing started, which works because every reset and
// Unregister tolerates empty members. Each manager is freed before its handler is unregistered.
void TFileTransferPlugin::Stop() {
    if (switching_) {
        return;
    }
    switching_ = true;
    try {
        msManager_.reset();
        Unregister(multiStreamHandler_);
        engine_.reset();
        Unregister(engineHandler_);
        siManager_.reset();
        Unregister(ibbDataHandler_);
        Unregister(iqHandler_);
        if (room_) {
            LeaveRoom();
        }
        if (started_) {
            Log(kClass, "Stopped");
        }
        started_ = false;
    } catch (const std::exception& e) {
        started_ = false;
        Log(kClass, std::string("Stop: ") + e.what());
    }
    switching_ = false;
}

// Defaults are filled in first and stored values override them; the nickname defaults to the node
// part of the account JID. The managers reload their own settings only after the store lock is
// released.
void TFileTransferPlugin::ReadSettings() {
    if (!store_ || accountKey_.empty()) {
        return;
    }
    namespace ft = settings::file_transfer;
    {
        StoreLock lock(*store_);
        const std::string jid = Utf8(host_->GetAccountJid().c_str());
        PluginSettings s;
        s.roomJid = std::string(ft::kRoomJidDefault);
        s.nickName = JidNode(jid);
        s.joinFTRoom = ft::kJoinFTRoomDefault;
        s.hideFromNotRoster = ft::kHideFromNotRosterDefault;
        s.defaultMethod = std::string(ft::kDefaultMethodDefault);
        if (store_->OpenKey(accountKey_ + std::string(settings::kFileTransferKey), false)) {
            s.roomJid = store_->ReadString("", ft::kRoomJid, s.roomJid);
            s.nickName = store_->ReadString("", ft::kNickName, s.nickName);
            s.joinFTRoom = store_->ReadBool("", ft::kJoinFTRoom, s.joinFTRoom);
            s.hideFromNotRoster = store_->ReadBool("", ft::kHideFromNotRoster, s.hideFromNotRoster);
            s.defaultMethod = store_->ReadString("", ft::kDefaultMethod, s.defaultMethod);
        }
        settings_ = std::move(s);
    }
    if (engine_) {
        engine_->LoadSettings();
    }
    if (msManager_) {
        msManager_->LoadSettings();
    }
    if (siManager_) {
        siManager_->LoadSettings();
    }
}

void TFileTransferPlugin::JoinRoom() {
    // Leaving first ensures there is at most one room link and one pair of room handlers.
    LeaveRoom();
    const std::string jid = Utf8(host_->GetAccountJid().c_str());
    Log(kClass, "Joining room " + settings_.roomJid);
    const std::string nickname = RoomNickname(jid, settings_.nickName, settings_.hideFromNotRoster);
    room_ = std::make_unique<TRoomConnection>(settings_.roomJid, nickname,
                                              [this](const std::string& s) { return Send(s); });
    room_->onJoined = [this] { Log(kClass, "Joined room " + settings_.roomJid); };
    room_->onLeft = [this] {
        Log(kClass, "Left room " + settings_.roomJid);
        nextRoomAttempt_ = Now() + Seconds(kRoomRetrySeconds);
    };
    room_->onError = [this](const std::string& message) {
        Log(kClass, "Room " + settings_.roomJid + " error: " + message);
        // The link is in the middle of a call: it is freed once that returns.
        roomFailed_ = true;
    };
    roomHandler_ = Register(protocol::kPatternRoom);
    roomUserHandler_ = Register(protocol::kPatternRoomUser);
    room_->Join();
}

void TFileTransferPlugin::LeaveRoom() {
    Unregister(roomHandler_);
    Unregister(roomUserHandler_);
    // Freeing the link sends the unavailable presence when needed.
    auto room = std::move(room_);
    room.reset();
}

std::int32_t TFileTransferPlugin::HandleStanza(std::int32_t handlerId, const char16_t* xml) {
    try {
        // A -1 id is rejected because unregistered handler fields hold -1 and would otherwise
        // match it.
        if (handlerId == -1 || xml == nullptr) {
            return 0;
        }
        const std::string stanza = Utf8(xml);
        std::int32_t result = 0;
        // Presence never sets result. Each later match overwrites result, so with several matches
        // the last one decides.
        if (handlerId == presenceHandler_) {
            HandlePresence(stanza);
        }
        if (engine_ && handlerId == engineHandler_) {
            result = engine_->HandleStanza(stanza);
        }
        if (msManager_ && handlerId == multiStreamHandler_) {
            result = msManager_->HandleStanza(stanza);
        }
        if (siManager_ && (handlerId == ibbDataHandler_ || handlerId == iqHandler_)) {
            result = siManager_->HandleStanza(stanza);
        }
        if (room_ && (handlerId == roomHandler_ || handlerId == roomUserHandler_)) {
            // The flag is cleared first so only an error raised by this call counts. The link is
            // then freed after HandleStanza returns, and the next attempt is pushed back by the
            // retry delay.
            roomFailed_ = false;
            result = room_->HandleStanza(stanza) ? 1 : 0;
            if (roomFailed_) {
                roomFailed_ = false;
                LeaveRoom();
                nextRoomAttempt_ = Now() + Seconds(kRoomRetrySeconds);
            }
        }
        return result;
    } catch (const std::exception& e) {
        Log(kClass, std::string("HandleStanza: ") + e.what());
        return 0;
    }
}

// Unparseable stanzas are dropped. presence_ is updated for every presence, but the
// stream-initiation manager receives the stanza only when Apply reports a change.
void TFileTransferPlugin::HandlePresence(const std::string& stanza) {
    XmlParseResult parsed = ParseXml(stanza);
    const auto* doc = std::get_if<XmlDocument>(&parsed);
    if (doc == nullptr) {
        return;
    }
    const XmlElement root = doc->Root();
    const TPresenceBook::Change change =
        presence_.Apply(root.Attribute("from"), root.Attribute("type"));
    // The manager hears only of comings and goings, not of every update.
    // Presence is never claimed: the result stays 0 for other handlers.
    if (change != TPresenceBook::Change::None && siManager_) {
        siManager_->HandleStanza(stanza);
    }
}

void TFileTransferPlugin::MethodNotAvailable(std::string_view method) {
    Log(kClass, std::string(method) + ": " + std::string(kMultiStreamNotAvailable));
    ShowInformation(kMultiStreamNotAvailable);
}

// Only the multi-stream item reports unavailability. A SOCKS5 or in-band click with no
// stream-initiation manager does nothing.
void TFileTransferPlugin::MenuClick(std::int32_t, const char16_t* jid, std::int32_t itemId) {
    try {
        const std::string peer = Utf8(jid);
        if (itemId == multiStreamItem_) {
            if (msManager_) {
                msManager_->SendFile(peer, "");
            } else {
                MethodNotAvailable("Send file - multi stream");
            }
        } else if (itemId == socks5Item_ && siManager_) {
            siManager_->SendFile(peer, "", IStreamInitiationManager::Method::Socks5);
        } else if (itemId == inBandItem_ && siManager_) {
            siManager_->SendFile(peer, "", IStreamInitiationManager::Method::InBand);
        }
    } catch (const std::exception& e) {
        Log(kClass, std::string("MenuClick: ") + e.what());
    }
}

bool TFileTransferPlugin::SendOneFile(const std::string& jid, const std::string& path) {
    std::string method = settings_.defaultMethod;
    // With the "select" method the user picks: index 0 gives SOCKS5, 1 gives in-band and 2 gives
    // multi-stream. A cancelled dialog or an index outside 0..2 returns false.
    if (method == settings::file_transfer::kMethodSelect) {
        if (!services_.ui) {
            return false;
        }
        SelectRequest request;
        request.namespaces = {std::string(protocol::kNsBytestreams), std::string(protocol::kNsIbb),
                              std::string(protocol::kNsMultiStreamFt)};
        request.jid = jid;
        request.fileName = path;
        request.size = FileSize(path);
        request.owner = mainWindow_;
        const std::optional<int> choice = services_.ui->SelectMethod(request);
        if (!choice) {
            return false;
        }
        static constexpr std::string_view kMethods[] = {
            settings::file_transfer::kMethodSocks5, settings::file_transfer::kMethodInBand,
            settings::file_transfer::kMethodMultiStream};
        if (*choice < 0 || *choice >= 3) {
            return false;
        }
        method = std::string(kMethods[*choice]);
    }
    if (method == settings::file_transfer::kMethodMultiStream) {
        if (!msManager_) {
            MethodNotAvailable(method + " for " + path);
            return false;
        }
        msManager_->SendFile(jid, path);
        return true;
    }
    if (method == settings::file_transfer::kMethodSocks5 && siManager_) {
        siManager_->SendFile(jid, path, IStreamInitiationManager::Method::Socks5);
        return true;
    }
    if (method == settings::file_transfer::kMethodInBand && siManager_) {
        siManager_->SendFile(jid, path, IStreamInitiationManager::Method::InBand);
        return true;
    }
    // An unknown method string, or SOCKS5 or in-band with no manager, sends nothing and returns
    // false.
    return false;
}

bool TFileTransferPlugin::SendFiles(const char16_t* jid, const char16_t* files) {
    try {
        const std::string peer = Utf8(jid);
        const std::string list = Utf8(files);
        bool taken = false;
        std::size_t start = 0;
        // The list is split on '|'. Because the loop runs while start <= size, "a|b|" yields "a",
        // "b" and a final empty segment that the empty check skips.
        while (start <= list.size()) {
            std::size_t end = list.find('|', start);
            if (end == std::string::npos) {
                end = list.size();
            }
            const std::string path = list.substr(start, end - start);
            std::error_code ec;
            if (!path.empty() && std::filesystem::is_regular_file(path, ec)) {
                // SendOneFile is called before the ||, so every file is still sent after an
                // earlier one succeeded. A missing path or a directory is skipped silently.
                taken = SendOneFile(peer, path) || taken;
            }
            start = end + 1;
        }
        return taken;
    } catch (const std::exception& e) {
        Log(kClass, std::string("SendFiles: ") + e.what());
        return false;
    }
}

void TFileTransferPlugin::NotifierClick(std::int32_t notifierId) {
    try {
        for (const NotifierPair& p : notifiers_) {
            if (p.notifierId != notifierId) {
                continue;
            }
            // Toggles the transfer window of the session behind the clicked notifier, if that
            // session still exists.
            if (TSession* s = sessions_->FindById(p.sessionId)) {
                s->ToggleWindow();
            }
        }
    } catch (const std::exception& e) {
        Log(kClass, std::string("NotifierClick: ") + e.what());
    }
}

void TFileTransferPlugin::ShowSetup() {
    try {
        if (!services_.ui || !store_ || host_ == nullptr) {
            return;
        }
        SetupRequest request;
        request.accountJid = Utf8(host_->GetAccountJid().c_str());
        request.hostProxyType = host_->GetProxyType();
        request.proxyServer = Utf8(host_->GetProxyServer().c_str());
        request.proxyPort = Utf8(host_->GetProxyPort().c_str());
        request.proxyUserName = Utf8(host_->GetProxyUserName().c_str());
        request.settings = store_.get();
        request.registry = registry_.get();
        request.owner = mainWindow_;
        request.onSaved = [this] {
            // Settings can be saved before Start has set accountKey_. Filling the key from the
            // host keeps ReadSettings from returning early.
            if (accountKey_.empty()) {
                accountKey_ = Utf8(host_->GetAccountJid().c_str());
            }
            ReadSettings();
        };
        services_.ui->ShowSetup(request);
    } catch (const std::exception& e) {
        Log(kClass, std::string("ShowSetup: ") + e.what());
    }
}

// Builds the JSON array by hand. Numbers are written raw and strings from sessions are escaped;
// kind and statusText are not escaped because they come from fixed tables. "window" is
// "frmTransfer" plus the hex id when the session has a window, and empty otherwise.
std::u16string TFileTransferPlugin::GetSessionsJson() {
    std::string json = "[";
    if (sessions_) {
        bool first = true;
        sessions_->ForEach([&](TSession& entry) {
            const TTransferSession* s = entry.Object();
            if (s == nullptr) {
                return;
            }
            if (!first) {
                json += ",";
            }
            first = false;
            json += "{\"id\":\"" + IntToHex8(s->Id()) + "\",\"kind\":\"" +
                    std::string(KindText(s->Kind())) +
                    "\",\"direction\":" + std::to_string(static_cast<int>(s->GetDirection())) +
                    ",\"status\":" + std::to_string(s->Status()) + ",\"statusText\":\"" +
                    std::string(StatusName(s->Status())) +
                    "\",\"position\":" + std::to_string(s->Position()) +
                    ",\"size\":" + std::to_string(s->FileSize()) + ",\"sid\":\"" +
                    JsonEscape(s->Sid()) + "\",\"reason\":\"" + JsonEscape(s->Reason()) +
                    "\",\"file\":\"" + JsonEscape(s->FileName()) + "\",\"peer\":\"" +
                    JsonEscape(s->Peer()) + "\",\"window\":\"" +
                    (s->HasWindow() ? "frmTransfer" + IntToHex8(s->Id()) : "") + "\"}";
        });
    }
    json += "]";
    return ToUtf16(json);
}

}  // namespace qfx
