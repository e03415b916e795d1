#include "util/Registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "util/FileUtil.h"
#include "util/Jid.h"

namespace qfx {

namespace {

constexpr char kSeparator = '\\';
// The character after '\' in code point order: every path below "a\b" sorts
// between "a\b\" and "a\b]".
constexpr char kAfterSeparator = ']';
constexpr int kSchemaVersion = 1;
constexpr const char* kFolderName = "qfx-filetransfer";
constexpr const char* kFileName = "registry.sqlite3";

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " path TEXT PRIMARY KEY,"  // lower-cased parts joined by '\', no outer separators
    " parent TEXT NOT NULL,"   // path of the parent, '' below the root
    " name TEXT NOT NULL"      // the last part as created
    ") WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS keys_by_parent ON keys(parent, path);"
    "CREATE TABLE IF NOT EXISTS vals("
    " key TEXT NOT NULL,"   // path of the key
    " fold TEXT NOT NULL,"  // lower-cased name
    " name TEXT NOT NULL,"  // name as created
    " kind INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key, fold)"
    ") WITHOUT ROWID;";

std::string ErrnoText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

void MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throw RegistryError(ErrnoText("Cannot create folder", path));
    }
}

// Creates the file with mode 0600 before SQLite sees it (SQLite gives its
// -wal and -shm files the database file's mode), and narrows a wider mode.
void PrepareFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw RegistryError(ErrnoText("Cannot open", path));
    }
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && ((st.st_mode & 077) == 0 || ::fchmod(fd, 0600) == 0);
    const std::string error = ok ? std::string() : ErrnoText("Cannot set the mode of", path);
    ::close(fd);
    if (!ok) {
        throw RegistryError(error);
    }
}

std::string ConfigFolder() {
    // Relative values are to be ignored, as the base directory rules say.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const std::optional<std::string> home = HomeFolder();
    if (!home) {
        throw RegistryError("Cannot find the home folder");
    }
    return *home + "/.config";
}

}  // namespace

// A path split into its parts, with the lower-cased form used as the key.
struct Registry::KeyPath {
    std::vector<std::string> names;
    std::vector<std::string> folds;  // folds[i] is the path of the i-th ancestor's own key

    explicit KeyPath(std::string_view path) {
        std::string fold;
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t end = path.find(kSeparator, start);
            if (end == std::string_view::npos) {
                end = path.size();
            }
            if (end > start) {
                const std::string_view part = path.substr(start, end - start);
                if (!fold.empty()) {
                    fold += kSeparator;
                }
                fold += LowerCase(part);
                names.emplace_back(part);
                folds.push_back(fold);
            }
            start = end + 1;
        }
    }

    bool IsRoot() const { return folds.empty(); }
    const std::string& Fold() const {
        static const std::string root;
        return IsRoot() ? root : folds.back();
    }
    const std::string& ParentOf(std::size_t i) const {
        static const std::string root;
        return i == 0 ? root : folds[i - 1];
    }
};

void Registry::StatementDeleter::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

