/*
 * Tests TRegFileSettings, a settings store that keeps a current key under a fixed root in a shared
 * Registry and reads and writes typed values in sections below that key. Each fixture test opens a
 * fresh SQLite registry in a temporary folder and builds the store on it with a manual clock. Lock
 * deadlines therefore move only when a test advances that clock, usually from the pump hook that
 * the store calls while a waiting Lock is blocked. The checks cover key navigation, the bytes each
 * writer stores, how readers treat wrong kinds or malformed data, error texts while the database
 * is write-locked, the settings lock across threads, and two settings-name helpers.
 */
#include "plugin/RegFileSettings.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "plugin/SettingsNames.h"
#include "plugin/store_fixture.h"

namespace qfx {
namespace {

using Kind = Registry::ValueKind;
using testing::TempFolder;

// Root the fixture store is built on; Full prefixes it to turn store-relative paths into registry
// paths.
constexpr std::string_view kRoot = settings::kRootPath;

// Builds a byte string from literal byte values, so binary encodings, zeros included, can be
// written as byte lists.
std::string Bytes(std::initializer_list<unsigned char> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Runs f and returns the text of any SettingsError it throws, or "(no error)" if it returns
// normally; other exception types propagate and fail the test.
template <typename F>
std::string ErrorText(F&& f) {
    try {
        f();
    } catch (const SettingsError& e) {
        return e.what();
    }
    return "(no error)";
}

class RegFileSettingsTest : public ::testing::Test {
  protected:
    std::string Full(std::string_view relative) const {
        return std::string(kRoot) + std::string(relative);
    }
    // Writes straight into the registry under the root, bypassing the store's writers, so readers
    // can be fed kinds and bytes the writers never produce.
    void Raw(std::string_view key, std::string_view name, Kind kind, std::string_view data) {
        registry_->WriteValue(Full(key), name, kind, data);
    }

    // Members initialise in declaration order: the folder must exist before the registry opens a
    // file in it, and the registry and clock before the store that uses them.
    TempFolder dir_;
    std::shared_ptr<Registry> registry_ = Registry::Open(dir_.File("registry.sqlite3"));
    ManualClock clock_;
    // The true argument asks the store to create its root if it is absent.
    TRegFileSettings store_{registry_, kRoot, true, &clock_};
};

// Creating and moving around -------------------------------------------------

TEST_F(RegFileSettingsTest, RootIsCreatedOnlyWhenAsked) {
    // Without create, a missing root is an error; the message shows the root normalised to end
    // with a separator.
    EXPECT_EQ(ErrorText([&] { TRegFileSettings(registry_, "\\Software\\Other", false); }),
              "Cant open key \\Software\\Other\\");
    // Registry paths carry no leading separator, so the store's "\Software\Other" is the
    // registry's "Software\Other".
    EXPECT_FALSE(registry_->KeyExists("Software\\Other"));
    const TRegFileSettings created(registry_, "\\Software\\Other", true);
    EXPECT_EQ(created.RootPath(), "\\Software\\Other\\");
    EXPECT_TRUE(registry_->KeyExists("Software\\Other"));
    // An existing root is matched ignoring case, and a trailing separator is accepted.
    EXPECT_NO_THROW(TRegFileSettings(registry_, "\\software\\OTHER\\", false));
}

TEST_F(RegFileSettingsTest, SectionsAreRelativeToTheCurrentKey) {
    // OpenKey paths are relative to the root and may span several levels; create makes every
    // missing one.
    ASSERT_TRUE(store_.OpenKey("alice@example.org/Home\\Settings", true));
    store_.WriteString("FileTransfer", "RoomJID", "room@conference.example.org");
    // An empty section means the current key itself.
    store_.WriteInteger("", "Direct", 7);
    EXPECT_EQ(
        registry_->ReadValue(Full("alice@example.org/Home\\Settings\\FileTransfer"), "RoomJID")
            ->data,
        "room@conference.example.org");
    EXPECT_EQ(registry_->ReadValue(Full("alice@example.org/Home\\Settings"), "Direct")->data, "7");
    // Separators around a section name are dropped, and value names match regardless of case.
    EXPECT_EQ(store_.ReadString("\\FileTransfer\\", "roomjid", ""), "room@conference.example.org");
    EXPECT_EQ(store_.CurrentPath(), Full("alice@example.org/Home\\Settings"));
}

TEST_F(RegFileSettingsTest, OpenKeyWithoutCreateKeepsTheCurrentKeyWhenMissing) {
    ASSERT_TRUE(store_.OpenKey("acc", true));
    // A failed OpenKey without create returns false, creates nothing and leaves the current key at
    // acc.
    EXPECT_FALSE(store_.OpenKey("missing", false));
    EXPECT_FALSE(registry_->KeyExists(Full("missing")));
    EXPECT_EQ(store_.CurrentPath(), Full("acc"));
    // Existing keys are found ignoring case.
    EXPECT_TRUE(store_.OpenKey("ACC", false));
}

TEST_F(RegFileSettingsTest, CyrillicAccountKeyIgnoresCaseAndKeepsIt) {
    ASSERT_TRUE(
        store_.OpenKey("Вася@Сервер.рф/Дом" + std::string(settings::kFileTransferKey), true));
    store_.WriteString("", "NickName", "Вася");
    // Case folding covers Cyrillic letters, not only ASCII.
    ASSERT_TRUE(store_.OpenKey("ВАСЯ@СЕРВЕР.РФ/ДОМ\\settings\\filetransfer", false));
    EXPECT_EQ(store_.ReadString("", "nickname", ""), "Вася");
    // The empty path returns the current key to the root, where ListKeys shows the account key
    // spelled as it was first created.
    ASSERT_TRUE(store_.OpenKey("", false));
    std::vector<std::string> keys;
    store_.ListKeys(keys);
    EXPECT_EQ(keys, std::vector<std::string>{"Вася@Сервер.рф/Дом"});
}

TEST_F(RegFileSettingsTest, ListKeysReplacesTheListWithTheCurrentKeysSubkeys) {
    for (const char* id : {"0000BEEF", "00000001", "FFFFFFFF"}) {
        ASSERT_TRUE(store_.OpenKey(std::string("acc\\Sessions\\") + id, true));
    }
    ASSERT_TRUE(store_.OpenKey("acc\\Sessions", false));
    // Starting from a non-empty list shows that ListKeys replaces the contents rather than
    // appending.
    std::vector<std::string> list = {"stale"};
    store_.ListKeys(list);
    // Subkeys come back in name order: '0' sorts before 'B' and 'F', so 00000001 precedes
    // 0000BEEF.
    EXPECT_EQ(list, (std::vector<std::string>{"00000001", "0000BEEF", "FFFFFFFF"}));
}

TEST_F(RegFileSettingsTest, DeleteKeyRemovesTheWholeAccount) {
    ASSERT_TRUE(store_.OpenKey("acc\\Sessions\\00000001", true));
    store_.WriteInteger("", "FilePos", 10);
    ASSERT_TRUE(store_.OpenKey("other", true));
    // Deleting acc removes its whole subtree and values while the current key sits on a sibling,
    // which stays usable.
    EXPECT_TRUE(store_.DeleteKey("acc"));
    EXPECT_FALSE(store_.OpenKey("acc\\Sessions", false));
    EXPECT_TRUE(store_.OpenKey("other", false));
    // A second delete finds nothing and returns false.
    EXPECT_FALSE(store_.DeleteKey("acc"));
}

// Encodings -------------------------------------------------------------------

TEST_F(RegFileSettingsTest, WritersStoreTheDocumentedEncodings) {
    // Each case writes value v in section S and checks the raw kind and bytes stored: integers and
    // booleans as decimal text, cardinals as four little-endian bytes (0x12345678 becomes 78 56 34
    // 12), date-times as the eight little-endian bytes of an IEEE double.
    const struct {
        const char* what;
        std::function<void(TRegFileSettings&)> write;
        Kind kind;
        std::string bytes;
    } cases[] = {
        {"string", [](auto& s) { s.WriteString("S", "v", "Привет"); }, Kind::Text, "Привет"},
        {"integer", [](auto& s) { s.WriteInteger("S", "v", 1024); }, Kind::Text, "1024"},
        {"negative", [](auto& s) { s.WriteInteger("S", "v", -5); }, Kind::Text, "-5"},
        {"true", [](auto& s) { s.WriteBool("S", "v", true); }, Kind::Text, "1"},
        {"false", [](auto& s) { s.WriteBool("S", "v", false); }, Kind::Text, "0"},
        {"cardinal", [](auto& s) { s.WriteCardinal("S", "v", 0x12345678u); }, Kind::Binary,
         Bytes({0x78, 0x56, 0x34, 0x12})},
        {"cardinal max", [](auto& s) { s.WriteCardinal("S", "v", 0xFFFFFFFFu); }, Kind::Binary,
         Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        // 2.5 days: 0x4004000000000000
        {"date-time", [](auto& s) { s.WriteDateTime("S", "v", 2.5); }, Kind::Binary,
         Bytes({0, 0, 0, 0, 0, 0, 0x04, 0x40})},
    };
    // All cases write the same value, so each write replaces the last, including a change of kind
    // from Text to Binary.
    for (const auto& c : cases) {
        c.write(store_);
        const auto value = registry_->ReadValue(Full("S"), "v");
        ASSERT_TRUE(value) << c.what;
        EXPECT_EQ(value->kind, c.kind) << c.what;
        EXPECT_EQ(value->data, c.bytes) << c.what;
    }
}

TEST_F(RegFileSettingsTest, TypedRoundTrips) {
    store_.WriteString("S", "string", "C:\\Downloads\\файл.txt");
    store_.WriteString("S", "empty", "");
    // The minimum 32-bit int, written as an expression because the literal 2147483648 does not fit
    // an int.
    store_.WriteInteger("S", "int", -2147483647 - 1);
    store_.WriteBool("S", "bool", true);
    store_.WriteCardinal("S", "card", 4000000000u);
    // Date-times are day counts with a fraction; 0.75 is 18 hours and must come back exactly.
    store_.WriteDateTime("S", "date", 46000.75);
    EXPECT_EQ(store_.ReadString("S", "string", "x"), "C:\\Downloads\\файл.txt");
    // An empty stored string reads back as empty, not as the default.
    EXPECT_EQ(store_.ReadString("S", "empty", "x"), "");
    EXPECT_EQ(store_.ReadInteger("S", "int", 0), -2147483647 - 1);
    EXPECT_TRUE(store_.ReadBool("S", "bool", false));
    EXPECT_EQ(store_.ReadCardinal("S", "card", 0), 4000000000u);
    EXPECT_EQ(store_.ReadDateTime("S", "date", 0), 46000.75);
}

TEST_F(RegFileSettingsTest, CardinalReadsBinaryAndDecimalTextAlike) {
    // Binary 00 A0 0F 00 read little-endian is 0x000FA000 = 15*65536 + 10*4096 = 1024000, the same
    // number as the decimal text case.
    const struct {
        Kind kind;
        std::string data;
        std::uint32_t expected;
    } cases[] = {
        {Kind::Binary, Bytes({0x00, 0xA0, 0x0F, 0x00}), 1024000},
        {Kind::Text, "1024000", 1024000},
        {Kind::Text, "4294967295", 4294967295u},
        {Kind::Text, "0", 0},
        // Not supported: read as absent.
        {Kind::Binary, Bytes({0x00, 0xA0, 0x0F}), 77},
        {Kind::Binary, Bytes({0, 0, 0, 0, 0, 0, 0, 0}), 77},
        {Kind::Text, "4294967296", 77},
        {Kind::Text, "-1", 77},
        {Kind::Text, "12ab", 77},
        {Kind::Text, "", 77},
    };
    // Binary must be exactly four bytes and text an unsigned decimal that fits 32 bits; anything
    // else, such as 4294967296, a sign or trailing letters, yields the default 77.
    for (const auto& c : cases) {
        // Raw writes MaxSpeedIn while the read asks for maxspeedin, and each iteration overwrites
        // the previous case.
        Raw("S", "MaxSpeedIn", c.kind, c.data);
        EXPECT_EQ(store_.ReadCardinal("S", "maxspeedin", 77), c.expected) << c.data;
    }
    // A missing value or section gives the default without throwing.
    EXPECT_EQ(store_.ReadCardinal("S", "absent", 77), 77u);
    EXPECT_EQ(store_.ReadCardinal("Missing", "MaxSpeedIn", 77), 77u);
}

TEST_F(RegFileSettingsTest, IntegerAndBooleanReadDecimalTextOnly) {
    // ReadBool is true for any nonzero decimal, including 2 and -1, and uses its default whenever
    // ReadInteger would.
    const struct {
        Kind kind;
        std::string data;
        int integer;   // ReadInteger with default 55
        bool boolean;  // ReadBool with default false
    } cases[] = {
        {Kind::Text, "1024", 1024, true},
        {Kind::Text, "0", 0, false},
        {Kind::Text, "1", 1, true},
        {Kind::Text, "2", 2, true},
        {Kind::Text, "-1", -1, true},
        {Kind::Text, "abc", 55, false},
        {Kind::Text, "12 ", 55, false},
        {Kind::Text, "", 55, false},
        {Kind::Text, "99999999999", 55, false},
        {Kind::Binary, Bytes({1, 0, 0, 0}), 55, false},
    };
    // "99999999999" is outside int range and "12 " has a trailing space; both count as unreadable,
    // as does four-byte binary that ReadCardinal would accept.
    for (const auto& c : cases) {
        Raw("S", "v", c.kind, c.data);
        EXPECT_EQ(store_.ReadInteger("S", "v", 55), c.integer) << c.data;
        EXPECT_EQ(store_.ReadBool("S", "v", false), c.boolean) << c.data;
    }
    // The supplied default true comes back, showing that the false results above come from
    // parsing.
    EXPECT_TRUE(store_.ReadBool("S", "absent", true));
}

TEST_F(RegFileSettingsTest, WrongKindOrSizeReadsAsTheDefault) {
    // Text stored as Binary is not returned as a string, and a date-time needs eight binary bytes:
    // four bytes or decimal text give the default.
    Raw("S", "string", Kind::Binary, "text in binary");
    Raw("S", "date4", Kind::Binary, Bytes({1, 2, 3, 4}));
    Raw("S", "dateText", Kind::Text, "46000.5");
    EXPECT_EQ(store_.ReadString("S", "string", "dflt"), "dflt");
    EXPECT_EQ(store_.ReadDateTime("S", "date4", 1.5), 1.5);
    EXPECT_EQ(store_.ReadDateTime("S", "dateText", 1.5), 1.5);
    EXPECT_EQ(store_.ReadDateTime("S", "absent", 1.5), 1.5);
    EXPECT_EQ(store_.ReadString("Missing", "string", "dflt"), "dflt");
}

TEST_F(RegFileSettingsTest, ReadDateTimeNeedsItsSection) {
    ASSERT_TRUE(store_.OpenKey("acc", true));
    // Unlike the other readers, ReadDateTime throws when its section key is missing instead of
    // returning the default.
    EXPECT_EQ(ErrorText([&] { store_.ReadDateTime("Sessions", "DateCreate", 0); }),
              "Section Sessions not Found");
    // The current key is where it was.
    EXPECT_EQ(store_.CurrentPath(), Full("acc"));
}

// Failures of the database --------------------------------------------------

// Holds the database's write lock from another connection, as a second
// process in the middle of a write would.
class WriteBlocker {
  public:
    // BEGIN IMMEDIATE takes SQLite's reserved lock at once, so other connections can still read
    // but not write until the destructor's ROLLBACK.
    explicit WriteBlocker(const std::string& path) {
        sqlite3_open(path.c_str(), &db_);
        sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    ~WriteBlocker() {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }

  private:
    sqlite3* db_ = nullptr;
};

TEST(RegFileSettingsFailureTest, UnwritableStoreGivesTheStoresTexts) {
    TempFolder dir;
    const std::string path = dir.File("registry.sqlite3");
    // No waiting for the blocker.
    auto registry = Registry::Open(path, std::chrono::milliseconds(0));
    // The store creates its root before the blocker starts, so only later writes meet the lock.
    TRegFileSettings store(registry, kRoot, true);
    // Declared last, the blocker is destroyed first, releasing the lock before the store and
    // registry go.
    const WriteBlocker blocker(path);

    // A root that needs creating cannot be made while blocked, and the message matches that of a
    // missing root opened without create.
    EXPECT_EQ(ErrorText([&] { TRegFileSettings(registry, "\\Software\\New", true); }),
              "Cant open key \\Software\\New\\");
    // OpenKey with create reports the failure as false, and the current key stays at the root.
    EXPECT_FALSE(store.OpenKey("new", true));
    EXPECT_EQ(store.CurrentPath(), std::string(kRoot));
    // Each writer fails differently: WriteCardinal and WriteDateTime throw SettingsError with
    // differently capitalised texts, while WriteString lets the RegistryError through.
    EXPECT_EQ(ErrorText([&] { store.WriteCardinal("ByteStream", "MaxSpeed", 1); }),
              "Cant open section ByteStream");
    EXPECT_EQ(ErrorText([&] { store.WriteDateTime("Sessions", "DateCreate", 1); }),
              "Cant Open section Sessions");
    EXPECT_THROW(store.WriteString("S", "v", "x"), RegistryError);
    // Reading goes on while another process writes.
    EXPECT_EQ(store.ReadInteger("S", "v", 3), 3);
}

// The lock --------------------------------------------------------------------

TEST_F(RegFileSettingsTest, TryLockNeverWaits) {
    // Lock(false) is a try-lock; a second try on the holding thread returns false, so tries do not
    // nest.
    EXPECT_TRUE(store_.Lock(false));
    EXPECT_TRUE(store_.HeldByCurrentThread());
    EXPECT_FALSE(store_.Lock(false));
    store_.Unlock();
    EXPECT_FALSE(store_.IsLocked());
    EXPECT_TRUE(store_.Lock(false));
    store_.Unlock();
    // With the lock free, a waiting Lock succeeds at once.
    EXPECT_TRUE(store_.Lock(true));
    store_.Unlock();
}

TEST_F(RegFileSettingsTest, NestedWaitingLockFailsAtTheDeadline) {
    // A handler run by the pump while the lock is held: its try-lock says no
    // at once, its waiting lock fails once 0.5 s have passed.
    ASSERT_TRUE(store_.Lock(true));
    // Waiting is measured on the manual clock, which only the pump hook advances here.
    const DateTime taken = clock_.Now();
    int rounds = 0;
    bool nestedTry = true;
    // Each pump round tries the lock from inside the wait and adds 0.1 s, so the deadline passes
    // at about the sixth round.
    store_.SetPumpHook([&] {
        ++rounds;
        nestedTry = nestedTry && store_.Lock(false);
        clock_.AdvanceSeconds(0.1);
    });
    EXPECT_EQ(ErrorText([&] { store_.Lock(true); }), "Settings lock faild");
    EXPECT_FALSE(nestedTry);
    // Steps of 0.1 s put the failure just past 0.5 s; the 0.65 bound allows one step of slack.
    const double waited = ToSeconds(clock_.Now() - taken);
    EXPECT_GT(waited, 0.5);
    EXPECT_LT(waited, 0.65);
    EXPECT_GE(rounds, 5);
    // The outer holder still has it.
    EXPECT_TRUE(store_.HeldByCurrentThread());
    store_.Unlock();
    // After the failed nested wait, one Unlock frees the lock fully.
    EXPECT_TRUE(store_.Lock(false));
    store_.Unlock();
}

// Without a clock argument the store waits in real time, about half a second, before throwing.
TEST(RegFileSettingsLockTest, NestedWaitingLockFailsAfterHalfASecondOfRealTime) {
    TempFolder dir;
    TRegFileSettings store(Registry::Open(dir.File("registry.sqlite3")), kRoot, true);
    ASSERT_TRUE(store.Lock(true));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(store.Lock(true), SettingsError);
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    // 0.49 allows for timer rounding; the 5 s ceiling only catches a wait that never ends.
    EXPECT_GE(waited.count(), 0.49);
    EXPECT_LT(waited.count(), 5.0);
    store.Unlock();
}

// Runs Lock(true) on another thread; `waiting` is ready once it waits.
struct Waiter {
    // started is fulfilled on the first pump call, which only happens once the other thread is
    // inside its waiting Lock; signalled stops a second set_value, which would throw.
    std::promise<void> started;
    std::future<void> waiting = started.get_future();
    std::atomic<bool> signalled{false};
    std::future<std::string> result;

    void Start(TRegFileSettings& store) {
        store.SetPumpHook([this] {
            if (!signalled.exchange(true)) {
                started.set_value();
            }
        });
        // The task reports locked only if Lock returned true and that thread then owns the lock,
        // and it unlocks before returning so the store is left free.
        result = std::async(std::launch::async, [&store] {
            try {
                const bool got = store.Lock(true);
                const bool mine = store.HeldByCurrentThread();
                store.Unlock();
                return std::string(got && mine ? "locked" : "not locked");
            } catch (const SettingsError& e) {
                return std::string(e.what());
            }
        });
        // Start returns only once the async Lock is waiting, so the caller's next step runs while
        // the waiter is blocked.
        waiting.wait();
    }
};

TEST_F(RegFileSettingsTest, WaitingLockOnAnotherThreadGetsTheLockWhenFreed) {
    ASSERT_TRUE(store_.Lock(true));
    Waiter waiter;
    waiter.Start(store_);
    // A try-lock from a third thread fails while the main thread holds the lock.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return store_.Lock(false); }).get());
    store_.Unlock();
    // Unlocking lets the blocked waiter take the lock, check ownership and release it.
    EXPECT_EQ(waiter.result.get(), "locked");
    EXPECT_FALSE(store_.IsLocked());
}

TEST_F(RegFileSettingsTest, WaitingLockOnAnotherThreadFailsWhenTheHolderOverstays) {
    ASSERT_TRUE(store_.Lock(true));
    Waiter waiter;
    waiter.Start(store_);
    // Moving the clock past 0.5 s while the waiter is blocked makes its wait fail; the main thread
    // keeps the lock.
    clock_.AdvanceSeconds(0.6);
    EXPECT_EQ(waiter.result.get(), "Settings lock faild");
    EXPECT_TRUE(store_.HeldByCurrentThread());
    store_.Unlock();
}

TEST_F(RegFileSettingsTest, LockExcludesOtherThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0}, acquired{0};
    int counter = 0;  // guarded only by the store's lock
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kRounds; ++n) {
                // Half wait, half try, as the UI thread and the in-band
                // scheduler's progress saves do.
                const bool got = (n + t) % 2 == 0 ? store_.Lock(true) : store_.Lock(false);
                if (!got) {
                    continue;
                }
                // inside catches two threads in at once, and HeldByCurrentThread must agree that
                // this thread is the holder.
                if (inside.exchange(true) || !store_.HeldByCurrentThread()) {
                    ++overlaps;
                }
                ++counter;
                ++acquired;
                inside = false;
                store_.Unlock();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    // counter equals acquired only if no two increments of the plain int overlapped.
    EXPECT_EQ(counter, acquired.load());
    // Waiting locks run on even (n + t), half of kRounds per thread: 4 * 2000 / 2 = 4000; the
    // fixture clock is never advanced in this test.
    EXPECT_GE(acquired.load(), kThreads * kRounds / 2);  // every waiting Lock got it
}

TEST_F(RegFileSettingsTest, TakeoverSavesAndRestoresTheHoldersKey) {
    // With takeover on, a waiting Lock that reaches its deadline takes the lock instead of
    // throwing.
    store_.SetTakeover(true);
    ASSERT_TRUE(store_.OpenKey("holder", true));
    ASSERT_TRUE(store_.Lock(true));
    // Each pump round adds 0.2 s, so the nested wait passes 0.5 s on its third round.
    store_.SetPumpHook([&] { clock_.AdvanceSeconds(0.2); });
    EXPECT_TRUE(store_.Lock(true));  // timed out: taken over
    ASSERT_TRUE(store_.OpenKey("taker", true));
    // The taker's Unlock gives the lock back to the holder and restores the holder's current key,
    // undoing the move to taker.
    store_.Unlock();
    EXPECT_TRUE(store_.IsLocked());
    EXPECT_EQ(store_.CurrentPath(), Full("holder"));
    // The holder's own Unlock then frees it.
    store_.Unlock();
    EXPECT_FALSE(store_.IsLocked());
}

// Settings names -------------------------------------------------------------

TEST(SettingsNamesTest, ProxyListSplitsIntoJidsWithoutEmptyOnes) {
    // Both CRLF and bare LF end a line, and empty lines are dropped, so blank separators and
    // trailing newlines add no entries.
    const struct {
        std::string_view text;
        std::vector<std::string> jids;
    } cases[] = {
        {"proxy.jabber.org", {"proxy.jabber.org"}},
        {"a.example\r\nb.example", {"a.example", "b.example"}},
        {"a.example\r\nb.example\r\n", {"a.example", "b.example"}},
        {"a.example\nb.example\n", {"a.example", "b.example"}},
        {"a.example\r\n\r\nb.example", {"a.example", "b.example"}},
        {"\r\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings::SplitProxyList(c.text), c.jids) << c.text;
    }
    // The shipped default list splits to a single JID.
    EXPECT_EQ(settings::SplitProxyList(settings::socks5::kProxy65ListDefault),
              std::vector<std::string>{"proxy.jabber.org"});
}

TEST(SettingsNamesTest, DefaultDownloadFolder) {
    TempFolder dir;
    const std::string home = dir.File("home");
    const std::string config = dir.File("config");
    std::filesystem::create_directories(config);
    // Rewrites user-dirs.dirs in the temporary config folder for each case.
    const auto userDirs = [&](const std::string& text) {
        std::ofstream(config + "/user-dirs.dirs") << text;
    };
    // HOME and XDG_CONFIG_HOME point into the temporary folder for the whole test and are restored
    // when these objects are destroyed.
    const testing::ScopedEnv homeEnv("HOME", home);
    const testing::ScopedEnv configEnv("XDG_CONFIG_HOME", config);
    // Cases: $HOME in the file is expanded, a trailing slash is removed, only the exact
    // XDG_DOWNLOAD_DIR key counts, an empty file falls back to HOME, and the environment variable
    // beats the file.
    const struct {
        std::optional<std::string> variable;
        std::string file;
        std::string expected;
    } cases[] = {
        {std::nullopt,
         "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n",
         home + "/Загрузки"},
        {std::nullopt, "XDG_DOWNLOAD_DIR=\"/data/dl/\"\n", "/data/dl"},
        {std::nullopt, "XDG_DOWNLOAD_DIRX=\"/wrong\"\n", home},
        {std::nullopt, "", home},
        {"/from/env", "XDG_DOWNLOAD_DIR=\"/data/dl\"\n", "/from/env"},
    };
    for (const auto& c : cases) {
        // The nullopt cases expect the file's or HOME's value, so for them the variable must not
        // be in effect.
        const testing::ScopedEnv variable("XDG_DOWNLOAD_DIR", c.variable);
        userDirs(c.file);
        EXPECT_EQ(settings::DefaultDownloadFolder(), c.expected) << c.file;
    }
}

}  // namespace
}  // namespace qfx
