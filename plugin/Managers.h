// The transfer managers as the plug-in object sees them. The plug-in object
// creates them through factories when it starts, routes their stanzas,
// hands them menu commands and dropped files, and frees them when it stops.
// A factory that is not set means that method is not built in: its steps
// are skipped.
//
// Threads: every call on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "plugin/RoomConnection.h"
#include "plugin/TransferSession.h"

namespace qfx {

class TSessions;
class TRegFileSettings;
class MainThreadDispatcher;
class IPluginUi;
class TPresenceBook;

// The account record handed to the multi-stream engine.
struct TConnectParams {
    std::string userName;
    std::string server;
    std::string resource;
    std::string password;
    std::string connectHost;
    int connectPort = 5222;
    std::string proxyServer;
    int proxyPort = 0;
    std::string proxyUserName;
    std::string proxyPassword;
    int proxyType = 0;  // the plug-in's proxy codes
};

// What every manager gets from the plug-in object; pointers outlive the
// manager.
struct ManagerContext {
    std::string accountJid;  // the account's full JID
    std::string accountKey;  // the account's key in the store
    SendFn send;             // refuses while the host is offline
    TSessions* sessions = nullptr;
    TRegFileSettings* store = nullptr;
    MainThreadDispatcher* dispatcher = nullptr;
    IPluginUi* ui = nullptr;
    void* ownerWindow = nullptr;
    SessionEnvironment sessionEnvironment;
    const TPresenceBook* presence = nullptr;  // contacts and who is online; may be null
};

// The stream-initiation manager (in-band and SOCKS5 transfers).
class IStreamInitiationManager {
  public:
    enum class Method { InBand, Socks5 };

    virtual ~IStreamInitiationManager() = default;
    // Non-zero when the stanza was used: a request it answered (or that a
    // window will answer), or a result, error or data of one of its
    // transfers. 0 leaves an iq request to the host, which refuses it.
    // Presence is read but never claimed.
    virtual int HandleStanza(std::string_view stanza) = 0;
    virtual void SetActive(bool active) = 0;
    virtual void LoadSettings() = 0;
    virtual void LoadSessions() = 0;
    // Offers a file to jid; an empty path asks the user for the file.
    virtual void SendFile(const std::string& jid, const std::string& path, Method method) = 0;
    // The plug-in's 500 ms tick: time-outs that need no stanza to happen.
    virtual void Tick() {}
};

// The engine glue of the multi-stream method.
class IEngineGlue {
  public:
    virtual ~IEngineGlue() = default;
    virtual int HandleStanza(std::string_view stanza) = 0;
    virtual void SetActive(bool active) = 0;
    virtual void LoadSettings() = 0;
};

// The multi-stream file-transfer manager, running on the engine.
class IMultiStreamManager {
  public:
    virtual ~IMultiStreamManager() = default;
    virtual int HandleStanza(std::string_view stanza) = 0;
    virtual void SetActive(bool active) = 0;
    virtual void LoadSettings() = 0;
    virtual void LoadSessions() = 0;
    virtual void SendFile(const std::string& jid, const std::string& path) = 0;
};

struct ManagerFactories {
    std::function<std::unique_ptr<IStreamInitiationManager>(const ManagerContext&)>
        streamInitiation;
    std::function<std::unique_ptr<IEngineGlue>(const ManagerContext&, const TConnectParams&)>
        engine;
    std::function<std::unique_ptr<IMultiStreamManager>(const ManagerContext&, IEngineGlue&)>
        multiStream;
};

}  // namespace qfx
