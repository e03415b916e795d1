// The host application: wires the account's connection, the roster, the
// roster window, the host object and the plug-in together.
//
// Start-up: show the window, load the plug-in (a load failure or a refused
// Init is reported and the host runs on without it), save the account to
// the store, connect. Incoming stanzas update the roster and go to the
// plug-in's handlers; the host answers service discovery and version
// requests itself (with the plug-in's features, ServiceDiscovery), and iq
// requests no handler used with service-unavailable. Shutdown: the plug-in's Done, its handlers and
// object released, the connection closed.
//
// Threads: lives on the user-interface thread; the connection's events are
// posted to it.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>

#include "host/HostObject.h"
#include "host/HostOptions.h"
#include "host/PluginLibrary.h"
#include "host/Roster.h"
#include "host/RosterWindow.h"
#include "host/ServiceDiscovery.h"
#include "host/XmppClient.h"

namespace qfx {

class HostApp final : public QObject {
    Q_OBJECT
  public:
    HostApp(HostOptions options, QString hostBinaryDir);
    ~HostApp() override;

    void Start();
    // Idempotent; the plug-in is gone and the connection closed afterwards.
    void Shutdown();

    RosterWindow& Window() { return *window_; }
    const Roster& Contacts() const { return roster_; }
    XmppClient& Client() { return *client_; }
    HostObject* Host() { return host_.get(); }
    // Null when no plug-in is loaded or it refused to start.
    vask::IVASKPlugin* Plugin() const;
    PluginLibrary* Library() const { return library_.get(); }
    QString ConnectionState() const { return state_; }
    QString ConnectionMessage() const { return message_; }
    QString PluginError() const { return pluginError_; }
    long StanzasIn() const { return stanzasIn_; }

    void ShowSetup();
    void ShowAbout();
    void SetPresence(int status);

  signals:
    // state: "connecting", "online", "offline", "auth-failed" ("starting" before).
    void connectionChanged(const QString& state, const QString& message);
    void pluginLoaded(const QString& name, const QString& version, bool initialized);
    void pluginFailed(const QString& message);
    void rosterChanged();
    void quitRequested();

  private:
    void LoadPlugin();
    void ReadPluginFeatures();
    void SaveAccount();
    void OnState(XmppClient::State state, const QString& message);
    void OnStanza(const std::string& xml);
    bool HandleOwnStanza(const pugi::xml_node& root);
    void ShowError(const QString& title, const QString& text);

    HostOptions options_;
    QString binaryDir_;
    Roster roster_;
    std::unique_ptr<RosterWindow> window_;
    std::unique_ptr<XmppClient> client_;
    std::unique_ptr<HostObject> host_;
    std::unique_ptr<PluginLibrary> library_;
    ServiceDiscovery discovery_;
    bool initialized_ = false;
    bool shutDown_ = false;
    QTimer idle_;
    QString state_ = QStringLiteral("starting");  // until the first attempt
    QString message_;
    QString pluginError_;
    long stanzasIn_ = 0;
};

}  // namespace qfx
