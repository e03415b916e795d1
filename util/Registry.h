// A small registry of our own: a tree of keys holding named text and binary
// values, stored in one SQLite database per user. It stands in for the
// current user's hive of the Windows registry, which the settings store and
// the host's account store are written against.
//
// Paths: key names separated by "\"; leading, trailing and doubled
// separators are ignored, so "\A\B\", "A\B" and "A\\B" name the same key.
// The empty path is the root, which always exists. Key and value names are
// compared without regard to case (Unicode-aware, LowerCase of util/Jid.h)
// and keep the case they were created with. Subkeys and values are listed in
// name order (by the lower-cased names, code point order).
//
// Storage: WAL journal, busy timeout 5 s, every write one committed
// transaction, synchronous=NORMAL. NORMAL keeps every committed write across
// a crash or kill of the process; only a power loss or OS crash may lose the
// last few commits, never the file's consistency. FULL would add an fsync to
// every progress save and buys nothing here, since the transferred files
// themselves are not synced either. Several processes may use the same file
// at once.
//
// Key and value names reach SQL only as bound parameters.
//
// Threads: every member function may be called from any thread; one mutex
// serialises the connection. Errors of the database raise RegistryError.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/RegistryError.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qfx {

class Registry {
  public:
    enum class ValueKind : int { Text = 1, Binary = 3 };

    struct Value {
        ValueKind kind = ValueKind::Text;
        std::string data;  // UTF-8 text or raw bytes
    };

    struct NamedValue {
        std::string name;
        Value value;
    };

    // How long an operation waits for another process's write to finish.
    static constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};

    // Opens (creating when missing, mode 0600) the database at path.
    static std::shared_ptr<Registry> Open(
        const std::string& path, std::chrono::milliseconds busyTimeout = kDefaultBusyTimeout);
    // Opens the per-user database DefaultPath(), creating its folder (0700).
    static std::shared_ptr<Registry> OpenDefault();
    // $XDG_CONFIG_HOME (else ~/.config)/qfx-filetransfer/registry.sqlite3
    static std::string DefaultPath();

    explicit Registry(const std::string& path,
                      std::chrono::milliseconds busyTimeout = kDefaultBusyTimeout);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    bool KeyExists(std::string_view path);
    // Creates every missing key along the path.
    void CreateKey(std::string_view path);
    // Deletes the key with all its subkeys and values; returns whether it
    // existed. Deleting the root empties the registry.
    bool DeleteKey(std::string_view path);
    // Names of the direct subkeys; empty when the key does not exist.
    std::vector<std::string> ListKeys(std::string_view path);
    // Names of the key's values; empty when the key does not exist.
    std::vector<std::string> ListValues(std::string_view path);

    std::optional<Value> ReadValue(std::string_view path, std::string_view name);
    // Adds or replaces a value (a replaced value keeps its name's case),
    // creating the key path when missing.
    void WriteValue(std::string_view path, std::string_view name, ValueKind kind,
                    std::string_view data);
    // Several values of one key in one transaction: all or none are written.
    void WriteValues(std::string_view path, const std::vector<NamedValue>& values);
    // Returns whether the value existed.
    bool DeleteValue(std::string_view path, std::string_view name);

  private:
    struct KeyPath;
    class Transaction;
    struct StatementDeleter {
        void operator()(sqlite3_stmt* statement) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

    void Close() noexcept;
    void UseWriteAheadLog(const std::string& path, std::chrono::milliseconds busyTimeout);
    void Execute(const char* sql);
    sqlite3_stmt* Prepare(Statement& slot, const char* sql);
    // The first column of every row of a listing bound to one folded key path.
    std::vector<std::string> Names(sqlite3_stmt* statement, const std::string& folded,
                                   const char* what);
    // Binds texts to ?1, ?2, ... and runs a statement that returns no rows;
    // returns the rows it changed.
    int Step(sqlite3_stmt* statement, const char* what,
             std::initializer_list<std::string_view> texts = {});
    void Begin();
    void Commit();
    void Rollback() noexcept;
    void CreateKeyLocked(const KeyPath& key);
    void WriteValueLocked(const std::string& keyFold, std::string_view name, ValueKind kind,
                          std::string_view data);
    [[noreturn]] void Fail(const std::string& what);

    std::mutex mutex_;
    sqlite3* db_ = nullptr;  // guarded by mutex_, as are the statements
    Statement keyExists_, insertKey_, listKeys_, listValues_, readValue_, writeValue_, deleteValue_,
        deleteKey_, deleteKeyValues_, deleteTree_, deleteTreeValues_, begin_, commit_, rollback_,
        journalMode_;
};

}  // namespace qfx