// Begins on construction; rolls back on the way out unless committed.
class Registry::Transaction {
  public:
    explicit Transaction(Registry& registry) : registry_(registry) { registry_.Begin(); }
    ~Transaction() {
        if (!committed_) {
            registry_.Rollback();
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit() {
        registry_.Commit();
        committed_ = true;
    }

  private:
    Registry& registry_;
    bool committed_ = false;
};

namespace {

// Binds text without copying; the caller keeps it alive until the step.
void BindText(sqlite3_stmt* statement, int index, std::string_view text) {
    // A null pointer would bind NULL rather than empty text.
    sqlite3_bind_text(statement, index, text.data() ? text.data() : "",
                      static_cast<int>(text.size()), SQLITE_STATIC);
}

// Resets a statement on every way out of a scope.
class ResetOnExit {
  public:
    explicit ResetOnExit(sqlite3_stmt* statement) : statement_(statement) {}
    ~ResetOnExit() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

  private:
    sqlite3_stmt* statement_;
};

std::string ColumnBytes(sqlite3_stmt* statement, int column) {
    const void* bytes = sqlite3_column_blob(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    return bytes == nullptr ? std::string() : std::string(static_cast<const char*>(bytes), size);
}

}  // namespace

std::string Registry::DefaultPath() {
    return ConfigFolder() + "/" + kFolderName + "/" + kFileName;
}

std::shared_ptr<Registry> Registry::Open(const std::string& path,
                                         std::chrono::milliseconds busyTimeout) {
    return std::make_shared<Registry>(path, busyTimeout);
}

std::shared_ptr<Registry> Registry::OpenDefault() {
    const std::string config = ConfigFolder();
    MakeFolder(config);
    MakeFolder(config + "/" + kFolderName);
    return Open(DefaultPath());
}

Registry::Registry(const std::string& path, std::chrono::milliseconds busyTimeout) {
    PrepareFile(path);
    const int rc =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string what =
            "Cannot open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        sqlite3_close(db_);
        throw RegistryError(what);
    }
    try {
        sqlite3_busy_timeout(db_, static_cast<int>(busyTimeout.count()));
        sqlite3_extended_result_codes(db_, 1);
        UseWriteAheadLog(path, busyTimeout);
        Execute("PRAGMA synchronous=NORMAL");
        Transaction transaction(*this);
        Execute(kSchema);
        Execute(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
        transaction.Commit();
    } catch (...) {
        Close();
        throw;
    }
}

Registry::~Registry() {
    Close();
}

void Registry::Close() noexcept {
    // Statements first: sqlite3_close refuses while any is alive.
    for (Statement* statement :
         {&keyExists_, &insertKey_, &listKeys_, &listValues_, &readValue_, &writeValue_,
          &deleteValue_, &deleteKey_, &deleteKeyValues_, &deleteTree_, &deleteTreeValues_, &begin_,
          &commit_, &rollback_, &journalMode_}) {
        statement->reset();
    }
    sqlite3_close(db_);
    db_ = nullptr;
}

void Registry::UseWriteAheadLog(const std::string& path, std::chrono::milliseconds busyTimeout) {
    // Readers and writers of other processes must not block each other.
    // Switching a new file to WAL needs an exclusive lock, and SQLite does
    // not wait for that one (another opener may hold a shared lock while it
    // waits for ours), so retry until the busy timeout.
    const auto deadline = std::chrono::steady_clock::now() + busyTimeout;
    const std::chrono::milliseconds pause(1 + ::getpid() % 5);  // openers drift apart
    sqlite3_stmt* statement = Prepare(journalMode_, "PRAGMA journal_mode=WAL");
    for (;;) {
        ResetOnExit reset(statement);
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW && ColumnBytes(statement, 0) == "wal") {
            return;
        }
        if ((rc & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
            throw RegistryError("Cannot use a WAL journal for " + path + ": " +
                                sqlite3_errmsg(db_));
        }
        std::this_thread::sleep_for(pause);
    }
}

void Registry::Fail(const std::string& what) {
    throw RegistryError("Registry: " + what + ": " + sqlite3_errmsg(db_));
}

void Registry::Execute(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw RegistryError("Registry: " + text);
    }
}

sqlite3_stmt* Registry::Prepare(Statement& slot, const char* sql) {
    if (!slot) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
            SQLITE_OK) {
            Fail("prepare");
        }
        slot.reset(statement);
    }
    return slot.get();
}

int Registry::Step(sqlite3_stmt* statement, const char* what,
                   std::initializer_list<std::string_view> texts) {
    ResetOnExit reset(statement);
    int index = 0;
    for (const std::string_view text : texts) {
        BindText(statement, ++index, text);
    }
    if (sqlite3_step(statement) != SQLITE_DONE) {
        Fail(what);
    }
    return sqlite3_changes(db_);
}

void Registry::Begin() {
    // IMMEDIATE takes the write lock up front (waiting up to the busy
    // timeout), so a transaction never fails half-way on another writer.
    Step(Prepare(begin_, "BEGIN IMMEDIATE"), "begin");
}

void Registry::Commit() {
    Step(Prepare(commit_, "COMMIT"), "commit");
}

void Registry::Rollback() noexcept {
    if (sqlite3_get_autocommit(db_)) {
        return;
    }
    try {
        sqlite3_stmt* statement = Prepare(rollback_, "ROLLBACK");
        ResetOnExit reset(statement);
        sqlite3_step(statement);
    } catch (const RegistryError&) {
        // Nothing more to do: SQLite rolls back when the connection closes.
    }
}

bool Registry::KeyExists(std::string_view path) {
    const KeyPath key(path);
    if (key.IsRoot()) {
        return true;
    }
    std::lock_guard lock(mutex_);
    sqlite3_stmt* statement = Prepare(keyExists_, "SELECT 1 FROM keys WHERE path = ?1");
    ResetOnExit reset(statement);
    BindText(statement, 1, key.Fold());
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        Fail("key exists");
    }
    return rc == SQLITE_ROW;
}

void Registry::CreateKeyLocked(const KeyPath& key) {
    // Deepest first: a key that exists already has all its ancestors, since
    // keys are only created with them and deleted with their subtrees.
    sqlite3_stmt* statement =
        Prepare(insertKey_, "INSERT OR IGNORE INTO keys(path, parent, name) VALUES(?1, ?2, ?3)");
    for (std::size_t i = key.folds.size(); i-- > 0;) {
        if (Step(statement, "create key", {key.folds[i], key.ParentOf(i), key.names[i]}) == 0) {
            break;
        }
    }
}

void Registry::CreateKey(std::string_view path) {
    const KeyPath key(path);
    if (key.IsRoot()) {
        return;
    }
    std::lock_guard lock(mutex_);
    Transaction transaction(*this);
    CreateKeyLocked(key);
    transaction.Commit();
}

