// Throughput of the codecs: Base64 encode and decode, and MD5 of a 256 MiB
// file next to the system's md5sum on the same file. Prints figures only.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

#include "util/Base64.h"
#include "util/Hash.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// 64 MiB (67,108,864 bytes) of random input for the Base64 runs.
constexpr std::size_t kBase64Bytes = 64u << 20;
constexpr std::size_t kFileBytes = 256u << 20;
constexpr int kRounds = 3;

double BestSeconds(const std::function<void()>& fn) {
    // Starts far above any real time so the first run always replaces it; keeping the minimum of
    // kRounds runs drops runs slowed by other work.
    double best = 1e300;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// Decimal megabytes per second: 67,108,864 bytes in 0.1 s gives about 671 MB/s.
double MBps(std::size_t bytes, double seconds) {
    return static_cast<double>(bytes) / 1e6 / seconds;
}

std::string RandomBytes(std::size_t n) {
    // Fixed seed, so each run gets the same bytes; bytes after the last whole multiple of 8 stay
    // zero, and both sizes used here are multiples of 8.
    std::mt19937_64 rng(42);
    std::string s(n, '\0');
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        const std::uint64_t v = rng();
        std::copy_n(reinterpret_cast<const char*>(&v), 8, s.data() + i);
    }
    return s;
}

// Removes the folder and everything in it when the bench ends, however it ends.
struct TempFolder {
    fs::path path;
    TempFolder() {
        // mkdtemp fills in the trailing XXXXXX in place, so the pattern must be a writable buffer.
        std::string pattern = (fs::temp_directory_path() / "qfx-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        path = pattern;
    }
    ~TempFolder() {
        // The error_code overload keeps the destructor from throwing, also while an exception
        // unwinds.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Runs "md5sum file" without a shell; returns its digest in upper case.
std::string RunMd5sum(const fs::path& file, const fs::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // md5sum's standard output goes to this file, truncated on each run, instead of to this
    // process's output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string name = "md5sum";
    std::string arg = file.string();
    char* argv[] = {name.data(), arg.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH for md5sum; environ passes on this process's environment.
    const int rc = posix_spawnp(&pid, "md5sum", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start md5sum");
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("md5sum failed");
    }
    // md5sum prints the digest and then the file name; reading one token keeps only the digest,
    // which is then upper-cased for the comparison with Md5HexOfFile's result.
    std::ifstream in(output);
    std::string digest;
    in >> digest;
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return digest;
}

void BenchBase64() {
    const std::string bytes = RandomBytes(kBase64Bytes);
    std::string text;
    const double enc = BestSeconds([&] { text = qfx::Base64Encode(bytes); });
    std::string back;
    const double dec = BestSeconds([&] { back = qfx::Base64Decode(text); });
    if (back != bytes) {
        throw std::runtime_error("Base64 round trip differs");
    }
    // Text as it may arrive from a peer: broken into lines of 76 characters.
    std::string lines;
    // Room for two extra bytes per 76 characters (text.size() / 38) plus a final CRLF: 152
    // characters need 152 + 4 + 2.
    lines.reserve(text.size() + text.size() / 38 + 2);
    for (std::size_t i = 0; i < text.size(); i += 76) {
        // append stops at the end of text, so the last line may be shorter; every line, the last
        // included, ends in CRLF.
        lines.append(text, i, 76).append("\r\n");
    }
    const double decLines = BestSeconds([&] { back = qfx::Base64Decode(lines); });
    if (back != bytes) {
        throw std::runtime_error("Base64 round trip with line breaks differs");
    }
    std::printf("Base64 (%zu MiB of data, best of %d)\n", kBase64Bytes >> 20, kRounds);
    std::printf("  encode                 %8.0f MB/s\n", MBps(bytes.size(), enc));
    std::printf("  decode                 %8.0f MB/s\n", MBps(bytes.size(), dec));
    std::printf("  decode, CRLF every 76  %8.0f MB/s\n", MBps(bytes.size(), decLines));
}

void BenchMd5File() {
    TempFolder folder;
    const fs::path file = folder.path / "data.bin";
    {
        // Writing one 16 MiB block 16 times fills the 256 MiB file without holding it all in
        // memory.
        const std::string block = RandomBytes(16u << 20);
        std::ofstream out(file, std::ios::binary);
        for (std::size_t written = 0; written < kFileBytes; written += block.size()) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        // Stream errors stick, so one check after the loop catches a failed write in any round.
        if (!out) {
            throw std::runtime_error("cannot write the test file");
        }
    }
    std::string ours, theirs;
    // Both read the file from the page cache: warm it once first.
    ours = qfx::Md5HexOfFile(file.string());
    const double oursSec = BestSeconds([&] { ours = qfx::Md5HexOfFile(file.string()); });
    // md5sum's time includes starting its process and writing its output file.
    const double theirsSec =
        BestSeconds([&] { theirs = RunMd5sum(file, folder.path / "md5sum.out"); });
    std::printf("MD5 of a %zu MiB file (best of %d)\n", kFileBytes >> 20, kRounds);
    std::printf("  Md5HexOfFile           %8.0f MB/s\n", MBps(kFileBytes, oursSec));
    std::printf("  md5sum                 %8.0f MB/s\n", MBps(kFileBytes, theirsSec));
    // Above 1 means Md5HexOfFile was faster: 0.5 s for md5sum against 0.4 s here gives 1.25.
    std::printf("  ratio ours/md5sum      %8.2f\n", theirsSec / oursSec);
    std::printf("  digests %s\n", ours == theirs ? "agree" : "DIFFER");
    if (ours != theirs) {
        throw std::runtime_error("MD5 differs from md5sum");
    }
}

}  // namespace

int main() {
    // An exception from either bench gives exit status 1; it is caught here, so the temporary
    // folder's destructor still runs.
    try {
        BenchBase64();
        BenchMd5File();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_codec: %s\n", e.what());
        return 1;
    }
}
