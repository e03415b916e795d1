// The account's settings as one table: each entry names its section below
// the account's key, its value name and the defaults its readers use, so
// that the managers, the settings dialog and the store read and write the
// same triples instead of each keeping a list of its own. The names and
// default values themselves are in SettingsNames.h.
//
// Read and Write go through the store (TRegFileSettings) relative to its
// current key (the account's); the caller holds the store's lock and has
// opened the account's key, as for any store access.
//
// The entries are compile-time constants; Read and Write run on whichever
// thread holds the store's lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "plugin/SettingsNames.h"

namespace qfx {

class TRegFileSettings;

namespace settings {

template <typename T>
struct Setting {
    std::string_view section;
    std::string_view name;
    T runtime;  // what the system uses when the value is absent
    T dialog;   // what the settings dialog shows when it is absent
};

using BoolSetting = Setting<bool>;
using IntSetting = Setting<int>;
using CardinalSetting = Setting<std::uint32_t>;  // 4 binary bytes
using StringSetting = Setting<std::string_view>;

// Whose default an absent value takes.
enum class Reader { kRuntime, kDialog };

bool Read(TRegFileSettings& store, const BoolSetting& s, Reader reader = Reader::kRuntime);
int Read(TRegFileSettings& store, const IntSetting& s, Reader reader = Reader::kRuntime);
std::uint32_t Read(TRegFileSettings& store, const CardinalSetting& s,
                   Reader reader = Reader::kRuntime);
std::string Read(TRegFileSettings& store, const StringSetting& s, Reader reader = Reader::kRuntime);
// For the values whose default is found at run time (DefaultPath).
std::string ReadOr(TRegFileSettings& store, const StringSetting& s, std::string_view fallback);

void Write(TRegFileSettings& store, const BoolSetting& s, bool value);
void Write(TRegFileSettings& store, const IntSetting& s, int value);
void Write(TRegFileSettings& store, const CardinalSetting& s, std::uint32_t value);
void Write(TRegFileSettings& store, const StringSetting& s, std::string_view value);

namespace table {

namespace ft = file_transfer;
namespace con = connection;
namespace bs = byte_stream;
namespace s5 = socks5;

// "\Settings\FileTransfer"
inline constexpr StringSetting kRoomJid{kFileTransferKey, ft::kRoomJid, ft::kRoomJidDefault,
                                        ft::kRoomJidDialog};
// Runtime: empty or the placeholder means the user part of the account's JID.
inline constexpr StringSetting kNickName{kFileTransferKey, ft::kNickName, "", ft::kNickNameDialog};
inline constexpr BoolSetting kJoinFTRoom{kFileTransferKey, ft::kJoinFTRoom, ft::kJoinFTRoomDefault,
                                         ft::kJoinFTRoomDialog};
inline constexpr BoolSetting kHideFromNotRoster{kFileTransferKey, ft::kHideFromNotRoster,
                                                ft::kHideFromNotRosterDefault,
                                                ft::kHideFromNotRosterDialog};
inline constexpr StringSetting kDefaultMethod{kFileTransferKey, ft::kDefaultMethod,
                                              ft::kDefaultMethodDefault, ft::kDefaultMethodDialog};
// Both defaults are DefaultDownloadFolder(): read with ReadOr.
inline constexpr StringSetting kDefaultPath{kFileTransferKey, ft::kDefaultPath, "", ""};
inline constexpr BoolSetting kAutoReceive{kFileTransferKey, ft::kAutoReceive,
                                          ft::kAutoReceiveDefault, ft::kAutoReceiveDialog};
inline constexpr BoolSetting kShowFormOnAutoReceive{kFileTransferKey, ft::kShowFormOnAutoReceive,
                                                    ft::kShowFormOnAutoReceiveDefault,
                                                    ft::kShowFormOnAutoReceiveDialog};
// Readers take it through ClampPaketSize.
inline constexpr IntSetting kPaketSize{kFileTransferKey, ft::kPaketSize, ft::kPaketSizeDefault,
                                       ft::kPaketSizeDialog};
inline constexpr BoolSetting kSendFileHash{kFileTransferKey, ft::kSendFileHash,
                                           ft::kSendFileHashDefault, ft::kSendFileHashDialog};
inline constexpr BoolSetting kHideFormOnOK{kFileTransferKey, ft::kHideFormOnOK,
                                           ft::kHideFormOnOKDialog, ft::kHideFormOnOKDialog};

// "\Settings\Connection"
inline constexpr StringSetting kPassword{kConnectionKey, con::kPassword, con::kPasswordDefault,
                                         con::kPasswordDefault};
inline constexpr IntSetting kProxyType{kConnectionKey, con::kProxyType, con::kProxyTypeDefault,
                                       con::kProxyTypeDefault};
inline constexpr StringSetting kProxyServer{kConnectionKey, con::kProxyServer,
                                            con::kProxyServerDefault, con::kProxyServerDefault};
inline constexpr IntSetting kProxyPort{kConnectionKey, con::kProxyPort, con::kProxyPortDefault,
                                       con::kProxyPortDefault};
inline constexpr StringSetting kProxyUserName{
    kConnectionKey, con::kProxyUserName, con::kProxyUserNameDefault, con::kProxyUserNameDefault};
inline constexpr StringSetting kProxyPassword{
    kConnectionKey, con::kProxyPassword, con::kProxyPasswordDefault, con::kProxyPasswordDefault};

// "\Settings\ByteStream": the runtime defaults are the engine's; the
// stream-initiation manager's differ for the direct limits (kSiDirect...).
inline constexpr CardinalSetting kMaxSpeed{kByteStreamKey, bs::kMaxSpeed,
                                           bs::kMaxSpeedEngineDefault, bs::kMaxSpeedDialog};
inline constexpr CardinalSetting kMaxSpeedIn{kByteStreamKey, bs::kMaxSpeedIn,
                                             bs::kMaxSpeedInEngineDefault, bs::kMaxSpeedInDialog};
inline constexpr CardinalSetting kMaxSpeedOut{
    kByteStreamKey, bs::kMaxSpeedOut, bs::kMaxSpeedOutEngineDefault, bs::kMaxSpeedOutDialog};
inline constexpr CardinalSetting kMaxSpeedPerCon{kByteStreamKey, bs::kMaxSpeedPerCon,
                                                 bs::kMaxSpeedPerConEngineDefault,
                                                 bs::kMaxSpeedPerConDialog};
inline constexpr CardinalSetting kMaxSpeedPerConIn{kByteStreamKey, bs::kMaxSpeedPerConIn,
                                                   bs::kMaxSpeedPerConInEngineDefault,
                                                   bs::kMaxSpeedPerConInDialog};
inline constexpr CardinalSetting kMaxSpeedPerConOut{kByteStreamKey, bs::kMaxSpeedPerConOut,
                                                    bs::kMaxSpeedPerConOutEngineDefault,
                                                    bs::kMaxSpeedPerConOutDialog};
inline constexpr CardinalSetting kDirectMaxSpeed{kByteStreamKey, bs::kDirectMaxSpeed,
                                                 bs::kDirectMaxSpeedEngineDefault,
                                                 bs::kDirectMaxSpeedDialog};
inline constexpr CardinalSetting kDirectMaxSpeedIn{kByteStreamKey, bs::kDirectMaxSpeedIn,
                                                   bs::kDirectMaxSpeedInEngineDefault,
                                                   bs::kDirectMaxSpeedInDialog};
inline constexpr CardinalSetting kDirectMaxSpeedOut{kByteStreamKey, bs::kDirectMaxSpeedOut,
                                                    bs::kDirectMaxSpeedOutEngineDefault,
                                                    bs::kDirectMaxSpeedOutDialog};
inline constexpr CardinalSetting kSiDirectMaxSpeed{
    kByteStreamKey, bs::kDirectMaxSpeed, bs::kDirectMaxSpeedSiDefault, bs::kDirectMaxSpeedDialog};
inline constexpr CardinalSetting kSiDirectMaxSpeedIn{kByteStreamKey, bs::kDirectMaxSpeedIn,
                                                     bs::kDirectMaxSpeedInSiDefault,
                                                     bs::kDirectMaxSpeedInDialog};
inline constexpr CardinalSetting kSiDirectMaxSpeedOut{kByteStreamKey, bs::kDirectMaxSpeedOut,
                                                      bs::kDirectMaxSpeedOutSiDefault,
                                                      bs::kDirectMaxSpeedOutDialog};
inline constexpr IntSetting kMaxConnections{kByteStreamKey, bs::kMaxConnections,
                                            bs::kMaxConnectionsEngineDefault,
                                            bs::kMaxConnectionsDialog};
inline constexpr IntSetting kMinConnections{kByteStreamKey, bs::kMinConnections,
                                            bs::kMinConnectionsEngineDefault,
                                            bs::kMinConnectionsDialog};
inline constexpr BoolSetting kAutoConnections{kByteStreamKey, bs::kAutoConnections,
                                              bs::kAutoConnectionsEngineDefault,
                                              bs::kAutoConnectionsDialog};
inline constexpr BoolSetting kUseDirectConnect{kByteStreamKey, bs::kUseDirectConnect,
                                               bs::kUseDirectConnectEngineDefault,
                                               bs::kUseDirectConnectDialog};
inline constexpr BoolSetting kAutoSummarySpeed{kByteStreamKey, bs::kAutoSummarySpeed,
                                               bs::kAutoSummarySpeedDialog,
                                               bs::kAutoSummarySpeedDialog};

// "\Settings\SOCKS5"
inline constexpr CardinalSetting kSocks5MaxSpeedIn{kSocks5Key, s5::kMaxSpeedIn,
                                                   s5::kMaxSpeedInDefault, s5::kMaxSpeedInDialog};
inline constexpr CardinalSetting kSocks5MaxSpeedOut{
    kSocks5Key, s5::kMaxSpeedOut, s5::kMaxSpeedOutDefault, s5::kMaxSpeedOutDialog};
inline constexpr BoolSetting kPPSpeedBytes{kSocks5Key, s5::kPPSpeedBytes, s5::kPPSpeedBytesDialog,
                                           s5::kPPSpeedBytesDialog};
inline constexpr IntSetting kCompatibility{kSocks5Key, s5::kCompatibility,
                                           s5::kCompatibilityDefault, s5::kCompatibilityDialog};
inline constexpr BoolSetting kUseConnectionProxy{kSocks5Key, s5::kUseConnectionProxy,
                                                 s5::kUseConnectionProxyDefault,
                                                 s5::kUseConnectionProxyDialog};
inline constexpr BoolSetting kAcceptOnlyListedProxy65{kSocks5Key, s5::kAcceptOnlyListedProxy65,
                                                      s5::kAcceptOnlyListedProxy65Default,
                                                      s5::kAcceptOnlyListedProxy65Dialog};
inline constexpr BoolSetting kHideMyIP{kSocks5Key, s5::kHideMyIP, s5::kHideMyIPDefault,
                                       s5::kHideMyIPDialog};
inline constexpr StringSetting kProxy65List{kSocks5Key, s5::kProxy65List, s5::kProxy65ListDefault,
                                            s5::kProxy65ListDialog};

using AnySetting = std::variant<const BoolSetting*, const IntSetting*, const CardinalSetting*,
                                const StringSetting*>;

// Every stored value once (the stream-initiation variants of the direct
// limits are the same values and are left out), section by section.
inline constexpr AnySetting kAll[] = {
    &kRoomJid,
    &kNickName,
    &kJoinFTRoom,
    &kHideFromNotRoster,
    &kDefaultMethod,
    &kDefaultPath,
    &kAutoReceive,
    &kShowFormOnAutoReceive,
    &kPaketSize,
    &kSendFileHash,
    &kHideFormOnOK,
    &kPassword,
    &kProxyType,
    &kProxyServer,
    &kProxyPort,
    &kProxyUserName,
    &kProxyPassword,
    &kMaxSpeed,
    &kMaxSpeedIn,
    &kMaxSpeedOut,
    &kMaxSpeedPerCon,
    &kMaxSpeedPerConIn,
    &kMaxSpeedPerConOut,
    &kDirectMaxSpeed,
    &kDirectMaxSpeedIn,
    &kDirectMaxSpeedOut,
    &kMaxConnections,
    &kMinConnections,
    &kAutoConnections,
    &kUseDirectConnect,
    &kAutoSummarySpeed,
    &kSocks5MaxSpeedIn,
    &kSocks5MaxSpeedOut,
    &kPPSpeedBytes,
    &kCompatibility,
    &kUseConnectionProxy,
    &kAcceptOnlyListedProxy65,
    &kHideMyIP,
    &kProxy65List,
};

}  // namespace table
}  // namespace settings
}  // namespace qfx
