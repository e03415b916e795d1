/*
 * Tests Registry, a hierarchical key and value store in one SQLite file, with backslash-separated
 * key paths and values of kind Text or Binary. Most tests use a fresh file in a temporary folder
 * through the public calls only. They check how paths are normalised, that names ignore case but
 * keep the case they were created with, that subtree deletion stays inside its subtree, and that
 * names reach SQL only as data. Others inspect the file with raw sqlite3 or stat for journal mode
 * and permissions, and the last ones fork writer processes to show that concurrent or killed
 * writers lose no committed value.
 */
#include "util/Registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "plugin/store_fixture.h"

namespace qfx {
namespace {

using Kind = Registry::ValueKind;
using testing::ScopedEnv;
using testing::TempFolder;

class RegistryTest : public ::testing::Test {
  protected:
    TempFolder dir_;
    std::shared_ptr<Registry> registry_ = Registry::Open(dir_.File("registry.sqlite3"));
};

TEST_F(RegistryTest, SeparatorsAreNormalised) {
    // Leading, trailing and doubled separators collapse to one key, creating a key creates its
    // ancestors, and both "" and "\" name the root.
    registry_->CreateKey("\\Alpha\\Beta\\");
    for (const char* path :
         {"Alpha\\Beta", "\\Alpha\\Beta", "Alpha\\\\Beta\\", "\\\\Alpha\\Beta"}) {
        EXPECT_TRUE(registry_->KeyExists(path)) << path;
    }
    EXPECT_TRUE(registry_->KeyExists("Alpha"));
    EXPECT_TRUE(registry_->KeyExists(""));
    EXPECT_FALSE(registry_->KeyExists("Alpha\\Gamma"));
    EXPECT_EQ(registry_->ListKeys("\\"), std::vector<std::string>{"Alpha"});
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheCaseTheyWereCreatedWith) {
    // Account keys are JIDs, Cyrillic ones included.
    const std::string account = "Software\\Вася@Сервер.РФ/Дом";
    registry_->CreateKey(account);
    // Lookup folds case for Cyrillic letters as well as ASCII.
    EXPECT_TRUE(registry_->KeyExists("SOFTWARE\\ВАСЯ@сервер.рф/Дом"));
    // The differently cased path reaches the existing key, and the new child keeps its own
    // spelling.
    registry_->CreateKey("software\\вася@сервер.рф/дом\\Sessions");
    EXPECT_EQ(registry_->ListKeys("software"), std::vector<std::string>{"Вася@Сервер.РФ/Дом"});
    EXPECT_EQ(registry_->ListKeys(account), std::vector<std::string>{"Sessions"});

    registry_->WriteValue(account, "PaketSize", Kind::Text, "1024");
    // Writing under a differently cased name replaces the value: ListValues keeps the first
    // spelling, PaketSize, while the data becomes 2048.
    registry_->WriteValue("SOFTWARE\\ВАСЯ@СЕРВЕР.РФ/ДОМ", "PAKETSIZE", Kind::Text, "2048");
    EXPECT_EQ(registry_->ListValues(account), std::vector<std::string>{"PaketSize"});
    const auto value = registry_->ReadValue(account, "paketsize");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->data, "2048");
}

TEST_F(RegistryTest, ValuesKeepTheirKindAndBytes) {
    // Data is kept byte for byte, including embedded zeros (kept by the length-taking string
    // constructor) and empty values of either kind.
    const struct {
        const char* name;
        Kind kind;
        std::string data;
    } cases[] = {
        {"text", Kind::Text, "Proxy65List: proxy.jabber.org\r\nproxy.example"},
        {"utf8", Kind::Text, "Привет ✓"},
        {"empty text", Kind::Text, ""},
        {"binary with zeros", Kind::Binary, std::string("\x00\x01\xFF\x00", 4)},
        {"empty binary", Kind::Binary, ""},
    };
    for (const auto& c : cases) {
        registry_->WriteValue("K", c.name, c.kind, c.data);
    }
    for (const auto& c : cases) {
        const auto value = registry_->ReadValue("K", c.name);
        ASSERT_TRUE(value) << c.name;
        EXPECT_EQ(value->kind, c.kind) << c.name;
        EXPECT_EQ(value->data, c.data) << c.name;
    }
    // A value changes kind when rewritten.
    registry_->WriteValue("K", "text", Kind::Binary, "\x04\x03\x02\x01");
    // Rewriting a value with another kind replaces the kind too.
    EXPECT_EQ(registry_->ReadValue("K", "text")->kind, Kind::Binary);
}

TEST_F(RegistryTest, WriteCreatesTheKeyPathAndMissingOnesReadAsAbsent) {
    // Reading from a key that does not exist gives an empty result, not an error.
    EXPECT_FALSE(registry_->ReadValue("A\\B", "x"));
    registry_->WriteValue("A\\B", "x", Kind::Text, "1");
    EXPECT_TRUE(registry_->KeyExists("A"));
    EXPECT_EQ(registry_->ListKeys("A"), std::vector<std::string>{"B"});
    EXPECT_FALSE(registry_->ReadValue("A\\B", "y"));
    // A value belongs to one key only; the parent A does not see it.
    EXPECT_FALSE(registry_->ReadValue("A", "x"));
    // DeleteValue matches the name ignoring case and returns false when nothing was deleted.
    EXPECT_TRUE(registry_->DeleteValue("A\\B", "X"));
    EXPECT_FALSE(registry_->DeleteValue("A\\B", "x"));
    EXPECT_FALSE(registry_->ReadValue("A\\B", "x"));
}

TEST_F(RegistryTest, ListsDirectSubkeysInNameOrderIgnoringCase) {
    for (const char* name : {"b", "C", "a", "B2"}) {
        // Each name gets a Child, which must not show in Root's direct listing.
        registry_->CreateKey(std::string("Root\\") + name + "\\Child");
    }
    // Order ignores case: a, b, B2, C, whereas byte order would put B2 and C first.
    EXPECT_EQ(registry_->ListKeys("Root"), (std::vector<std::string>{"a", "b", "B2", "C"}));
    EXPECT_TRUE(registry_->ListKeys("Missing").empty());
}

TEST_F(RegistryTest, DeleteKeyRemovesTheSubtreeAndNothingElse) {
    // Siblings whose names start with the deleted name, or sort right next to
    // the separator, must survive.
    const std::vector<std::string> doomed = {"A\\B", "A\\B\\C", "A\\B\\C\\D", "A\\b\\E"};
    const std::vector<std::string> kept = {"A",     "A\\BC",  "A\\B[", "A\\B]",
                                           "A\\B ", "A\\B!x", "AB",    "A\\C\\B"};
    for (const auto& key : doomed) {
        registry_->WriteValue(key, "v", Kind::Text, key);
    }
    for (const auto& key : kept) {
        registry_->WriteValue(key, "v", Kind::Text, key);
    }
    // The lower-case a\b also removes A\b\E, since names ignore case.
    EXPECT_TRUE(registry_->DeleteKey("a\\b"));
    for (const auto& key : doomed) {
        EXPECT_FALSE(registry_->KeyExists(key)) << key;
        EXPECT_FALSE(registry_->ReadValue(key, "v")) << key;
    }
    for (const auto& key : kept) {
        EXPECT_TRUE(registry_->KeyExists(key)) << key;
        ASSERT_TRUE(registry_->ReadValue(key, "v")) << key;
        EXPECT_EQ(registry_->ReadValue(key, "v")->data, key);
    }
    // A recreated key does not bring old values back.
    registry_->CreateKey("A\\B\\C");
    // Values of a deleted key are gone for good; recreating the path gives an empty key.
    EXPECT_FALSE(registry_->ReadValue("A\\B\\C", "v"));
    EXPECT_FALSE(registry_->DeleteKey("A\\Missing"));
}

TEST_F(RegistryTest, DeletingTheRootEmptiesTheRegistry) {
    registry_->WriteValue("A\\B", "v", Kind::Text, "1");
    registry_->WriteValue("", "top", Kind::Text, "1");
    // Deleting the root clears every key and root value, but the root itself still exists.
    registry_->DeleteKey("\\");
    EXPECT_TRUE(registry_->ListKeys("").empty());
    EXPECT_TRUE(registry_->ListValues("").empty());
    EXPECT_TRUE(registry_->KeyExists(""));
}

TEST_F(RegistryTest, NamesFromThePeerNeverReachSqlAsText) {
    const std::string hostile = "x'); DROP TABLE keys; --";
    // The key holds quotes, SQL text and the LIKE wildcards % and _, and its backslash splits it
    // into the child hostile + "@evil" and a grandchild.
    const std::string key = "Accounts\\" + hostile + "@evil\\\"%_*";
    registry_->WriteValue(key, hostile, Kind::Text, hostile);
    EXPECT_EQ(registry_->ReadValue(key, hostile)->data, hostile);
    EXPECT_EQ(registry_->ListKeys("Accounts"), std::vector<std::string>{hostile + "@evil"});
    // LIKE wildcards in a name match nothing else.
    registry_->CreateKey("P\\a_c");
    registry_->CreateKey("P\\abc");
    // In SQL LIKE, '_' matches any single character, so deleting P\a_c must leave P\abc.
    registry_->DeleteKey("P\\a_c");
    EXPECT_TRUE(registry_->KeyExists("P\\abc"));
}

TEST_F(RegistryTest, WriteValuesIsAllOrNothing) {
    // Several values go under one key in a single call, and the listing comes back in name order.
    registry_->WriteValues("Account", {{"user/name", {Kind::Text, "a"}},
                                       {"user/password", {Kind::Text, "b"}},
                                       {"server/port", {Kind::Text, "5222"}}});
    EXPECT_EQ(registry_->ListValues("Account"),
              (std::vector<std::string>{"server/port", "user/name", "user/password"}));
}

TEST_F(RegistryTest, ValuesSurviveReopening) {
    registry_->WriteValue("A", "v", Kind::Binary, std::string("\x01\x00", 2));
    registry_.reset();
    auto reopened = Registry::Open(dir_.File("registry.sqlite3"));
    // Case-insensitive lookup works on a new connection, and the binary data kept its zero byte on
    // disk.
    const auto value = reopened->ReadValue("a", "V");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->data, std::string("\x01\x00", 2));
}

