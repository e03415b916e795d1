// One QApplication for every widget test in this executable, created before
// the first test (offscreen unless a platform is chosen) and destroyed after
// the last.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace {

class QApplicationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (QCoreApplication::instance() != nullptr) {
            return;
        }
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

  private:
    int argc_ = 1;
    char name_[10] = "ui_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const kQApplication =
    ::testing::AddGlobalTestEnvironment(new QApplicationEnvironment);

}  // namespace
