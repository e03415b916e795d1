/*
 * Runs the host. The constructor builds the roster window, the connection and the host object and
 * wires their signals; Start shows the window, stores the account, loads the plug-in and connects.
 * Connection callbacks are queued onto this object's thread and handled by OnState, which keeps
 * the state text, and by OnStanza, which passes each stanza to the roster, then the host's own
 * replies, then service discovery, then the plug-in's handlers. Shutdown stops the idle tick, ends
 * the plug-in and closes the connection, and is guarded so that the destructor may repeat it.
 */
#include "host/HostApp.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>

#include <sstream>

#include "host/StanzaPattern.h"
#include "plugin/features.h"
#include "util/AccountStore.h"
#include "util/DebugLog.h"
#include "util/Jid.h"
#include "util/Registry.h"
#include "util/Utf.h"

namespace qfx {

namespace {

constexpr std::string_view kLogClass = "HostApp";
constexpr const char* kHostName = "qfxhost";
constexpr int kIdleIntervalMs = 1000;
// Result and error iqs whose id starts with this prefix or the next one are taken as answers to
// the host's own requests and go no further.
constexpr std::string_view kOwnIdPrefix = "qfxhost-";
constexpr std::string_view kStropheIdPrefix = "_xmpp_";  // libstrophe's bind and session
constexpr std::string_view kPingNamespace = "urn:xmpp:ping";
constexpr std::string_view kRosterNamespace = "jabber:iq:roster";
constexpr std::string_view kStanzaErrorNamespace = "urn:ietf:params:xml:ns:xmpp-stanzas";

// format_raw writes the node without indentation or newlines, as one line of XML.
std::string Serialize(const pugi::xml_node& node) {
    std::ostringstream out;
    node.print(out, "", pugi::format_raw);
    return out.str();
}

// An iq reply of the given type to the request, without payload.
pugi::xml_document IqReply(const pugi::xml_node& request, const char* type) {
    // A request <iq type='get' id='p1' from='s'/> yields <iq type='result' to='s' id='p1'/>;
    // without a from, no to is set, and the id is copied even when empty.
    pugi::xml_document doc;
    pugi::xml_node iq = doc.append_child("iq");
    iq.append_attribute("type") = type;
    if (const auto from = request.attribute("from")) {
        iq.append_attribute("to") = from.value();
    }
    iq.append_attribute("id") = request.attribute("id").value();
    return doc;
}

}  // namespace

HostApp::HostApp(HostOptions options, QString hostBinaryDir)
    : options_(std::move(options)),
      binaryDir_(std::move(hostBinaryDir)),
      discovery_(kHostName, QFX_HOST_VERSION) {
    window_ = std::make_unique<RosterWindow>(roster_);
    window_->SetAccount(QString::fromStdString(options_.jid));

    XmppClient::Settings settings;
    settings.jid = options_.jid;
    settings.password = options_.password.value_or(std::string{});
    // A given server IP is dialed in place of the server host name; the reconnect cap is turned
    // from seconds into milliseconds, so 30 becomes 30000.
    settings.host = !options_.serverIp.empty() ? options_.serverIp : options_.serverHost;
    settings.port = options_.port;
    settings.directTls = options_.directTls;
    settings.trustTls = options_.trustTls;
    settings.reconnectMaxDelayMs = options_.reconnectMaxSeconds * 1000;
    settings.verbose = options_.verbose;
    XmppClient::Events events;
    // Posted to this object's thread; dropped by Qt if this object is gone.
    events.stateChanged = [this](XmppClient::State state, const std::string& message) {
        const QString text = QString::fromStdString(message);
        QMetaObject::invokeMethod(
            this, [this, state, text] { OnState(state, text); }, Qt::QueuedConnection);
    };
    events.stanza = [this](std::string xml) {
        QMetaObject::invokeMethod(
            this, [this, xml = std::move(xml)] { OnStanza(xml); }, Qt::QueuedConnection);
    };
    client_ = std::make_unique<XmppClient>(std::move(settings), std::move(events));
    // The host object needs the client and the window, so it is built after both; the window then
    // gets it back as its host.
    host_ = std::make_unique<HostObject>(*client_, *window_, options_.proxy);
    window_->SetHost(host_.get());

    connect(window_.get(), &RosterWindow::setupRequested, this, &HostApp::ShowSetup);
    connect(window_.get(), &RosterWindow::aboutRequested, this, &HostApp::ShowAbout);
    connect(window_.get(), &RosterWindow::presenceChosen, this, &HostApp::SetPresence);
    connect(window_.get(), &RosterWindow::connectRequested, this,
            [this] { client_->ReconnectNow(); });
    connect(window_.get(), &RosterWindow::quitRequested, this, &HostApp::quitRequested);
    // Every second the plug-in's Idle runs, but only while Plugin() returns one, so a refused or
    // shut-down plug-in is never ticked.
    idle_.setInterval(kIdleIntervalMs);
    connect(&idle_, &QTimer::timeout, this, [this] {
        if (vask::IVASKPlugin* p = Plugin()) {
            p->Idle();
        }
    });
}

HostApp::~HostApp() {
    Shutdown();
}

vask::IVASKPlugin* HostApp::Plugin() const {
    return initialized_ && library_ ? library_->Plugin() : nullptr;
}

void HostApp::Start() {
    window_->show();
    SaveAccount();  // before the plug-in starts: it reads the account from the store
    if (!options_.noPlugin) {
        // The plug-in loads before the client starts, so handlers it registers during Init exist
        // before any queued stanza reaches OnStanza.
        LoadPlugin();
    }
    client_->Start();
    idle_.start();
}

void HostApp::LoadPlugin() {
    const std::string path = options_.pluginPath.empty()
                                 ? PluginLibrary::DefaultPath(binaryDir_.toStdString())
                                 : options_.pluginPath;
    try {
        library_ = std::make_unique<PluginLibrary>(path);
        initialized_ = library_->Plugin()->Init(host_.get());
        const QString name = QString::fromStdString(library_->Name());
        const QString version = QString::fromStdString(library_->Version());
        // A refused Init drops any handlers the plug-in registered during it and releases its
        // object; the host runs on without a plug-in, and pluginLoaded still fires with
        // initialized false.
        if (!initialized_) {
            pluginError_ = QStringLiteral("The plug-in %1 refused to start.").arg(name);
            host_->ReleaseHandlers();
            library_->Release();
            ShowError(QStringLiteral("Plug-in"), pluginError_);
        }
        if (initialized_) {
            ReadPluginFeatures();
        }
        window_->SetPluginAvailable(initialized_);
        emit pluginLoaded(name, version, initialized_);
    } catch (const std::exception& e) {
        library_.reset();
        pluginError_ = QString::fromStdString(e.what());
        Log(kLogClass, e.what());
        ShowError(QStringLiteral("Plug-in"), pluginError_);
        emit pluginFailed(pluginError_);
    }
}

void HostApp::ReadPluginFeatures() {
    void* out = nullptr;
    // QueryInterface hands over a reference, which is released once the feature list is copied
    // into service discovery.
    if (library_->Plugin()->QueryInterface(IID_IQfxFeatures, &out) != vask::kOk || out == nullptr) {
        return;  // a plug-in without the interface adds no features
    }
    auto* features = static_cast<IQfxFeatures*>(out);
    discovery_.SetPluginFeatures(ToUtf8(features->GetFeatures()));
    features->Release();
}

void HostApp::SaveAccount() {
    // Nothing is stored unless saving was asked for, a password was given and the JID is set.
    if (!options_.save || !options_.password || options_.jid.empty()) {
        return;
    }
    try {
        // The store's reader finds an account only under its JID's server, so
        // another address to connect to is kept as the IP.
        const std::string domain = JidDomain(options_.jid);
        HostAccountEntry entry;
        entry.jid = options_.jid;
        entry.serverHost = domain;
        // For user@d, a server host h is stored as the IP, while a server host D, equal to the
        // domain when case is ignored, stores none; an explicit server IP always takes precedence.
        entry.serverIp =
            !options_.serverIp.empty() ? options_.serverIp
            : !options_.serverHost.empty() && !EqualsIgnoreCase(options_.serverHost, domain)
                ? options_.serverHost
                : std::string{};
        entry.port = options_.EffectivePort();
        entry.useSsl = options_.directTls;
        entry.password = *options_.password;
        auto registry = Registry::OpenDefault();
        WriteHostAccount(*registry, entry);
    } catch (const std::exception& e) {
        Log(kLogClass, std::string("cannot save the account: ") + e.what());
    }
}

void HostApp::Shutdown() {
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    // The idle tick stops before Done, so Idle is never called on an ended plug-in; clearing
    // initialized_ makes Plugin() null for every later caller.
    idle_.stop();
    if (vask::IVASKPlugin* p = Plugin()) {
        p->Done();
    }
    initialized_ = false;
    if (library_) {
        library_->Release();
    }
    // With the handler lists emptied, any stanza still queued finds no receiver.
    host_->ReleaseHandlers();
    client_->Stop();
}

void HostApp::ShowSetup() {
    vask::IVASKPlugin* p = Plugin();
    if (p == nullptr) {
        return;
    }
    void* out = nullptr;
    // Settings exist only when the plug-in exposes the setup interface; the reference it returns
    // is released after the dialog call returns.
    if (p->QueryInterface(vask::IID_IVASKSetupHandler, &out) != vask::kOk || out == nullptr) {
        ShowError(QStringLiteral("Plug-in"), QStringLiteral("The plug-in has no settings."));
        return;
    }
    auto* setup = static_cast<vask::IVASKSetupHandler*>(out);
    setup->ShowSetup();
    setup->Release();
}

void HostApp::ShowAbout() {
    if (!library_) {
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("About the plug-in"),
                                QStringLiteral("%1 %2\n%3\n\n%4")
                                    .arg(QString::fromStdString(library_->Name()),
                                         QString::fromStdString(library_->Version()),
                                         QString::fromStdString(library_->Author()),
                                         QString::fromStdString(library_->Path())),
                                QMessageBox::Ok, window_.get());
    box->setObjectName(QStringLiteral("msgAbout"));
    // WA_DeleteOnClose frees the box when it is closed, so each request opens a fresh one.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void HostApp::SetPresence(int status) {
    client_->SetPresence(status);
}

void HostApp::ShowError(const QString& title, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, window_.get());
    box->setObjectName(QStringLiteral("msgError"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();  // never blocks: the host keeps running
}

void HostApp::OnState(XmppClient::State state, const QString& message) {
    switch (state) {
        case XmppClient::State::Connecting:
            state_ = QStringLiteral("connecting");
            break;
        case XmppClient::State::Online:
            state_ = QStringLiteral("online");
            window_->SetAccount(message);
            break;
        case XmppClient::State::Offline:
            state_ = QStringLiteral("offline");
            break;
        case XmppClient::State::AuthFailed:
            state_ = QStringLiteral("auth-failed");
            break;
    }
    message_ = message;
    // Any state other than online makes the known presences stale, so they are cleared and the
    // window and listeners are told.
    if (state != XmppClient::State::Online) {
        roster_.ClearPresence();
        window_->RosterChanged();
        emit rosterChanged();
    }
    // The window shows "Online as" plus the message when online and the bare message otherwise;
    // its flag is set only for offline and auth-failed.
    window_->SetConnectionState(
        state == XmppClient::State::Online ? QStringLiteral("Online as ") + message : message,
        state == XmppClient::State::Offline || state == XmppClient::State::AuthFailed);
    if (state == XmppClient::State::AuthFailed) {
        ShowError(QStringLiteral("Login"), message);
    }
    emit connectionChanged(state_, message_);
}

bool HostApp::HandleOwnStanza(const pugi::xml_node& root) {
    // Only iqs qualify; messages and presence always return false and go on to discovery and the
    // plug-in.
    if (std::string_view(root.name()) != "iq") {
        return false;
    }
    const std::string_view type = root.attribute("type").value();
    const std::string_view id = root.attribute("id").value();
    if ((type == "result" || type == "error") &&
        (id.starts_with(kOwnIdPrefix) || id.starts_with(kStropheIdPrefix))) {
        return true;  // the answer to our own request (roster, binding)
    }
    // Roster pushes and pings get an empty result reply; the roster change itself was already
    // applied by OnStanza before this call.
    if (type == "set" && ChildInNamespace(root, "query", kRosterNamespace)) {
        client_->Send(Serialize(IqReply(root, "result")));
        return true;
    }
    if (type == "get" && ChildInNamespace(root, "ping", kPingNamespace)) {
        client_->Send(Serialize(IqReply(root, "result")));
        return true;
    }
    return false;
}

void HostApp::OnStanza(const std::string& xml) {
    ++stanzasIn_;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) {
        return;
    }
    const pugi::xml_node root = doc.document_element();
    // The roster sees every parsed stanza first, including the replies that HandleOwnStanza
    // swallows next, such as roster results.
    if (roster_.Apply(root, client_->AccountJid())) {
        window_->RosterChanged();
        emit rosterChanged();
    }
    if (HandleOwnStanza(root)) {
        return;
    }
    if (const auto answer = discovery_.Answer(root, client_->AccountJid())) {
        client_->Send(*answer);
        return;
    }
    const int used = host_->DispatchStanza(root, xml);
    const std::string_view type = root.attribute("type").value();
    // Only get and set iqs that no handler used get a service-unavailable error of type cancel;
    // result and error iqs are never answered, as XMPP forbids replies to them.
    if (used == 0 && std::string_view(root.name()) == "iq" && (type == "get" || type == "set")) {
        pugi::xml_document reply = IqReply(root, "error");
        pugi::xml_node error = reply.document_element().append_child("error");
        error.append_attribute("type") = "cancel";
        error.append_child("service-unavailable").append_attribute("xmlns") =
            std::string(kStanzaErrorNamespace).c_str();
        client_->Send(Serialize(reply));
    }
}

}  // namespace qfx
