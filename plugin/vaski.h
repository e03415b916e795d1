// The boundary between the host chat client and a plug-in.
//
// The host loads the plug-in library, calls its one export `VASKPlugin` and
// from then on both sides talk through the reference-counted interfaces
// below: QueryInterface, AddRef and Release first, then each interface's
// operations in their fixed order (the order is part of the binary contract;
// never reorder or insert).
//
// Strings cross the boundary as UTF-16: inputs are NUL-terminated
// `const char16_t*` owned by the caller and valid for the call only; outputs
// are returned as std::u16string (host and plug-in are built with the same
// C++ runtime).
//
// Threads: every call runs on the host's user-interface thread, except that
// `IVASK::GetStatus` and `IVASK::SendXml` may be called from any plug-in
// thread.
#pragma once

#include <cstdint>
#include <string>

namespace vask {

using HResult = std::int32_t;
inline constexpr HResult kOk = 0;
inline constexpr HResult kNoInterface = static_cast<HResult>(0x80004002u);
inline constexpr HResult kPointer = static_cast<HResult>(0x80004003u);

struct Iid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
    friend bool operator==(const Iid&, const Iid&) = default;
};

class IUnknown {
  public:
    virtual HResult QueryInterface(const Iid& iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

  protected:
    // Objects die through Release, never through delete on an interface.
    ~IUnknown() = default;
};

// Host connection status values of GetStatus.
inline constexpr std::int32_t kStatusOnline = 0;
inline constexpr std::int32_t kStatusAway = 1;
inline constexpr std::int32_t kStatusChat = 2;
inline constexpr std::int32_t kStatusDnd = 3;
inline constexpr std::int32_t kStatusXa = 4;
inline constexpr std::int32_t kStatusOffline = 5;
inline constexpr std::int32_t kStatusInvisible = 6;

// Proxy types of GetProxyType (the host's numbering).
inline constexpr std::int32_t kHostProxyNone = 0;
inline constexpr std::int32_t kHostProxyHttps = 1;
inline constexpr std::int32_t kHostProxySocks4 = 2;
inline constexpr std::int32_t kHostProxySocks4a = 3;
inline constexpr std::int32_t kHostProxySocks5 = 4;

// Menu masks of AddMenuItem: bit 0x01 shows the item in a contact's context
// menu; 0x80 also for contacts not in the roster; 0x60 for every online
// resource of the contact.
inline constexpr std::uint32_t kMenuContact = 0x01;
inline constexpr std::uint32_t kMenuPerResource = 0x60;
inline constexpr std::uint32_t kMenuNotInRoster = 0x80;

class IVASKMenuHandler;
class IVASKStanzaHandler;
class IVASKDropHandler;
class IVASKNotifierHandler;

// The host object, handed to IVASKPlugin::Init. Operations that no plug-in
// calls are kept as placeholders (returning 0) so that the numbering stays
// fixed.
class IVASK : public IUnknown {
  public:
    virtual std::int32_t Reserved1() { return 0; }  // 1
    virtual std::u16string GetAccountJid() = 0;     // 2
    virtual bool SendXml(const char16_t* xml) = 0;  // 3: any thread
    virtual std::int32_t Reserved4() { return 0; }  // 4
    virtual std::int32_t Reserved5() { return 0; }  // 5
    virtual std::int32_t AddMenuItem(std::uint32_t mask, std::int32_t value,
                                     const char16_t* caption,
                                     IVASKMenuHandler* handler) = 0;  // 6
    virtual std::int32_t RegisterHandler(const char16_t* pattern,
                                         IVASKStanzaHandler* handler) = 0;           // 7
    virtual void UnregisterHandler(std::int32_t handlerId) = 0;                      // 8
    virtual std::int32_t AddNotifier(const char16_t* text, std::int32_t value) = 0;  // 9
    virtual std::int32_t Reserved10() { return 0; }                                  // 10
    virtual std::int32_t Reserved11() { return 0; }                                  // 11
    virtual std::int32_t Reserved12() { return 0; }                                  // 12
    virtual std::int32_t Reserved13() { return 0; }                                  // 13
    virtual std::int32_t GetStatus() = 0;            // 14: any thread
    virtual std::int32_t Reserved15() { return 0; }  // 15
    virtual std::int32_t Reserved16() { return 0; }  // 16
    virtual std::u16string GetProxyServer() = 0;     // 17
    virtual std::u16string GetProxyPort() = 0;       // 18: decimal text
    virtual std::u16string GetProxyUserName() = 0;   // 19
    virtual std::u16string GetProxyPassword() = 0;   // 20
    virtual std::int32_t GetProxyType() = 0;         // 21: 0..4
    virtual std::int32_t Reserved22() { return 0; }  // 22
    virtual std::int32_t Reserved23() { return 0; }  // 23
    virtual std::int32_t Reserved24() { return 0; }  // 24
    virtual std::int32_t Reserved25() { return 0; }  // 25
    virtual std::int32_t Reserved26() { return 0; }  // 26
    virtual std::int32_t Reserved27() { return 0; }  // 27
    virtual std::int32_t Reserved28() { return 0; }  // 28
    virtual std::int32_t Reserved29() { return 0; }  // 29
    virtual std::int32_t Reserved30() { return 0; }  // 30
    virtual std::int32_t Reserved31() { return 0; }  // 31
    virtual std::int32_t Reserved32() { return 0; }  // 32
    virtual std::int32_t Reserved33() { return 0; }  // 33
    virtual std::int32_t Reserved34() { return 0; }  // 34
    virtual void* GetMainWindow() = 0;               // 35: a QWidget*

