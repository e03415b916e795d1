// Every stored key path, value name and default of the settings store in one
// place, so that every reader and writer uses the same names. Names are part
// of the stored format (misspellings included) and never change.
//
// For each value: k<Name> is the value name, k<Name>Default what the system
// uses when the value is absent, k<Name>Dialog what the settings dialog shows
// when it is absent. Where two readers use different defaults, both are
// named after their reader.
//
// The constants are compile-time; the functions are stateless and may be
// called from any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qfx::settings {

// The store's root below the current user's registry.
inline constexpr std::string_view kRootPath = "\\Software\\Orrery software\\VASK\\Skiffport\\";

// Below an account's key (the account's JID as the host returns it).
inline constexpr std::string_view kFileTransferKey = "\\Settings\\FileTransfer";
inline constexpr std::string_view kConnectionKey = "\\Settings\\Connection";
inline constexpr std::string_view kByteStreamKey = "\\Settings\\ByteStream";
inline constexpr std::string_view kSocks5Key = "\\Settings\\SOCKS5";
inline constexpr std::string_view kSessionsKey = "\\Sessions";

// The account the settings dialog never offers to delete.
inline constexpr std::string_view kDefaultAccount = "Default";

// The folder for received files when none is set: the user's download
// folder ($XDG_DOWNLOAD_DIR, else XDG_DOWNLOAD_DIR of user-dirs.dirs in
// $XDG_CONFIG_HOME or ~/.config, else the home folder). No trailing "/".
std::string DefaultDownloadFolder();

// The JIDs of a Proxy65List text: lines separated by CR LF or LF, in order;
// empty lines (such as after a final line break) are dropped.
std::vector<std::string> SplitProxyList(std::string_view list);

// The separator the dialog writes between Proxy65List lines.
inline constexpr std::string_view kProxyListSeparator = "\r\n";

namespace file_transfer {

inline constexpr std::string_view kRoomJid = "RoomJID";
inline constexpr std::string_view kRoomJidDefault = "qfx-ft@conference.jabber.org";
inline constexpr std::string_view kRoomJidDialog = kRoomJidDefault;

// Runtime default: the user part of the account's JID. An empty value or
// the placeholder means the same.
inline constexpr std::string_view kNickName = "NickName";
inline constexpr std::string_view kNickNameDialog = "NickName";
inline constexpr std::string_view kNickNamePlaceholder = "NickName";

inline constexpr std::string_view kJoinFTRoom = "JoinFTRoom";
inline constexpr bool kJoinFTRoomDefault = true;
inline constexpr bool kJoinFTRoomDialog = true;

inline constexpr std::string_view kHideFromNotRoster = "HideFromNotRoster";
inline constexpr bool kHideFromNotRosterDefault = false;
inline constexpr bool kHideFromNotRosterDialog = false;

inline constexpr std::string_view kDefaultMethod = "DefaultMethod";
inline constexpr std::string_view kMethodSelect = "Select";
inline constexpr std::string_view kMethodSocks5 = "Socks5";
inline constexpr std::string_view kMethodInBand = "In-Band";
inline constexpr std::string_view kMethodMultiStream = "Multi-stream";
// The dialog shows what the plug-in does with an absent value.
inline constexpr std::string_view kDefaultMethodDefault = kMethodSocks5;
inline constexpr std::string_view kDefaultMethodDialog = kDefaultMethodDefault;

// Runtime and dialog default: DefaultDownloadFolder().
inline constexpr std::string_view kDefaultPath = "DefaultPath";

inline constexpr std::string_view kAutoReceive = "AutoReceive";
inline constexpr bool kAutoReceiveDefault = false;
inline constexpr bool kAutoReceiveDialog = false;

inline constexpr std::string_view kShowFormOnAutoReceive = "ShowFormOnAutoReceive";
inline constexpr bool kShowFormOnAutoReceiveDefault = false;
inline constexpr bool kShowFormOnAutoReceiveDialog = false;

inline constexpr std::string_view kPaketSize = "PaketSize";
inline constexpr int kPaketSizeDefault = 1024;
inline constexpr int kPaketSizeDialog = 1024;
inline constexpr int kPaketSizeMin = 1024;
inline constexpr int kPaketSizeMax = 5120;
inline constexpr int kPaketSizeStep = 128;
// The block size every reader uses: a stored value outside the dialog's
// range (by hand or by another tool) is taken to the nearer end, since 0
// would end every send and more than 65535 does not fit a session's record.
constexpr int ClampPaketSize(int size) {
    return std::clamp(size, kPaketSizeMin, kPaketSizeMax);
}

inline constexpr std::string_view kSendFileHash = "SendFileHash";
inline constexpr bool kSendFileHashDefault = true;
inline constexpr bool kSendFileHashDialog = true;

// Stored by the dialog only.
inline constexpr std::string_view kHideFormOnOK = "HideFormOnOK";
inline constexpr bool kHideFormOnOKDialog = false;

}  // namespace file_transfer

