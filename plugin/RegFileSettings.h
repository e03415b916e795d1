// TRegFileSettings: the one store object through which every part reads and
// writes the persistent state (settings per account, stored sessions). It
// works on a Registry below a root path, with a movable current key, typed
// values and the store lock.
//
// Paths given to OpenKey and DeleteKey are relative to the root; "section"
// names a subkey of the current key and may be empty. Value encodings:
//   string    text value, UTF-8
//   integer   text value, decimal ("1024")
//   boolean   text value "0" or "1"; any non-zero number reads as true
//   cardinal  binary value, 4 bytes little-endian; decimal text also reads
//   date-time binary value, 8 bytes: IEEE double, days since 1899-12-30
// A value that is absent, of the other kind or malformed (a 3-byte cardinal,
// text that is not a number) reads as the default. Writers create the
// section (and the current key) when missing.
//
// The lock: every reader or writer brackets its work in Lock/Unlock and
// opens its key inside the bracket. Lock(true) waits while the lock is held
// and its deadline (taken + 0.5 s) has not passed, calling the pump hook and
// sleeping 1 ms per round; if it is still held after the deadline it fails
// with "Settings lock faild" -- also when the waiting thread holds it itself
// (re-entry from a handler run by the pump). Lock(false) is a try-lock: it
// never waits and never fails.
//
// Threads: any member may be called from any thread; the lock state and the
// current key are guarded by mutexes, so misuse cannot race, but the current
// key is shared: only the lock holder should move it or use it. The pump
// hook runs on whichever thread waits; a hook that pumps user-interface
// events must do nothing on other threads. The registry and the clock must
// outlive the store.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plugin/SettingsError.h"
#include "util/Clock.h"
#include "util/Registry.h"

namespace qfx {

class TRegFileSettings {
  public:
    using PumpHook = std::function<void()>;

    static constexpr double kLockSeconds = 0.5;

    // Opens root (a path in the registry, kept ending in "\"), creating it
    // when `create` is set; fails with "Cant open key <root>". Without a
    // clock the store times its lock with a monotonic clock.
    TRegFileSettings(std::shared_ptr<Registry> registry, std::string_view root, bool create,
                     const IClock* clock = nullptr);
    TRegFileSettings(const TRegFileSettings&) = delete;
    TRegFileSettings& operator=(const TRegFileSettings&) = delete;

    const std::string& RootPath() const { return root_; }
    // Root + the path last opened (the root itself at first).
    std::string CurrentPath() const;
    Registry& GetRegistry() { return *registry_; }

    // Makes root + path the current key; false (current key unchanged) when
    // it does not exist and `create` is not set, or cannot be created.
    bool OpenKey(std::string_view path, bool create);
    // Deletes root + path with its subkeys; returns whether it existed.
    bool DeleteKey(std::string_view path);
    // Replaces the list's contents with the current key's subkeys, in name
    // order.
    void ListKeys(std::vector<std::string>& list);

    std::string ReadString(std::string_view section, std::string_view name,
                           std::string_view defaultValue);
    int ReadInteger(std::string_view section, std::string_view name, int defaultValue);
    bool ReadBool(std::string_view section, std::string_view name, bool defaultValue);
    std::uint32_t ReadCardinal(std::string_view section, std::string_view name,
                               std::uint32_t defaultValue);
    // Fails with "Section <section> not Found" when the section is missing.
    DateTime ReadDateTime(std::string_view section, std::string_view name, DateTime defaultValue);

    void WriteString(std::string_view section, std::string_view name, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view name, int value);
    void WriteBool(std::string_view section, std::string_view name, bool value);
    // Fails with "Cant open section <section>".
    void WriteCardinal(std::string_view section, std::string_view name, std::uint32_t value);
    // Fails with "Cant Open section <section>".
    void WriteDateTime(std::string_view section, std::string_view name, DateTime value);

    bool Lock(bool wait);
    // Frees the lock, or after a takeover hands it back to the caller it was
    // taken from (reopening that caller's key, deadline + 0.5 s).
    void Unlock();
    bool IsLocked() const;
    bool HeldByCurrentThread() const;

    // Called in every round of a waiting Lock ("let the user interface
    // process its pending messages"). Default: none.
    void SetPumpHook(PumpHook hook);
    // When set, a waiting Lock that times out takes the lock over instead of
    // failing, saving the holder's key for Unlock. Nothing sets it today.
    void SetTakeover(bool takeover);

  private:
    struct SavedHolder {
        std::string path;
        std::thread::id owner;
    };

    std::string SectionPath(std::string_view section) const;
    void TakeLocked();
    void WriteWithSectionError(std::string_view section, std::string_view errorText,
                               std::string_view name, Registry::ValueKind kind,
                               std::string_view data);

    std::shared_ptr<Registry> registry_;
    const IClock* clock_;
    std::string root_;

    mutable std::mutex pathMutex_;
    std::string current_;  // guarded by pathMutex_

    // Lock state; lockMutex_ is taken before pathMutex_ where both are held.
    mutable std::mutex lockMutex_;
    std::condition_variable freed_;
    bool held_ = false;
    std::thread::id owner_;
    DateTime deadline_ = 0;
    bool takeover_ = false;
    std::vector<SavedHolder> saved_;
    PumpHook pump_;
};

}  // namespace qfx
