#include "fuzz/FuzzWorld.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "fuzz/FuzzCheck.h"
#include "plugin/SettingsNames.h"

namespace qfx::fuzz {

namespace {
std::string& Root() {
    static std::string root;
    return root;
}

bool Ours(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    // The side's store (SQLite keeps its journal beside it) and the files a
    // side was given to send ("src*").
    return name.rfind("store.sqlite3", 0) == 0 || name.rfind("src", 0) == 0;
}
}  // namespace

void PrepareProcess() {
    // Memory-backed when there is one: every run creates two stores.
    std::error_code ec;
    const std::filesystem::path base =
        std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", ec)
            ? std::filesystem::path("/dev/shm")
            : std::filesystem::temp_directory_path();
    std::string name = (base / "qfx-fuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(name.data()) != nullptr);
    Root() = name;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(Root(), ignored);
    });
    setenv("TMPDIR", name.c_str(), 1);
    // A folder that cannot be made: the log drops its lines instead of
    // filling the disk over millions of runs.
    setenv("QFX_LOG_DIR", "/proc/qfx-fuzz-no-log", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

std::set<std::string> FilesOutsideDownloads() {
    std::set<std::string> found;
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Root(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        if (it->is_directory() && path.filename() == "downloads") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_directory() && !Ours(path)) {
            found.insert(path.string());
        }
    }
    return found;
}

void CheckSessions(const qfx::testing::Side& side) {
    for (const TIBBSession* session : side.Sessions()) {
        FUZZ_CHECK(session->Status() >= kInitialise);
        FUZZ_CHECK(session->Status() <= kCanceled);
        FUZZ_CHECK(session->Position() >= 0);
        FUZZ_CHECK(session->Position() <= std::max<std::int64_t>(session->FileSize(), 0));
    }
}

void ConfigureSides(qfx::testing::Side& sender, qfx::testing::Side& receiver, bool digest) {
    namespace ft = qfx::settings::file_transfer;
    sender.SetInteger(qfx::settings::kFileTransferKey, ft::kPaketSize, 100);
    sender.SetBool(qfx::settings::kFileTransferKey, ft::kSendFileHash, digest);
    sender.blocksPerRound = 1;
    receiver.blocksPerRound = 1;
}

}  // namespace qfx::fuzz