bool Registry::DeleteKey(std::string_view path) {
    const KeyPath key(path);
    std::lock_guard lock(mutex_);
    Transaction transaction(*this);
    bool existed = true;
    if (key.IsRoot()) {
        Execute("DELETE FROM keys; DELETE FROM vals");
    } else {
        const std::string& fold = key.Fold();
        existed =
            Step(Prepare(deleteKey_, "DELETE FROM keys WHERE path = ?1"), "delete key", {fold}) > 0;
        Step(Prepare(deleteKeyValues_, "DELETE FROM vals WHERE key = ?1"), "delete key", {fold});
        // Everything below: paths from "fold\" up to, not including, "fold]".
        const std::string low = fold + kSeparator;
        const std::string high = fold + kAfterSeparator;
        Step(Prepare(deleteTree_, "DELETE FROM keys WHERE path >= ?1 AND path < ?2"), "delete key",
             {low, high});
        Step(Prepare(deleteTreeValues_, "DELETE FROM vals WHERE key >= ?1 AND key < ?2"),
             "delete key", {low, high});
    }
    transaction.Commit();
    return existed;
}

std::vector<std::string> Registry::ListKeys(std::string_view path) {
    const KeyPath key(path);
    std::lock_guard lock(mutex_);
    return Names(Prepare(listKeys_, "SELECT name FROM keys WHERE parent = ?1 ORDER BY path"),
                 key.Fold(), "list keys");
}

std::vector<std::string> Registry::ListValues(std::string_view path) {
    const KeyPath key(path);
    std::lock_guard lock(mutex_);
    return Names(Prepare(listValues_, "SELECT name FROM vals WHERE key = ?1 ORDER BY fold"),
                 key.Fold(), "list values");
}

std::vector<std::string> Registry::Names(sqlite3_stmt* statement, const std::string& folded,
                                         const char* what) {
    ResetOnExit reset(statement);
    BindText(statement, 1, folded);
    std::vector<std::string> names;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        names.push_back(ColumnBytes(statement, 0));
    }
    if (rc != SQLITE_DONE) {
        Fail(what);
    }
    return names;
}

std::optional<Registry::Value> Registry::ReadValue(std::string_view path, std::string_view name) {
    const KeyPath key(path);
    const std::string fold = LowerCase(name);
    std::lock_guard lock(mutex_);
    sqlite3_stmt* statement =
        Prepare(readValue_, "SELECT kind, data FROM vals WHERE key = ?1 AND fold = ?2");
    ResetOnExit reset(statement);
    BindText(statement, 1, key.Fold());
    BindText(statement, 2, fold);
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) {
        return std::nullopt;
    }
    if (rc != SQLITE_ROW) {
        Fail("read value");
    }
    return Value{static_cast<ValueKind>(sqlite3_column_int(statement, 0)),
                 ColumnBytes(statement, 1)};
}

void Registry::WriteValueLocked(const std::string& keyFold, std::string_view name, ValueKind kind,
                                std::string_view data) {
    const std::string fold = LowerCase(name);
    sqlite3_stmt* statement =
        Prepare(writeValue_,
                "INSERT INTO vals(key, fold, name, kind, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                "ON CONFLICT(key, fold) DO UPDATE SET kind = excluded.kind, data = excluded.data");
    // Kind and data first; Step binds the names and resets all of them.
    sqlite3_bind_int(statement, 4, static_cast<int>(kind));
    if (kind == ValueKind::Text) {
        BindText(statement, 5, data);
    } else {
        // A zero-length blob must still be a blob, not NULL.
        sqlite3_bind_blob(statement, 5, data.data() ? data.data() : "",
                          static_cast<int>(data.size()), SQLITE_STATIC);
    }
    Step(statement, "write value", {keyFold, fold, name});
}

void Registry::WriteValue(std::string_view path, std::string_view name, ValueKind kind,
                          std::string_view data) {
    const KeyPath key(path);
    std::lock_guard lock(mutex_);
    Transaction transaction(*this);
    CreateKeyLocked(key);
    WriteValueLocked(key.Fold(), name, kind, data);
    transaction.Commit();
}

void Registry::WriteValues(std::string_view path, const std::vector<NamedValue>& values) {
    const KeyPath key(path);
    std::lock_guard lock(mutex_);
    Transaction transaction(*this);
    CreateKeyLocked(key);
    for (const NamedValue& value : values) {
        WriteValueLocked(key.Fold(), value.name, value.value.kind, value.value.data);
    }
    transaction.Commit();
}

bool Registry::DeleteValue(std::string_view path, std::string_view name) {
    const KeyPath key(path);
    const std::string fold = LowerCase(name);
    std::lock_guard lock(mutex_);
    return Step(Prepare(deleteValue_, "DELETE FROM vals WHERE key = ?1 AND fold = ?2"),
                "delete value", {key.Fold(), fold}) > 0;
}

}  // namespace qfx
