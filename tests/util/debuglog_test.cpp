#include "util/DebugLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace qfx {
namespace {

namespace fs = std::filesystem;

constexpr DateTime kMay1st2024 = 45413.0;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class DebugLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qfx-debuglog-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    ManualClock clock_{kMay1st2024 + 0.5};
};

struct TimeCase {
    DateTime t;
    const char* text;
};

const TimeCase kTimeCases[] = {
    {kMay1st2024, "2024-05-01 00:00:00.000"},
    {kMay1st2024 + 0.5, "2024-05-01 12:00:00.000"},
    {kMay1st2024 + Seconds(13 * 3600 + 45 * 60 + 7.25), "2024-05-01 13:45:07.250"},
    {kMay1st2024 + Seconds(86399.9996), "2024-05-02 00:00:00.000"},  // rounding carries the day
    {0.0, "1899-12-30 00:00:00.000"},
    {25569.0, "1970-01-01 00:00:00.000"},
    {-1.0, "1899-12-29 00:00:00.000"},
    {60.0 + Seconds(59), "1900-02-28 00:00:59.000"},
    {61.0, "1900-03-01 00:00:00.000"},  // 1900 has no 29 February
};

TEST(DebugLogFormat, DateTime) {
    for (const auto& c : kTimeCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DebugLog::FormatDateTime(c.t), c.text);
    }
}

TEST(DebugLogFormat, FileName) {
    EXPECT_EQ(DebugLog::FileName(kMay1st2024 + 0.99, 1), "QFX_2024-05-01_1.log");
    EXPECT_EQ(DebugLog::FileName(kMay1st2024, 20), "QFX_2024-05-01_20.log");
}

struct CounterCase {
    int existing;  // names 1..existing already taken
    int expected;
};

const CounterCase kCounterCases[] = {{0, 1}, {1, 2}, {2, 3}, {19, 20}, {20, 20}, {25, 20}};

TEST_F(DebugLogTest, TakesFirstFreeCounterAndOpensEmpty) {
    for (const auto& c : kCounterCases) {
        SCOPED_TRACE(c.existing);
        const fs::path folder = dir_ / std::to_string(c.existing);
        fs::create_directories(folder);
        for (int i = 1; i <= c.existing; ++i) {
            std::ofstream(folder / DebugLog::FileName(clock_.Now(), i)) << "old " << i << "\n";
        }
        {
            DebugLog log(folder.string(), clock_);
            ASSERT_TRUE(log.IsOpen());
            EXPECT_EQ(fs::path(log.Path()), folder / DebugLog::FileName(clock_.Now(), c.expected));
            EXPECT_EQ(ReadFile(log.Path()), "");
        }
        // Files taken before are left alone, except the reused last one.
        for (int i = 1; i <= std::min(c.existing, DebugLog::kMaxCounter - 1); ++i) {
            EXPECT_EQ(ReadFile(folder / DebugLog::FileName(clock_.Now(), i)),
                      "old " + std::to_string(i) + "\n");
        }
    }
}

TEST_F(DebugLogTest, SecondLogInSameFolderGetsNextName) {
    DebugLog first(dir_.string(), clock_);
    DebugLog second(dir_.string(), clock_);
    EXPECT_EQ(fs::path(first.Path()).filename(), "QFX_2024-05-01_1.log");
    EXPECT_EQ(fs::path(second.Path()).filename(), "QFX_2024-05-01_2.log");
}

TEST_F(DebugLogTest, LinesAreFlushedAtOnceAndFileIsKept) {
    const fs::path folder = dir_ / "nested" / "deeper";  // created when missing
    std::string path;
    {
        DebugLog log(folder.string(), clock_);
        ASSERT_TRUE(log.IsOpen());
        path = log.Path();
        log.Write("TJ96Manager", "Сессия создана");
        EXPECT_EQ(ReadFile(path), "2024-05-01 12:00:00.000 TJ96Manager: Сессия создана\n");
        clock_.AdvanceSeconds(1.5);
        log.Write("", "no class");
        EXPECT_EQ(Lines(ReadFile(path)).back(), "2024-05-01 12:00:01.500 no class");
    }
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(Lines(ReadFile(path)).size(), 2u);
}

// Sets the process's umask for one test: with 0 the modes asked for are the
// modes given, so a too-wide request shows.
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t old_;
};

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Regression: the log was created 0644 in a 0755 folder, readable by every
// local user although it names contacts, files and stanzas.
TEST_F(DebugLogTest, LogIsReadableByItsUserOnly) {
    ScopedUmask noMask(0);
    const fs::path parent = dir_ / "made";
    const fs::path folder = parent / "here";
    DebugLog log(folder.string(), clock_);
    ASSERT_TRUE(log.IsOpen());
    EXPECT_EQ(ModeOf(parent), 0700u);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(log.Path()), 0600u);
}

