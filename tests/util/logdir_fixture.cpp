// Sends the process-wide debug log of the unit tests to a fresh temporary
// folder instead of the user's state folder (unless QFX_LOG_DIR is set).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class LogDirEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (std::getenv("QFX_LOG_DIR") != nullptr) {
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "qfx-log-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ::setenv("QFX_LOG_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

  private:
    std::string dir_;
};

[[maybe_unused]] ::testing::Environment* const kLogDir =
    ::testing::AddGlobalTestEnvironment(new LogDirEnvironment);

}  // namespace
