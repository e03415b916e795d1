/*
 * Tests the message-box front end with and without an IMessageBoxes implementation installed
 * through SetMessageBoxes. When none is installed, or the installed one throws, each message
 * becomes a debug-log line ending in its title and text, and AskMessage answers
 * MessageButton::None. LastLogLine reads that log back. FakeBoxes records every call and returns a
 * preset answer, and the fixture's TearDown removes whatever was installed so the process-wide
 * setting does not leak into later tests.
 */
#include "util/MessageBoxes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/DebugLog.h"

namespace qfx {
namespace {

// Reads the whole log file and keeps its last line; an unreadable or empty log gives an empty
// string.
std::string LastLogLine() {
    std::ifstream in(DebugLog::Instance().Path());
    std::string line, last;
    while (std::getline(in, line)) {
        last = line;
    }
    return last;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct Shown {
    MessageKind kind;
    std::string text;
    MessageButtons buttons;
};

class FakeBoxes : public IMessageBoxes {
  public:
    void Show(MessageKind kind, std::string_view text, MessageButtons buttons) override {
        if (fail) {
            throw std::runtime_error("no display");
        }
        shown.push_back({kind, std::string(text), buttons});
    }
    // Goes through Show, so fail also makes Ask throw, and every question is recorded like a plain
    // message.
    MessageButton Ask(MessageKind kind, std::string_view text, MessageButtons buttons) override {
        Show(kind, text, buttons);
        return answer;
    }
    std::vector<Shown> shown;
    MessageButton answer = MessageButton::No;
    bool fail = false;
};

class MessageBoxesTest : public ::testing::Test {
  protected:
    void TearDown() override { SetMessageBoxes(nullptr); }
};

struct ShortcutCase {
    // Only noexcept functions fit this pointer, so the shortcuts must not let an exception out.
    void (*show)(std::string_view) noexcept;
    MessageKind kind;
    const char* logged;
};

const ShortcutCase kShortcuts[] = {
    {ShowInformation, MessageKind::Information, " Information: текст"},
    {ShowWarning, MessageKind::Warning, " Warning: текст"},
    {ShowError, MessageKind::Error, " Error: текст"},
};

TEST_F(MessageBoxesTest, WithoutImplementationTextGoesToLog) {
    for (const auto& c : kShortcuts) {
        SCOPED_TRACE(c.logged);
        c.show("текст");
        EXPECT_TRUE(EndsWith(LastLogLine(), c.logged)) << LastLogLine();
    }
    EXPECT_EQ(
        AskMessage(MessageKind::Confirmation, "Proceed?", MessageButton::Yes | MessageButton::No),
        MessageButton::None);
    EXPECT_TRUE(EndsWith(LastLogLine(), " Confirm: Proceed?"));
    // Custom has an empty title and 0 offers no buttons. The check below skips the date-time
    // prefix by the width of a formatted time zero, which assumes every formatted time has that
    // width.
    ShowMessage(MessageKind::Custom, "untitled", 0);
    // No title, so nothing between the time and the text.
    EXPECT_EQ(LastLogLine().substr(DebugLog::FormatDateTime(0).size()), " untitled");
}

TEST_F(MessageBoxesTest, ShortcutsReachImplementationWithOkButton) {
    auto boxes = std::make_shared<FakeBoxes>();
    SetMessageBoxes(boxes);
    for (const auto& c : kShortcuts) {
        c.show("текст");
    }
    ASSERT_EQ(boxes->shown.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(boxes->shown[i].kind, kShortcuts[i].kind);
        EXPECT_EQ(boxes->shown[i].text, "текст");
        EXPECT_EQ(boxes->shown[i].buttons, static_cast<MessageButtons>(MessageButton::Ok));
    }
    boxes->answer = MessageButton::YesToAll;
    EXPECT_EQ(
        AskMessage(MessageKind::Confirmation, "q", MessageButton::Yes | MessageButton::YesToAll),
        MessageButton::YesToAll);
    // The buttons passed to AskMessage reach the implementation unchanged.
    EXPECT_EQ(boxes->shown.back().buttons, MessageButton::Yes | MessageButton::YesToAll);
}

TEST_F(MessageBoxesTest, FailingImplementationDoesNotThrowAndLogs) {
    auto boxes = std::make_shared<FakeBoxes>();
    boxes->fail = true;
    SetMessageBoxes(boxes);
    ShowError("disk full");
    EXPECT_TRUE(EndsWith(LastLogLine(), " Error: disk full"));
    // Ask fails too, so the answer falls back to None.
    EXPECT_EQ(AskMessage(MessageKind::Warning, "w", 0), MessageButton::None);
}

TEST_F(MessageBoxesTest, RemovingImplementationGoesBackToLog) {
    auto boxes = std::make_shared<FakeBoxes>();
    SetMessageBoxes(boxes);
    // Clearing removes the installation; boxes itself stays alive through the test's own pointer,
    // so its record can still be read.
    SetMessageBoxes(nullptr);
    ShowWarning("after removal");
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_TRUE(EndsWith(LastLogLine(), " Warning: after removal"));
}

TEST(MessageBoxTexts, TitlesAndCaptions) {
    EXPECT_EQ(MessageTitle(MessageKind::Information), "Information");
    EXPECT_EQ(MessageTitle(MessageKind::Warning), "Warning");
    EXPECT_EQ(MessageTitle(MessageKind::Error), "Error");
    EXPECT_EQ(MessageTitle(MessageKind::Confirmation), "Confirm");
    EXPECT_EQ(MessageTitle(MessageKind::Custom), "");
    const char* const captions[] = {"&Yes",       "&No",         "OK",      "Cancel",
                                    "&Abort",     "&Retry",      "&Ignore", "&All",
                                    "N&o to All", "Yes to &All", "&Help"};
    // Guards the loop below against indexing past captions if the button order grows or shrinks.
    ASSERT_EQ(std::size(captions), kMessageButtonOrder.size());
    for (std::size_t i = 0; i < kMessageButtonOrder.size(); ++i) {
        EXPECT_EQ(ButtonCaption(kMessageButtonOrder[i]), captions[i]);
    }
}

}  // namespace
}  // namespace qfx
