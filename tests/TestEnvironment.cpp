// Every test program runs Qt on the offscreen platform and writes its debug
// log into the build tree, unless the caller's environment says otherwise.
// (Set here: ctest's per-test environment cannot carry more than one
// variable through test discovery.)
#include <cstdlib>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("QFX_LOG_DIR", QFX_TEST_LOG_DIR, 0);
    }
};

const TestEnvironment environment;

}  // namespace