TEST_F(DebugLogTest, WiderModesFoundAreNarrowed) {
    ScopedUmask noMask(0);
    ::chmod(dir_.c_str(), 0755);
    // All names taken: the last one is reused, with the mode it had.
    for (int i = 1; i <= DebugLog::kMaxCounter; ++i) {
        const fs::path old = dir_ / DebugLog::FileName(clock_.Now(), i);
        std::ofstream(old) << "old";
        ::chmod(old.c_str(), 0644);
    }
    DebugLog log(dir_.string(), clock_);
    ASSERT_TRUE(log.IsOpen());
    EXPECT_EQ(ModeOf(dir_), 0700u);
    EXPECT_EQ(ModeOf(log.Path()), 0600u);
}

TEST_F(DebugLogTest, SharedStickyFolderKeepsItsMode) {
    ScopedUmask noMask(0);
    const fs::path shared = dir_ / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    DebugLog log(shared.string(), clock_);
    ASSERT_TRUE(log.IsOpen());
    EXPECT_EQ(ModeOf(shared), 01777u);
    EXPECT_EQ(ModeOf(log.Path()), 0600u);
}

TEST_F(DebugLogTest, UnopenableFolderDropsLinesQuietly) {
    const fs::path blocker = dir_ / "file";
    std::ofstream(blocker) << "x";
    DebugLog log((blocker / "sub").string(), clock_);
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.Path(), "");
    log.Write("T", "goes nowhere");
}

TEST_F(DebugLogTest, ConcurrentWritersKeepEveryLineWhole) {
    DebugLog log(dir_.string(), clock_);
    ASSERT_TRUE(log.IsOpen());
    constexpr int kThreads = 8;
    constexpr int kLinesPerThread = 500;
    // Long lines: a torn write would show as a mixed or broken line.
    const std::string padding(3000, '.');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLinesPerThread; ++i) {
                log.Write("TWriter" + std::to_string(t), std::to_string(i) + padding);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    const auto lines = Lines(ReadFile(log.Path()));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
    std::set<std::pair<int, int>> seen;
    const std::string prefix = "2024-05-01 12:00:00.000 TWriter";
    for (const auto& line : lines) {
        ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line.substr(0, 80);
        const std::size_t colon = line.find(": ", prefix.size());
        ASSERT_NE(colon, std::string::npos);
        const int t = std::stoi(line.substr(prefix.size(), colon - prefix.size()));
        std::size_t digits = 0;
        const int i = std::stoi(line.substr(colon + 2), &digits);
        ASSERT_EQ(line.substr(colon + 2 + digits), padding);
        EXPECT_TRUE(seen.emplace(t, i).second);
    }
    EXPECT_EQ(seen.size(), lines.size());
}

// Sets or clears environment variables for one test and restores them after.
class ScopedEnv {
  public:
    void Set(const char* name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

struct FolderCase {
    const char* override;
    const char* stateHome;
    const char* expected;
};

const FolderCase kFolderCases[] = {
    {"/tmp/qfx-override", "/state", "/tmp/qfx-override"},
    {nullptr, "/state", "/state/qfx-filetransfer"},
    {nullptr, "relative/state", "/home/tester/.local/state/qfx-filetransfer"},
    {nullptr, nullptr, "/home/tester/.local/state/qfx-filetransfer"},
    {"", "", "/home/tester/.local/state/qfx-filetransfer"},
};

TEST(DebugLogFolder, Default) {
    for (const auto& c : kFolderCases) {
        SCOPED_TRACE(c.expected);
        ScopedEnv env;
        env.Set("HOME", "/home/tester");
        env.Set("QFX_LOG_DIR", c.override);
        env.Set("XDG_STATE_HOME", c.stateHome);
        EXPECT_EQ(DebugLog::DefaultFolder(), c.expected);
    }
}

TEST(DebugLogProcess, LogWritesToTheProcessLog) {
    Log("TSomeClass", "process-wide line");
    const std::string path = DebugLog::Instance().Path();
    ASSERT_FALSE(path.empty());
    const auto lines = Lines(ReadFile(path));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(" TSomeClass: process-wide line"), std::string::npos);
    EXPECT_EQ(lines.back().size(), std::string("2024-05-01 12:00:00.000").size() +
                                       std::string(" TSomeClass: process-wide line").size());
}

}  // namespace
}  // namespace qfx