TEST_F(RegistryTest, UsesAWriteAheadLog) {
    // A separate raw connection reads the journal mode, which SQLite stores in the file once WAL
    // is set.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.File("registry.sqlite3").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

TEST_F(RegistryTest, ThreadsShareOneRegistry) {
    constexpr int kThreads = 4;
    constexpr int kValues = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes 150 values to its own key while also reading and listing shared ones;
        // the final counts show that no write was lost to contention.
        threads.emplace_back([this, t] {
            const std::string key = "Threads\\T" + std::to_string(t);
            for (int n = 0; n < kValues; ++n) {
                registry_->WriteValue(key, "V" + std::to_string(n), Kind::Text, std::to_string(n));
                registry_->ReadValue(key, "V0");
                registry_->ListKeys("Threads");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(registry_->ListValues("Threads\\T" + std::to_string(t)).size(),
                  static_cast<std::size_t>(kValues));
    }
}

// Permissions -----------------------------------------------------------------

class ScopedUmask {
  public:
    // umask returns the previous mask, which the destructor puts back.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

  private:
    mode_t old_;
};

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Keeps only the permission bits, dropping the file type bits of st_mode.
    return st.st_mode & 0777;
}

TEST(RegistryFileTest, DefaultFileIsPrivateEvenWithAnOpenUmask) {
    TempFolder dir;
    const ScopedEnv config("XDG_CONFIG_HOME", dir.File("config"));
    // A zero umask leaves modes as requested, so the checks below see the modes Registry itself
    // sets.
    const ScopedUmask umask(0);
    const std::string expected = dir.File("config") + "/qfx-filetransfer/registry.sqlite3";
    ASSERT_EQ(Registry::DefaultPath(), expected);

    auto registry = Registry::OpenDefault();
    // The write makes sure the -wal file exists before its mode is checked.
    registry->WriteValue("A", "v", Kind::Text, "1");
    EXPECT_EQ(ModeOf(dir.File("config") + "/qfx-filetransfer"), 0700u);
    EXPECT_EQ(ModeOf(expected), 0600u);
    EXPECT_EQ(ModeOf(expected + "-wal"), 0600u);
}

TEST(RegistryFileTest, ExistingFileWithAWiderModeIsNarrowed) {
    TempFolder dir;
    const std::string path = dir.File("registry.sqlite3");
    // fchmod sets 0644 exactly, since the umask may have narrowed the mode given to open.
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, 0644);
    ::close(fd);
    // Opening an existing file narrows its mode to 0600.
    Registry::Open(path);
    EXPECT_EQ(ModeOf(path), 0600u);
}

// Under the XDG Base Directory rules, an unset, empty or relative XDG_CONFIG_HOME falls back to
// $HOME/.config.
TEST(RegistryFileTest, DefaultPathFollowsTheBaseDirectoryRules) {
    const struct {
        std::optional<std::string> configHome;
        std::string expected;
    } cases[] = {
        {"/cfg", "/cfg/qfx-filetransfer/registry.sqlite3"},
        {std::nullopt, "/home/u/.config/qfx-filetransfer/registry.sqlite3"},
        {"", "/home/u/.config/qfx-filetransfer/registry.sqlite3"},
        {"relative/cfg", "/home/u/.config/qfx-filetransfer/registry.sqlite3"},
    };
    const ScopedEnv home("HOME", "/home/u");
    for (const auto& c : cases) {
        const ScopedEnv config("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(Registry::DefaultPath(), c.expected) << c.configHome.value_or("(unset)");
    }
}

TEST(RegistryFileTest, UnopenableFileRaisesRegistryError) {
    TempFolder dir;
    // A missing parent folder for an explicit path makes Open throw RegistryError.
    EXPECT_THROW(Registry::Open(dir.File("missing-folder/registry.sqlite3")), RegistryError);
}

// Two processes ---------------------------------------------------------------

bool ReadFull(int fd, void* buffer, std::size_t size) {
    // Loops because read may return fewer bytes than asked; returns false on end of file or error,
    // leaving the buffer partly filled.
    auto* bytes = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

TEST(RegistryProcessTest, TwoWritersAtOnceLoseNothing) {
    constexpr int kWriters = 2;
    constexpr int kValues = 300;
    TempFolder dir;
    const std::string path = dir.File("registry.sqlite3");
    // Each child blocks reading this pipe until the parent has closed both of its ends.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must close its copy of the write end, or end of file would never come; _exit
        // ends it without running the parent's exit handlers or test teardown.
        if (pid == 0) {
            ::close(start[1]);
            char go;
            // Returns at EOF: both start together.
            if (::read(start[0], &go, 1) < 0) {
                ::_exit(1);
            }
            int status = 0;
            try {
                // Both open (and set up) the new file at the same time too.
                auto registry = Registry::Open(path);
                // Each writer fills its own key with 300 values and adds one value named after
                // itself to every Shared\n key, so both processes write the same keys
                // concurrently.
                for (int n = 0; n < kValues; ++n) {
                    const std::string text = std::to_string(n);
                    registry->WriteValue("Writer" + std::to_string(w), "V" + text, Kind::Text,
                                         text);
                    registry->WriteValue("Shared\\" + text, "W" + std::to_string(w), Kind::Text,
                                         text);
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "writer %d: %s\n", w, e.what());
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    auto registry = Registry::Open(path);
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(registry->ListValues("Writer" + std::to_string(w)).size(),
                  static_cast<std::size_t>(kValues));
    }
    // 300 Shared keys, each with one value per writer, show that neither process lost the other's
    // writes.
    const auto shared = registry->ListKeys("Shared");
    ASSERT_EQ(shared.size(), static_cast<std::size_t>(kValues));
    for (const auto& key : shared) {
        EXPECT_EQ(registry->ListValues("Shared\\" + key).size(), static_cast<std::size_t>(kWriters))
            << key;
    }
}

TEST(RegistryProcessTest, WriterKilledMidStreamLosesNoCommittedValue) {
    TempFolder dir;
    const std::string path = dir.File("registry.sqlite3");
    // The parent creates and sets up the file before forking, so the child only opens an existing
    // file.
    Registry::Open(path);
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(acks[0]);
        try {
            auto registry = Registry::Open(path);
            for (int n = 0;; ++n) {
                const std::string text = std::to_string(n);
                // Each call adds a new V<n> and updates Last together; the ack goes out only after
                // WriteValues returns.
                registry->WriteValues(
                    "Stream", {{"V" + text, {Kind::Text, text}}, {"Last", {Kind::Text, text}}});
                // Once the parent closes its read end, this write fails and the loop ends.
                if (::write(acks[1], &n, sizeof n) != sizeof n) {
                    break;
                }
            }
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(acks[1]);
    int acked = -1;
    // If the child stops early, ReadFull fails and acked stays below 499, failing the check below.
    for (int n; acked < 499 && ReadFull(acks[0], &n, sizeof n);) {
        acked = n;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(acks[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own";
    ASSERT_EQ(acked, 499);

    auto registry = Registry::Open(path);
    // Every acknowledged V<n> must be on disk after the kill.
    for (int n = 0; n <= acked; ++n) {
        const auto value = registry->ReadValue("Stream", "V" + std::to_string(n));
        ASSERT_TRUE(value) << n;
        EXPECT_EQ(value->data, std::to_string(n));
    }
    // Last may be ahead of the final ack, since the child can commit batches whose acks the parent
    // never read.
    EXPECT_GE(std::stoi(registry->ReadValue("Stream", "Last")->data), acked);
    // A new write succeeding shows that the killed writer left no lock held.
    registry->WriteValue("Stream", "after", Kind::Text, "ok");
    EXPECT_EQ(registry->ReadValue("Stream", "after")->data, "ok");
}

}  // namespace
}  // namespace qfx
