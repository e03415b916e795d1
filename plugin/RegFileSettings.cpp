/*
 * Keeps settings as registry values below one root key. OpenKey moves a current path, and each
 * section read or write addresses the current path plus the section. Integers and booleans are
 * stored as text; cardinals and DateTime values are stored as little-endian binary. A separate
 * lock with a deadline lets threads take turns: a waiter runs an optional pump hook, and with
 * takeover on it stacks the holder once the deadline passes and hands the lock back on Unlock.
 * Where both mutexes are held, lockMutex_ is taken before pathMutex_.
 */
#include "plugin/RegFileSettings.h"

#include <bit>
#include <chrono>
#include <utility>

#include "util/DebugLog.h"
#include "util/Text.h"

namespace qfx {

namespace {

constexpr std::string_view kClassName = "TRegFileSettings";
constexpr char kSeparator = '\\';

constexpr std::string_view kCantOpenKey = "Cant open key ";
constexpr std::string_view kCantOpenSection = "Cant open section ";
constexpr std::string_view kCantOpenSectionDateTime = "Cant Open section ";
constexpr std::string_view kSectionNotFoundStart = "Section ";
constexpr std::string_view kSectionNotFoundEnd = " not Found";
constexpr std::string_view kLockFailed = "Settings lock faild";

constexpr std::string_view kFalseText = "0";
constexpr std::string_view kTrueText = "1";
constexpr std::chrono::milliseconds kLockPoll{1};

// The deadline is a span of time, not a time of day: a monotonic clock
// keeps a clock change from stretching or cutting it.
class SteadyClock final : public IClock {
  public:
    DateTime Now() const override {
        using namespace std::chrono;
        // Seconds divided by kSecondsPerDay give a count of days, the unit of the other DateTime
        // values in this file.
        return duration<double>(steady_clock::now().time_since_epoch()).count() / kSecondsPerDay;
    }
};

const SteadyClock kSteadyClock;

// Writes the low byte first: value 0x01020304 with 4 bytes gives 04 03 02 01. Bits above bytes*8
// are dropped.
std::string LittleEndian(std::uint64_t value, int bytes) {
    std::string out(bytes, '\0');
    for (int i = 0; i < bytes; ++i) {
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

std::uint64_t FromLittleEndian(std::string_view bytes) {
    std::uint64_t value = 0;
    // Walks from the last byte down so that the first byte ends up lowest: 04 03 02 01 reads back
    // as 0x01020304.
    for (std::size_t i = bytes.size(); i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return value;
}

}  // namespace

TRegFileSettings::TRegFileSettings(std::shared_ptr<Registry> registry, std::string_view root,
                                   bool create, const IClock* clock)
    : registry_(std::move(registry)), clock_(clock ? clock : &kSteadyClock), root_(root) {
    // Root "A" becomes "A\", so OpenKey's root_ + path needs no separator of its own.
    if (root_.empty() || root_.back() != kSeparator) {
        root_ += kSeparator;
    }
    bool opened = false;
    try {
        if (create) {
            registry_->CreateKey(root_);
            opened = true;
        } else {
            opened = registry_->KeyExists(root_);
        }
    } catch (const RegistryError& e) {
        // A registry error is only logged here; opened stays false, so the caller sees the
        // SettingsError below instead.
        Log(kClassName, e.what());
    }
    if (!opened) {
        throw SettingsError(std::string(kCantOpenKey) + root_);
    }
    // Until OpenKey succeeds, sections are read and written under the root key.
    current_ = root_;
}

std::string TRegFileSettings::CurrentPath() const {
    std::lock_guard lock(pathMutex_);
    return current_;
}

std::string TRegFileSettings::SectionPath(std::string_view section) const {
    std::lock_guard lock(pathMutex_);
    std::string path = current_;
    path += kSeparator;
    path += section;
    return path;
}

// path is relative to root_, not to the current key. On any failure current_ keeps its old value.
bool TRegFileSettings::OpenKey(std::string_view path, bool create) {
    const std::string full = root_ + std::string(path);
    try {
        if (create) {
            registry_->CreateKey(full);
        } else if (!registry_->KeyExists(full)) {
            return false;
        }
    } catch (const RegistryError& e) {
        Log(kClassName, e.what());
        return false;
    }
    std::lock_guard lock(pathMutex_);
    current_ = full;
    return true;
}

bool TRegFileSettings::DeleteKey(std::string_view path) {
    // Also relative to root_. current_ is not touched, even when it lies under the deleted key.
    return registry_->DeleteKey(root_ + std::string(path));
}

void TRegFileSettings::ListKeys(std::vector<std::string>& list) {
    list = registry_->ListKeys(CurrentPath());
}

std::string TRegFileSettings::ReadString(std::string_view section, std::string_view name,
                                         std::string_view defaultValue) {
    const auto value = registry_->ReadValue(SectionPath(section), name);
    // A missing value or one stored as binary gives the default; so does text that does not parse
    // as an int.
    if (!value || value->kind != Registry::ValueKind::Text) {
        return std::string(defaultValue);
    }
    return value->data;
}

int TRegFileSettings::ReadInteger(std::string_view section, std::string_view name,
                                  int defaultValue) {
    const auto value = registry_->ReadValue(SectionPath(section), name);
    if (!value || value->kind != Registry::ValueKind::Text) {
        return defaultValue;
    }
    return ParseNumber<int>(value->data).value_or(defaultValue);
}

bool TRegFileSettings::ReadBool(std::string_view section, std::string_view name,
                                bool defaultValue) {
    // Any non-zero integer reads as true. Unparsable text falls back to the default, read as 1 or
    // 0.
    return ReadInteger(section, name, defaultValue ? 1 : 0) != 0;
}

std::uint32_t TRegFileSettings::ReadCardinal(std::string_view section, std::string_view name,
                                             std::uint32_t defaultValue) {
    const auto value = registry_->ReadValue(SectionPath(section), name);
    if (!value) {
        return defaultValue;
    }
    // Accepts both the exact four-byte binary that WriteCardinal writes and decimal text. Any
    // other shape gives the default.
    if (value->kind == Registry::ValueKind::Binary && value->data.size() == sizeof(std::uint32_t)) {
        return static_cast<std::uint32_t>(FromLittleEndian(value->data));
    }
    if (value->kind == Registry::ValueKind::Text) {
        return ParseNumber<std::uint32_t>(value->data).value_or(defaultValue);
    }
    return defaultValue;
}

DateTime TRegFileSettings::ReadDateTime(std::string_view section, std::string_view name,
                                        DateTime defaultValue) {
    const std::string path = SectionPath(section);
    // Unlike the other reads, a missing section key throws here instead of yielding the default.
    if (!registry_->KeyExists(path)) {
        throw SettingsError(std::string(kSectionNotFoundStart) + std::string(section) +
                            std::string(kSectionNotFoundEnd));
    }
    const auto value = registry_->ReadValue(path, name);
    if (!value || value->kind != Registry::ValueKind::Binary ||
        value->data.size() != sizeof(DateTime)) {
        return defaultValue;
    }
    // Reassembles the eight bytes into the double's bit pattern, the inverse of WriteDateTime.
    return std::bit_cast<DateTime>(FromLittleEndian(value->data));
}

void TRegFileSettings::WriteString(std::string_view section, std::string_view name,
                                   std::string_view value) {
    // Text writes let registry errors through unchanged; only the binary writes below turn them
    // into SettingsError.
    registry_->WriteValue(SectionPath(section), name, Registry::ValueKind::Text, value);
}

void TRegFileSettings::WriteInteger(std::string_view section, std::string_view name, int value) {
    registry_->WriteValue(SectionPath(section), name, Registry::ValueKind::Text,
                          std::to_string(value));
}

void TRegFileSettings::WriteBool(std::string_view section, std::string_view name, bool value) {
    registry_->WriteValue(SectionPath(section), name, Registry::ValueKind::Text,
                          value ? kTrueText : kFalseText);
}

// Logs the registry error and rethrows it as SettingsError carrying errorText followed by the
// section name.
void TRegFileSettings::WriteWithSectionError(std::string_view section, std::string_view errorText,
                                             std::string_view name, Registry::ValueKind kind,
                                             std::string_view data) {
    try {
        registry_->WriteValue(SectionPath(section), name, kind, data);
    } catch (const RegistryError& e) {
        Log(kClassName, e.what());
        throw SettingsError(std::string(errorText) + std::string(section));
    }
}

void TRegFileSettings::WriteCardinal(std::string_view section, std::string_view name,
                                     std::uint32_t value) {
    WriteWithSectionError(section, kCantOpenSection, name, Registry::ValueKind::Binary,
                          LittleEndian(value, sizeof(value)));
}

void TRegFileSettings::WriteDateTime(std::string_view section, std::string_view name,
                                     DateTime value) {
    WriteWithSectionError(section, kCantOpenSectionDateTime, name, Registry::ValueKind::Binary,
                          LittleEndian(std::bit_cast<std::uint64_t>(value), sizeof(value)));
}

void TRegFileSettings::TakeLocked() {
    // The caller holds lockMutex_. The deadline starts kLockSeconds from now on clock_, which
    // tests can replace.
    held_ = true;
    owner_ = std::this_thread::get_id();
    deadline_ = clock_->Now() + Seconds(kLockSeconds);
}

bool TRegFileSettings::Lock(bool wait) {
    std::unique_lock lock(lockMutex_);
    // A non-waiting call fails whenever anyone holds the lock, the calling thread included: the
    // lock is not re-entrant.
    if (!wait) {
        if (held_) {
            return false;
        }
        TakeLocked();
        return true;
    }
    for (;;) {
        if (!held_) {
            TakeLocked();
            return true;
        }
        // deadline_ belongs to the holder and was set when it took the lock. A waiter therefore
        // gives up kLockSeconds after the holder started, however long the waiter itself has
        // waited.
        if (clock_->Now() > deadline_) {
            break;
        }
        if (pump_) {
            // The hook may run handlers that use the store: never call it
            // with the lock state's mutex held.
            const PumpHook pump = pump_;
            lock.unlock();
            pump();
            lock.lock();
            // The hook may have let the holder unlock; if so, loop back and take the lock without
            // sleeping.
            if (!held_) {
                continue;
            }
        }
        // Sleeps up to kLockPoll and wakes early when Unlock notifies.
        freed_.wait_for(lock, kLockPoll);
    }
    if (!takeover_) {
        throw SettingsError(std::string(kLockFailed));
    }
    std::lock_guard pathLock(pathMutex_);
    // Takeover pushes the holder's current path and thread. The waiter becomes owner with a fresh
    // deadline, and held_ stays true.
    saved_.push_back(SavedHolder{current_, owner_});
    owner_ = std::this_thread::get_id();
    deadline_ = clock_->Now() + Seconds(kLockSeconds);
    return true;
}

void TRegFileSettings::Unlock() {
    std::lock_guard lock(lockMutex_);
    // Pops the stacked holder back: its path is restored and it keeps the lock, with kLockSeconds
    // added to the deadline. Only the last Unlock frees the lock.
    if (!saved_.empty()) {
        std::lock_guard pathLock(pathMutex_);
        current_ = std::move(saved_.back().path);
        owner_ = saved_.back().owner;
        saved_.pop_back();
        deadline_ += Seconds(kLockSeconds);
        return;
    }
    held_ = false;
    owner_ = std::thread::id();
    // Wakes every waiter in Lock. Each rechecks held_ under lockMutex_, so only one of them takes
    // the lock.
    freed_.notify_all();
}

bool TRegFileSettings::IsLocked() const {
    std::lock_guard lock(lockMutex_);
    return held_;
}

bool TRegFileSettings::HeldByCurrentThread() const {
    std::lock_guard lock(lockMutex_);
    return held_ && owner_ == std::this_thread::get_id();
}

void TRegFileSettings::SetPumpHook(PumpHook hook) {
    std::lock_guard lock(lockMutex_);
    pump_ = std::move(hook);
}

void TRegFileSettings::SetTakeover(bool takeover) {
    std::lock_guard lock(lockMutex_);
    takeover_ = takeover;
}

}  // namespace qfx
