/*
 * Maps SessionRecord fields to stored values through one table. Each entry gives the value name,
 * the kinds that store it, whether it belongs to the progress set, and a member pointer whose type
 * picks the encoding. The save functions take the store lock, then open or create the session
 * subkey. They write kind and direction first, then the table values. ReadSessionValues expects
 * the caller to hold the lock with the key already open.
 */
#include "plugin/SessionRecord.h"

#include <variant>

#include "plugin/RegFileSettings.h"
#include "plugin/SettingsNames.h"
#include "plugin/StoreLock.h"
#include "util/HexText.h"
#include "util/Text.h"

namespace qfx {

namespace {

// The bits follow the SessionKind numbers through MaskOf. For example, Socks5 (2) gives 1 << 2 = 4
// = kS5, and MultiStream (0) gives 1 = kMulti.
enum KindMask : unsigned { kMulti = 1, kIbb = 2, kS5 = 4, kAll = 7 };

unsigned MaskOf(SessionKind kind) {
    return 1u << static_cast<int>(kind);
}

// Stored as: cardinal (binary), integer (decimal text), string, date-time.
using Field = std::variant<std::uint32_t SessionRecord::*, int SessionRecord::*,
                           std::int64_t SessionRecord::*, std::string SessionRecord::*,
                           DateTime SessionRecord::*>;

struct StoredValue {
    std::string_view name;
    unsigned kinds;
    bool progress;  // also part of a progress-only save
    Field field;
};

// Which kinds store which values; order is the order of a full save.
// SessionKind and SessionType are written from the enums separately.
const StoredValue kValues[] = {
    {stored::kSessionId, kAll, false, &SessionRecord::id},
    {stored::kSid, kIbb | kS5, false, &SessionRecord::sid},
    {stored::kDestJid, kAll, false, &SessionRecord::destJid},
    {stored::kFileName, kAll, false, &SessionRecord::fileName},
    {stored::kFileDescription, kAll, false, &SessionRecord::fileDescription},
    {stored::kFileSize, kAll, false, &SessionRecord::fileSize},
    {stored::kFileDateTime, kIbb | kS5, false, &SessionRecord::fileDateTime},
    {stored::kPaketSize, kMulti | kIbb, false, &SessionRecord::paketSize},
    {stored::kMaxSpeed, kAll, false, &SessionRecord::maxSpeed},
    {stored::kPriority, kAll, false, &SessionRecord::priority},
    {stored::kFileHash, kAll, false, &SessionRecord::fileHash},
    {stored::kSessionStatus, kAll, false, &SessionRecord::status},
    {stored::kTimePassed, kAll, false, &SessionRecord::timePassed},
    {stored::kDateCreate, kAll, false, &SessionRecord::dateCreate},
    {stored::kExpansion, kIbb | kS5, false, &SessionRecord::expansion},
    {stored::kFilePos, kIbb | kS5, true, &SessionRecord::filePos},
    {stored::kBasePos, kMulti, true, &SessionRecord::basePos},
    {stored::kSendMask, kMulti, true, &SessionRecord::sendMask},
    {stored::kReceiveMask, kMulti, true, &SessionRecord::receiveMask},
};

// The empty section writes into the current key, which OpenSessionKey set. 64-bit members go as
// decimal text, so a fileSize of 3000000000 is stored as "3000000000" rather than truncated to 32
// bits.
void WriteValue(TRegFileSettings& store, const StoredValue& v, const SessionRecord& r) {
    std::visit(
        [&](auto member) {
            using T = std::decay_t<decltype(r.*member)>;
            if constexpr (std::is_same_v<T, std::uint32_t>) {
                store.WriteCardinal("", v.name, r.*member);
            } else if constexpr (std::is_same_v<T, int>) {
                store.WriteInteger("", v.name, r.*member);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                store.WriteString("", v.name, std::to_string(r.*member));
            } else if constexpr (std::is_same_v<T, std::string>) {
                store.WriteString("", v.name, r.*member);
            } else {
                store.WriteDateTime("", v.name, r.*member);
            }
        },
        v.field);
}

// The record's current value is passed as the default. An absent, wrong-kind or malformed value
// therefore leaves the member unchanged.
void ReadValue(TRegFileSettings& store, const StoredValue& v, SessionRecord& r) {
    std::visit(
        [&](auto member) {
            using T = std::decay_t<decltype(r.*member)>;
            if constexpr (std::is_same_v<T, std::uint32_t>) {
                r.*member = store.ReadCardinal("", v.name, r.*member);
            } else if constexpr (std::is_same_v<T, int>) {
                r.*member = store.ReadInteger("", v.name, r.*member);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                // The empty default makes ParseInt64 fall back to the member's current value when
                // the text is absent or not a number.
                const std::string text = store.ReadString("", v.name, "");
                r.*member = ParseInt64(text, r.*member);
            } else if constexpr (std::is_same_v<T, std::string>) {
                r.*member = store.ReadString("", v.name, r.*member);
            } else {
                r.*member = store.ReadDateTime("", v.name, r.*member);
            }
        },
        v.field);
}

// This moves the store's shared current key, so it must run inside the lock bracket. It creates
// the key when missing and throws if it cannot be opened.
void OpenSessionKey(TRegFileSettings& store, std::string_view accountKey, std::uint32_t id) {
    const std::string path = SessionKeyPath(accountKey, id);
    if (!store.OpenKey(path, true)) {
        throw SettingsError("Cant open key " + store.RootPath() + path);
    }
}

}  // namespace

std::int64_t ParseInt64(std::string_view text, std::int64_t fallback) {
    return ParseNumber<std::int64_t>(text).value_or(fallback);
}

// The path is accountKey, the sessions key name, "\" and the id as 8 hex digits. For example, id
// 26 ends the path with "\0000001A".
std::string SessionKeyPath(std::string_view accountKey, std::uint32_t id) {
    std::string path;
    path.append(accountKey);
    path.append(settings::kSessionsKey);
    path.append("\\");
    path.append(IntToHex8(id));
    return path;
}

// Progress values are written in a second pass, after every other value of the kind. The enum
// values go first, because the table has no entries for them.
void SaveSessionFull(TRegFileSettings& store, std::string_view accountKey,
                     const SessionRecord& record) {
    StoreLock lock(store);
    OpenSessionKey(store, accountKey, record.id);
    const unsigned mask = MaskOf(record.kind);
    store.WriteInteger("", stored::kSessionKind, static_cast<int>(record.kind));
    store.WriteInteger("", stored::kSessionType, static_cast<int>(record.direction));
    for (const StoredValue& v : kValues) {
        // For an InBand record (mask 2), entries marked kMulti only, such as BasePos and the
        // masks, are skipped.
        if ((v.kinds & mask) != 0 && !v.progress) {
            WriteValue(store, v, record);
        }
    }
    for (const StoredValue& v : kValues) {
        if ((v.kinds & mask) != 0 && v.progress) {
            WriteValue(store, v, record);
        }
    }
}

bool SaveSessionProgress(TRegFileSettings& store, std::string_view accountKey,
                         const SessionRecord& record, bool wait) {
    StoreLock lock(store, wait);
    // When the lock is not held, the function returns before the current key is touched, so
    // nothing is written.
    if (!lock.Held()) {
        return false;
    }
    OpenSessionKey(store, accountKey, record.id);
    const unsigned mask = MaskOf(record.kind);
    for (const StoredValue& v : kValues) {
        if ((v.kinds & mask) != 0 && v.progress) {
            WriteValue(store, v, record);
        }
    }
    return true;
}

// record.kind must be set before the call, because it picks the mask. SessionKind and SessionType
// themselves are not read here.
void ReadSessionValues(TRegFileSettings& store, SessionRecord& record) {
    const unsigned mask = MaskOf(record.kind);
    // These presets become the defaults that ReadValue keeps when the stored value is absent.
    record.status = kWait;
    record.filePos = 0;
    if (record.kind == SessionKind::Socks5) {
        record.maxSpeed = kSocks5StoredMaxSpeedDefault;
    }
    for (const StoredValue& v : kValues) {
        if ((v.kinds & mask) != 0) {
            ReadValue(store, v, record);
        }
    }
}

}  // namespace qfx
