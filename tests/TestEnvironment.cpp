// Every test program runs Qt on the offscreen platform and writes its debug
// log into a folder of its own in the build tree, unless the caller's
// environment says otherwise. Its own folder: ctest runs hundreds of test
// processes a day, and past the log's daily name limit they would share (and
// empty) one file, losing the lines a test reads back.
// (Set here: ctest's per-test environment cannot carry more than one
// variable through test discovery.)
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        const std::string folder = std::string(QFX_TEST_LOG_DIR) + "/" + std::to_string(getpid());
        setenv("QFX_LOG_DIR", folder.c_str(), 0);
    }
};

const TestEnvironment environment;

}  // namespace