namespace connection {

// Scrambled (ScramblePassword). Written by the dialog only when its edit is
// not empty.
inline constexpr std::string_view kPassword = "Password";
inline constexpr std::string_view kPasswordDefault = "";

// Written at every start from the host: 0 none, 1 SOCKS 4, 2 SOCKS 4a,
// 3 SOCKS 5, 4 HTTPS.
inline constexpr std::string_view kProxyType = "ProxyType";
inline constexpr int kProxyTypeDefault = 0;

inline constexpr std::string_view kProxyServer = "ProxyServer";
inline constexpr std::string_view kProxyServerDefault = "";

inline constexpr std::string_view kProxyPort = "ProxyPort";
inline constexpr int kProxyPortDefault = 1080;

inline constexpr std::string_view kProxyUserName = "ProxyUserName";
inline constexpr std::string_view kProxyUserNameDefault = "";

// Scrambled (ScramblePassword).
inline constexpr std::string_view kProxyPassword = "ProxyPassword";
inline constexpr std::string_view kProxyPasswordDefault = "";

}  // namespace connection

// In-band and multi-stream limits, bytes per second. The engine's readers
// and the stream-initiation manager's readers have different defaults.
namespace byte_stream {

inline constexpr std::string_view kMaxSpeed = "MaxSpeed";
inline constexpr std::uint32_t kMaxSpeedEngineDefault = 12288;
inline constexpr std::uint32_t kMaxSpeedDialog = 9216;

inline constexpr std::string_view kMaxSpeedIn = "MaxSpeedIn";
inline constexpr std::uint32_t kMaxSpeedInEngineDefault = 9216;
inline constexpr std::uint32_t kMaxSpeedInDialog = 6144;

inline constexpr std::string_view kMaxSpeedOut = "MaxSpeedOut";
inline constexpr std::uint32_t kMaxSpeedOutEngineDefault = 3072;
inline constexpr std::uint32_t kMaxSpeedOutDialog = 3072;

inline constexpr std::string_view kMaxSpeedPerCon = "MaxSpeedPerCon";
inline constexpr std::uint32_t kMaxSpeedPerConEngineDefault = 3072;
inline constexpr std::uint32_t kMaxSpeedPerConDialog = 3072;

inline constexpr std::string_view kMaxSpeedPerConIn = "MaxSpeedPerConIn";
inline constexpr std::uint32_t kMaxSpeedPerConInEngineDefault = 2048;
inline constexpr std::uint32_t kMaxSpeedPerConInDialog = 2048;

inline constexpr std::string_view kMaxSpeedPerConOut = "MaxSpeedPerConOut";
inline constexpr std::uint32_t kMaxSpeedPerConOutEngineDefault = 1024;
inline constexpr std::uint32_t kMaxSpeedPerConOutDialog = 1024;

inline constexpr std::string_view kDirectMaxSpeed = "DirectMaxSpeed";
inline constexpr std::uint32_t kDirectMaxSpeedEngineDefault = 2304;
inline constexpr std::uint32_t kDirectMaxSpeedSiDefault = 3072;
inline constexpr std::uint32_t kDirectMaxSpeedDialog = 1280;

inline constexpr std::string_view kDirectMaxSpeedIn = "DirectMaxSpeedIn";
inline constexpr std::uint32_t kDirectMaxSpeedInEngineDefault = 2048;
inline constexpr std::uint32_t kDirectMaxSpeedInSiDefault = 2048;
inline constexpr std::uint32_t kDirectMaxSpeedInDialog = 1024;

inline constexpr std::string_view kDirectMaxSpeedOut = "DirectMaxSpeedOut";
inline constexpr std::uint32_t kDirectMaxSpeedOutEngineDefault = 256;
inline constexpr std::uint32_t kDirectMaxSpeedOutSiDefault = 1024;
inline constexpr std::uint32_t kDirectMaxSpeedOutDialog = 256;

// The engine never uses more than kMaxConnectionsLimit.
inline constexpr std::string_view kMaxConnections = "MaxConnections";
inline constexpr int kMaxConnectionsEngineDefault = 5;
inline constexpr int kMaxConnectionsLimit = 5;
inline constexpr int kMaxConnectionsDialog = 5;

inline constexpr std::string_view kMinConnections = "MinConnections";
inline constexpr int kMinConnectionsEngineDefault = 0;
inline constexpr int kMinConnectionsDialog = 0;

inline constexpr std::string_view kAutoConnections = "AutoConnections";
inline constexpr bool kAutoConnectionsEngineDefault = false;
inline constexpr bool kAutoConnectionsDialog = false;

inline constexpr std::string_view kUseDirectConnect = "UseDirectConnect";
inline constexpr bool kUseDirectConnectEngineDefault = false;
inline constexpr bool kUseDirectConnectDialog = false;

// Dialog only: derive the summary limits from the others.
inline constexpr std::string_view kAutoSummarySpeed = "AutoSummarySpeed";
inline constexpr bool kAutoSummarySpeedDialog = true;

}  // namespace byte_stream

