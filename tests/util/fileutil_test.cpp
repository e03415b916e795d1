/*
 * Exercises FileSize against files in a fresh mkdtemp folder. An empty file and a file with a
 * non-ASCII name give their byte counts, and a file extended past 4 GiB needs a 64-bit result. A
 * missing path, an empty path, a directory and a FIFO must each give zero.
 */
#include "util/FileUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace qfx {
namespace {

namespace fs = std::filesystem;

class FileSizeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qfx-filesize-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created path; a failed
        // ASSERT here skips the test body.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(FileSizeTest, RegularFiles) {
    const auto empty = dir_ / "empty";
    std::ofstream(empty).close();
    EXPECT_EQ(FileSize(empty.string()), 0);
    const auto named = dir_ / "отчёт 文件.bin";
    std::ofstream(named, std::ios::binary) << std::string(12345, 'x');
    EXPECT_EQ(FileSize(named.string()), 12345);
}

TEST_F(FileSizeTest, BeyondFourGigabytes) {
    const auto sparse = dir_ / "sparse";
    std::ofstream(sparse).close();
    // 5 GiB plus 7 is 5368709127 bytes, beyond any 32-bit count.
    const std::int64_t size = (std::int64_t{5} << 30) + 7;
    fs::resize_file(sparse, static_cast<std::uintmax_t>(size));
    EXPECT_EQ(FileSize(sparse.string()), size);
}

TEST_F(FileSizeTest, WhatIsNotAReadableFileIsZero) {
    EXPECT_EQ(FileSize((dir_ / "missing").string()), 0);
    EXPECT_EQ(FileSize(""), 0);
    EXPECT_EQ(FileSize(dir_.string()), 0);
    // A FIFO without a writer: must answer at once, not wait.
    const auto fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(FileSize(fifo.string()), 0);
}

}  // namespace
}  // namespace qfx
