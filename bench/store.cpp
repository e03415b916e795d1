// Settings store throughput: committed writes (and reads) per second on a
// fresh database in a temporary folder, raw and through TRegFileSettings
// with the lock bracket every caller uses. Usage: bench_store [count]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "plugin/RegFileSettings.h"
#include "plugin/SettingsNames.h"
#include "util/Registry.h"

namespace {

using namespace qfx;

// Each step gets its index so written values differ; the rate is count divided by the whole loop's
// wall time.
void Measure(const char* what, int count, const std::function<void(int)>& step) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        step(i);
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("%-52s %8d ops %9.3f s %10.0f ops/s\n", what, count, seconds.count(),
                count / seconds.count());
}

}  // namespace

int main(int argc, char** argv) {
    // Default 5000; atoi gives 0 for text that is not a number, and then no steps run.
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    // mkdtemp replaces the XXXXXX in place, so folder then names the created folder that holds the
    // database.
    std::string folder = (std::filesystem::temp_directory_path() / "qfx-bench-store-XXXXXX");
    if (::mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    try {
        auto registry = Registry::Open(folder + "/registry.sqlite3");
        const std::string account = "alice@example.org/qfx";
        // One session key below the account; every settings-layer step below opens this same key.
        const std::string sessionKey = account + std::string(settings::kSessionsKey) + "\\0000BEEF";

        // Overwrites one value each time, while the next run adds a new value name per step:
        // replacing against inserting.
        Measure("Registry::WriteValue (text, same key)", count, [&](int i) {
            registry->WriteValue("Bench\\Raw", "FilePos", Registry::ValueKind::Text,
                                 std::to_string(i));
        });
        Measure("Registry::WriteValue (text, new value each time)", count, [&](int i) {
            registry->WriteValue("Bench\\Many", "V" + std::to_string(i), Registry::ValueKind::Text,
                                 std::to_string(i));
        });
        Measure("Registry::ReadValue", count,
                [&](int) { registry->ReadValue("Bench\\Raw", "FilePos"); });

        // The steps below run through the settings layer on the same registry as the raw runs
        // above.
        TRegFileSettings store(registry, settings::kRootPath, true);
        Measure("Lock + OpenKey + WriteString + Unlock", count, [&](int i) {
            store.Lock(true);
            store.OpenKey(sessionKey, true);
            store.WriteString("", "FileName", "/home/alice/file" + std::to_string(i));
            store.Unlock();
        });
        Measure("Lock(try) + OpenKey + WriteCardinal + Unlock", count, [&](int i) {
            // A step whose try-lock fails writes nothing but still counts toward ops/s.
            if (store.Lock(false)) {
                store.OpenKey(sessionKey, true);
                store.WriteCardinal("", "SendMask", static_cast<std::uint32_t>(i));
                store.Unlock();
            }
        });
        Measure("Lock + OpenKey + ReadCardinal + Unlock", count, [&](int) {
            store.Lock(true);
            store.OpenKey(sessionKey, false);
            store.ReadCardinal("", "SendMask", 0);
            store.Unlock();
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_store: %s\n", e.what());
        // The folder is removed on the error path as well as on the normal one.
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::filesystem::remove_all(folder);
    return 0;
}