namespace socks5 {

inline constexpr std::string_view kMaxSpeedIn = "MaxSpeedIn";
inline constexpr std::uint32_t kMaxSpeedInDefault = 1024000;
inline constexpr std::uint32_t kMaxSpeedInDialog = 1024000;

inline constexpr std::string_view kMaxSpeedOut = "MaxSpeedOut";
inline constexpr std::uint32_t kMaxSpeedOutDefault = 1024000;
inline constexpr std::uint32_t kMaxSpeedOutDialog = 1024000;

// Dialog only: show the limits in bytes rather than in units of 1024.
inline constexpr std::string_view kPPSpeedBytes = "PPSpeedBytes";
inline constexpr bool kPPSpeedBytesDialog = false;

// 0 "Old proxy + PSI compatible", 1 "Old proxy + TKabber compatible",
// 2 "XEP-65 (ejabberd proxy)".
inline constexpr std::string_view kCompatibility = "Compatibility";
inline constexpr int kCompatibilityDefault = 0;
inline constexpr int kCompatibilityDialog = 0;

inline constexpr std::string_view kUseConnectionProxy = "UseConnectionProxy";
inline constexpr bool kUseConnectionProxyDefault = true;
inline constexpr bool kUseConnectionProxyDialog = true;

inline constexpr std::string_view kAcceptOnlyListedProxy65 = "AcceptOnlyListedProxy65";
inline constexpr bool kAcceptOnlyListedProxy65Default = false;
inline constexpr bool kAcceptOnlyListedProxy65Dialog = false;

inline constexpr std::string_view kHideMyIP = "HideMyIP";
inline constexpr bool kHideMyIPDefault = false;
inline constexpr bool kHideMyIPDialog = false;

// One JID per line; split with SplitProxyList.
inline constexpr std::string_view kProxy65List = "Proxy65List";
inline constexpr std::string_view kProxy65ListDefault = "proxy.jabber.org";
inline constexpr std::string_view kProxy65ListDialog = kProxy65ListDefault;

}  // namespace socks5

}  // namespace qfx::settings
