// The stored form of a transfer session: one subkey of the account's
// "\Sessions" key, named by the session id as 8 upper-case hexadecimal
// digits, holding the values below (which values depends on the kind).
//
// Sizes and positions are 64-bit and stored as decimal text, so files of
// 2 GiB and more keep their sizes.
//
// Plain value type; the functions run on whichever thread saves, under the
// store lock they take themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/SessionTypes.h"
#include "util/Clock.h"

namespace qfx {

class TRegFileSettings;

namespace stored {
inline constexpr std::string_view kSessionId = "SessionId";
inline constexpr std::string_view kSessionKind = "SessionKind";
inline constexpr std::string_view kSessionType = "SessionType";
inline constexpr std::string_view kSid = "Sid";
inline constexpr std::string_view kDestJid = "DestJid";
inline constexpr std::string_view kFileName = "FileName";
inline constexpr std::string_view kFileDescription = "FileDescription";
inline constexpr std::string_view kFileSize = "FileSize";
inline constexpr std::string_view kFileDateTime = "FileDateTime";
inline constexpr std::string_view kPaketSize = "PaketSize";
inline constexpr std::string_view kMaxSpeed = "MaxSpeed";
inline constexpr std::string_view kPriority = "Priority";
inline constexpr std::string_view kFileHash = "FileHash";
inline constexpr std::string_view kSessionStatus = "SessionStatus";
inline constexpr std::string_view kTimePassed = "TimePassed";
inline constexpr std::string_view kDateCreate = "DateCreate";
inline constexpr std::string_view kExpansion = "Expansion";
inline constexpr std::string_view kFilePos = "FilePos";
inline constexpr std::string_view kBasePos = "BasePos";
inline constexpr std::string_view kSendMask = "SendMask";
inline constexpr std::string_view kReceiveMask = "ReceiveMask";
}  // namespace stored

// The SOCKS5 kind's MaxSpeed when its stored record has none.
inline constexpr std::uint32_t kSocks5StoredMaxSpeedDefault = 1024;

struct SessionRecord {
    std::uint32_t id = 0;
    SessionKind kind = SessionKind::InBand;
    Direction direction = Direction::Send;
    std::string sid;
    std::string destJid;
    std::string fileName;
    std::string fileDescription;
    std::int64_t fileSize = 0;
    DateTime fileDateTime = 0;
    int paketSize = 0;
    std::uint32_t maxSpeed = 0;
    int priority = kPriorityMidle;
    std::string fileHash;
    int status = kInitialise;
    DateTime timePassed = 0;
    DateTime dateCreate = 0;
    int expansion = 0;
    std::int64_t filePos = 0;
    std::int64_t basePos = 0;
    std::uint32_t sendMask = 0;
    std::uint32_t receiveMask = 0;
};

// The session's key relative to the store root.
std::string SessionKeyPath(std::string_view accountKey, std::uint32_t id);

// Writes every value of the record's kind, then the progress values. Waits
// for the store lock; throws the store's errors.
void SaveSessionFull(TRegFileSettings& store, std::string_view accountKey,
                     const SessionRecord& record);

// Writes only the progress values (FilePos, or BasePos and the masks for the
// multi-stream kind). With wait false it uses the try-lock and returns false,
// writing nothing, when the store is busy.
bool SaveSessionProgress(TRegFileSettings& store, std::string_view accountKey,
                         const SessionRecord& record, bool wait);

// Reads every value of the record's kind from an open current key; each
// absent value keeps the record's current value, except SessionStatus (5),
// FilePos (0) and the SOCKS5 kind's MaxSpeed (1024). The caller holds the lock.
void ReadSessionValues(TRegFileSettings& store, SessionRecord& record);

// Parses a decimal 64-bit value; fallback when it is not one.
std::int64_t ParseInt64(std::string_view text, std::int64_t fallback);

}  // namespace qfx