  protected:
    ~IVASK() = default;
};

class IVASKv2 : public IUnknown {
  public:
    virtual std::int32_t RegisterDropHandler(IVASKDropHandler* handler,
                                             std::int32_t value) = 0;     // 1
    virtual void UnregisterDropHandler(std::int32_t registrationId) = 0;  // 2

  protected:
    ~IVASKv2() = default;
};

class IVASKv5 : public IUnknown {
  public:
    virtual void RemoveNotifier(std::int32_t notifierId, IVASKNotifierHandler* handler) = 0;  // 1
    virtual void AttachNotifier(std::int32_t notifierId, IVASKNotifierHandler* handler,
                                const char16_t* text) = 0;  // 2

  protected:
    ~IVASKv5() = default;
};

class IVASKPlugin : public IUnknown {
  public:
    virtual void GetName(std::u16string& name) = 0;        // 1
    virtual void GetVersion(std::u16string& version) = 0;  // 2
    virtual void GetAuthor(std::u16string& author) = 0;    // 3
    virtual bool Init(IVASK* host) = 0;                    // 4
    virtual void Done() = 0;                               // 5
    virtual void Idle() = 0;                               // 6

  protected:
    ~IVASKPlugin() = default;
};

class IVASKDropHandler : public IUnknown {
  public:
    // files: paths joined by "|".
    virtual bool SendFiles(const char16_t* jid, const char16_t* files) = 0;  // 1
    virtual std::int32_t Reserved2() { return 0; }                           // 2: returns 0

  protected:
    ~IVASKDropHandler() = default;
};

class IVASKNotifierHandler : public IUnknown {
  public:
    virtual void NotifierClick(std::int32_t notifierId) = 0;  // 1

  protected:
    ~IVASKNotifierHandler() = default;
};

class IVASKStanzaHandler : public IUnknown {
  public:
    virtual std::int32_t HandleStanza(std::int32_t handlerId, const char16_t* xml) = 0;  // 1

  protected:
    ~IVASKStanzaHandler() = default;
};

class IVASKMenuHandler : public IUnknown {
  public:
    virtual void MenuClick(std::int32_t ignored, const char16_t* jid,
                           std::int32_t itemId) = 0;  // 1

  protected:
    ~IVASKMenuHandler() = default;
};

class IVASKSetupHandler : public IUnknown {
  public:
    virtual void ShowSetup() = 0;  // 1

  protected:
    ~IVASKSetupHandler() = default;
};

// Interface identifiers.
inline constexpr Iid IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Iid IID_IVASK{
    0x5A1E0001, 0x7F3C, 0x4B21, {0x9A, 0x10, 0x51, 0x46, 0x58, 0x41, 0x53, 0x4B}};
inline constexpr Iid IID_IVASKv2{
    0x5A1E0002, 0x7F3C, 0x4B21, {0x9A, 0x10, 0x51, 0x46, 0x58, 0x41, 0x53, 0x4B}};
inline constexpr Iid IID_IVASKv5{
    0x5A1E0005, 0x7F3C, 0x4B21, {0x9A, 0x10, 0x51, 0x46, 0x58, 0x41, 0x53, 0x4B}};
inline constexpr Iid IID_IVASKPlugin{
    0x5A1E0100, 0x7F3C, 0x4B21, {0x9A, 0x10, 0x51, 0x46, 0x58, 0x41, 0x53, 0x4B}};
inline constexpr Iid IID_IVASKDropHandler{
    0x5A1E0101, 0x7F3C, 0x4B21, {0x9A, 0x10, 0x51, 0x46, 0x58, 0x41, 0x53, 0x4B}};
inline constexpr Iid IID_IVASKNotifierHandler{
    0x5A1E0102, 0x7F3C, 0x4B21, {0x9A, 0x10, 0x51, 0x46, 0x58, 0x41, 0x53, 0x4B}};
inline constexpr Iid IID_IVASKStanzaHandler{
    0x5A1E0103, 0x7F3C, 0x4B21, {0x9A, 0x10, 0x51, 0x46, 0x58, 0x41, 0x53, 0x4B}};
inline constexpr Iid IID_IVASKMenuHandler{
    0x5A1E0104, 0x7F3C, 0x4B21, {0x9A, 0x10, 0x51, 0x46, 0x58, 0x41, 0x53, 0x4B}};
inline constexpr Iid IID_IVASKSetupHandler{
    0x5A1E0105, 0x7F3C, 0x4B21, {0x9A, 0x10, 0x51, 0x46, 0x58, 0x41, 0x53, 0x4B}};

}  // namespace vask

// The plug-in library's one export: creates the plug-in object and stores its
// IVASKPlugin reference (already AddRef'ed for the caller) in *plugin.
extern "C" {
using VASKPluginFn = void (*)(vask::IVASKPlugin** plugin);
}
