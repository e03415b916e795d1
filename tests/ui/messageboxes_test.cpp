/*
 * Tests the Qt message boxes against real widgets. Tests find open boxes by scanning top-level
 * widgets for visible QtMessageBox instances, then read their titles, texts, sorted button
 * captions and modality. A modal Ask is answered by a zero-interval timer that fires inside the
 * box's own event loop and clicks or closes it. Closed boxes are freed by posted DeferredDelete
 * events, so tests flush those before checking that a QPointer has gone null. TearDown removes any
 * installed provider, closes leftover boxes and flushes deletes, so one test's boxes are not
 * counted in the next.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <ostream>
#include <thread>
#include <vector>

#include "FakeTransferSession.h"
#include "ui/QtMessageBox.h"
#include "ui/QtMessageBoxes.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace qfx {
namespace {

// Collects each top-level QtMessageBox that is currently shown. A closed box still waiting for
// deletion is hidden and is skipped, so an empty result means nothing is on screen.
std::vector<QtMessageBox*> VisibleBoxes() {
    std::vector<QtMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QtMessageBox*>(w); box && box->isVisible()) {
            boxes.push_back(box);
        }
    }
    return boxes;
}

// Sorted: the platform's button layout decides the order on screen.
QStringList Captions(const QMessageBox* box) {
    QStringList captions;
    for (const QAbstractButton* b : box->buttons()) {
        captions << b->text();
    }
    // Expected lists must be sorted the same way before they are compared with this one.
    captions.sort();
    return captions;
}

// Compares the full caption, including the & mnemonic marker, so callers pass "&No" rather than
// "No". Returns nullptr when no button matches.
QAbstractButton* ButtonWithCaption(const QMessageBox* box, const QString& caption) {
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == caption) {
            return b;
        }
    }
    return nullptr;
}

// close() on a delete-on-close box only queues its deletion. This flush is what frees it, and the
// QPointer checks depend on it having run.
void RunDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class QtMessageBoxesTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // Removes any provider a test installed for the free functions, so later tests start
        // without one.
        SetMessageBoxes(nullptr);
        for (QtMessageBox* box : VisibleBoxes()) {
            box->close();
        }
        RunDeferredDeletes();
    }

    // Clicks `caption` in the first modal box that opens, from inside its
    // event loop, or closes the box when `caption` is empty; stops after that.
    void ClickWhenModalBoxOpens(const QString& caption) {
        // Parented to qApp so the timer outlives this call while it waits for a box; it frees
        // itself only after it has acted.
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, caption] {
            if (auto* box = qobject_cast<QtMessageBox*>(QApplication::activeModalWidget())) {
                // Stopped before the click, because the click can spin more events and the timer
                // would otherwise act on a second box.
                timer->stop();
                timer->deleteLater();
                if (caption.isEmpty()) {
                    box->close();
                } else if (QAbstractButton* b = ButtonWithCaption(box, caption)) {
                    b->click();
                } else {
                    ADD_FAILURE() << "no button " << caption.toStdString();
                    box->close();
                }
            }
        });
        // An interval of 0 fires on every pass of whichever event loop is running, including the
        // nested loop that the modal box starts.
        timer->start(0);
    }

    // A provider owned by the fixture and used through Show and Ask directly, not through the free
    // functions.
    QtMessageBoxes boxes_;
};

// Pairs a free shortcut function with the window title its box must carry.
struct KindCase {
    void (*show)(std::string_view) noexcept;
    const char* title;
};

const KindCase kShortcuts[] = {
    {ShowInformation, "Information"},
    {ShowWarning, "Warning"},
    {ShowError, "Error"},
};

TEST_F(QtMessageBoxesTest, ShortcutsOpenNonModalCentredBoxAndReturn) {
    // The shortcuts reach boxes only through an installed provider; TearDown removes it again.
    SetMessageBoxes(std::make_shared<QtMessageBoxes>());
    // Mixed scripts and markup-like text check that the message is passed through unchanged and
    // shown as plain text.
    const QString text = QStringLiteral("Файл не найден: 文件.txt <b>");
    for (const auto& c : kShortcuts) {
        SCOPED_TRACE(c.title);
        c.show(text.toStdString());
        const auto open = VisibleBoxes();
        ASSERT_EQ(open.size(), 1u);
        QtMessageBox* box = open.front();
        EXPECT_EQ(box->windowTitle(), c.title);
        EXPECT_EQ(box->text(), text);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(Captions(box), QStringList{"OK"});
        EXPECT_FALSE(box->isModal());
        EXPECT_EQ(box->windowModality(), Qt::NonModal);
        EXPECT_TRUE(box->testAttribute(Qt::WA_DeleteOnClose));
        const QPoint centre = box->screen()->availableGeometry().center();
        // Allows 2 pixels (Manhattan distance) between the frame centre and the available-area
        // centre, to absorb rounding for odd sizes.
        EXPECT_LE((box->frameGeometry().center() - centre).manhattanLength(), 2);
        box->close();
        // Freed before the next kind, so the single-box assertion holds in each pass.
        RunDeferredDeletes();
    }
}

TEST_F(QtMessageBoxesTest, GeneralFormTitlesAndButtons) {
    // Starts from the empty set 0 and ORs in each entry of kMessageButtonOrder, giving a box with
    // every button.
    const MessageButtons all = [] {
        MessageButtons set = 0;
        for (const MessageButton b : kMessageButtonOrder) {
            set = set | b;
        }
        return set;
    }();
    boxes_.Show(MessageKind::Custom, "custom", all);
    ASSERT_EQ(VisibleBoxes().size(), 1u);
    // A Custom box gets an empty title.
    EXPECT_EQ(VisibleBoxes().front()->windowTitle(), "");
    QStringList expected{"&Yes",    "&No",  "OK",         "Cancel",      "&Abort", "&Retry",
                         "&Ignore", "&All", "N&o to All", "Yes to &All", "&Help"};
    expected.sort();
    EXPECT_EQ(Captions(VisibleBoxes().front()), expected);
    // Two buttons of one role each (Cancel/Abort, No/"No to All") must not
    // leave the box unclosable.
    QPointer<QtMessageBox> box = VisibleBoxes().front();
    box->close();
    RunDeferredDeletes();
    // The QPointer going null shows that close() was accepted and the box deleted itself.
    EXPECT_TRUE(box.isNull());

    boxes_.Show(MessageKind::Confirmation, "confirm", 0);  // no buttons asked: OK
    ASSERT_EQ(VisibleBoxes().size(), 1u);
    EXPECT_EQ(VisibleBoxes().front()->windowTitle(), "Confirm");
    EXPECT_EQ(Captions(VisibleBoxes().front()), QStringList{"OK"});
}

TEST_F(QtMessageBoxesTest, CtrlCCopiesTitleTextAndCaptions) {
    boxes_.Show(MessageKind::Confirmation, "Удалить файл?",
                MessageButton::Yes | MessageButton::No | MessageButton::NoToAll);
    ASSERT_EQ(VisibleBoxes().size(), 1u);
    QtMessageBox* box = VisibleBoxes().front();
    QApplication::clipboard()->clear();
    // Sent to the focused button, as a user's key press would be.
    QTest::keyClick(box->buttons().front(), Qt::Key_C, Qt::ControlModifier);
    // The clipboard gets the title, the text and the captions without their & markers, separated
    // by dashed lines. Each caption is followed by three spaces.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("---------------------------\n"
                                                                "Confirm\n"
                                                                "---------------------------\n"
                                                                "Удалить файл?\n"
                                                                "---------------------------\n"
                                                                "Yes   No   No to All   \n"
                                                                "---------------------------\n"));
    // Copying leaves the box open.
    EXPECT_TRUE(box->isVisible());
}

TEST_F(QtMessageBoxesTest, BoxDeletesItselfWhenClosed) {
    boxes_.Show(MessageKind::Information, "by button", 0);
    QPointer<QtMessageBox> byButton = VisibleBoxes().front();
    // Clicking OK closes the box, but its deletion is only queued. The single flush below frees
    // both boxes.
    ButtonWithCaption(byButton, "OK")->click();
    boxes_.Show(MessageKind::Information, "by close", 0);
    QPointer<QtMessageBox> byClose = VisibleBoxes().front();
    byClose->close();
    RunDeferredDeletes();
    EXPECT_TRUE(byButton.isNull());
    EXPECT_TRUE(byClose.isNull());
}

TEST_F(QtMessageBoxesTest, ShowFromWorkerThreadIsQueuedToMainThread) {
    // Show called on another thread must not build widgets there; it posts the work and returns at
    // once.
    std::thread worker([this] { boxes_.Show(MessageKind::Error, "from worker", 0); });
    worker.join();  // returned without the main thread doing anything
    // Nothing appears until the main thread delivers its posted events.
    EXPECT_TRUE(VisibleBoxes().empty());
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(VisibleBoxes().size(), 1u);
    EXPECT_EQ(VisibleBoxes().front()->text(), "from worker");
    // The box belongs to the GUI thread, not to the worker thread.
    EXPECT_EQ(VisibleBoxes().front()->thread(), qApp->thread());
}

// One Ask case: the buttons offered, the caption to click (an empty caption closes the box without
// a button) and the answer Ask must return.
struct AskCase {
    MessageButtons buttons;
    const char* press;
    MessageButton expected;
};

// An empty set shows only OK. For the three close-only rows, closing answers Cancel, No and Ignore
// respectively.
const AskCase kAskCases[] = {
    {MessageButton::Yes | MessageButton::No, "&No", MessageButton::No},
    {MessageButton::Yes | MessageButton::YesToAll, "Yes to &All", MessageButton::YesToAll},
    {MessageButton::Abort | MessageButton::Retry | MessageButton::Ignore, "&Retry",
     MessageButton::Retry},
    {0, "OK", MessageButton::Ok},
    // Closed without a button.
    {MessageButton::Yes | MessageButton::No | MessageButton::Cancel, "", MessageButton::Cancel},
    {MessageButton::Yes | MessageButton::No | MessageButton::NoToAll, "", MessageButton::No},
    {MessageButton::Retry | MessageButton::Ignore, "", MessageButton::Ignore},
};

TEST_F(QtMessageBoxesTest, AskOnMainThreadReturnsButtonPressed) {
    for (const auto& c : kAskCases) {
        SCOPED_TRACE(c.press);
        // Armed before Ask, because Ask blocks in its modal loop until the timer's click ends it.
        ClickWhenModalBoxOpens(c.press);
        EXPECT_EQ(boxes_.Ask(MessageKind::Confirmation, "question", c.buttons), c.expected);
    }
    // Every answered box has closed.
    EXPECT_TRUE(VisibleBoxes().empty());
}

TEST_F(QtMessageBoxesTest, AskFromWorkerWaitsForAnswer) {
    // AskMessage is a free function, so it needs an installed provider.
    SetMessageBoxes(std::make_shared<QtMessageBoxes>());
    ClickWhenModalBoxOpens("&No");
    std::atomic<bool> done{false};
    MessageButton answer = MessageButton::None;
    // Only the worker writes answer, and it is read after join. done is polled by the main thread
    // while the worker runs, so it is atomic.
    std::thread worker([&] {
        answer =
            AskMessage(MessageKind::Warning, "from worker", MessageButton::Yes | MessageButton::No);
        done = true;
    });
    // The worker blocks until the main thread runs the box and the click.
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 10000);
    // Joined before the assertion, so an early return from ASSERT_TRUE never destroys a joinable
    // std::thread.
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(answer, MessageButton::No);
}

// The "… is stoped" warning of a transfer stayed open after the transfer
// had resumed and even finished.
TEST_F(QtMessageBoxesTest, StoppedWarningClosesWhenTheTransferLeavesWait) {
    SetMessageBoxes(std::make_shared<QtMessageBoxes>());
    testing::FakeTransferSession session(Direction::Receive, SessionEnvironment{});
    const int next[] = {kProgress, kFinished, kCanceling};
    for (const int status : next) {
        SCOPED_TRACE(status);
        session.SetStatus(kWait);
        // Each pass opens one warning tied to the session's id and one tied to no session.
        ShowOwnedWarning(session.Id(), "Transfering of a file \"a.bin\" is stoped");
        ShowWarning("someone else's");
        // Lets any queued showing run before the boxes are counted.
        QCoreApplication::processEvents();
        ASSERT_EQ(VisibleBoxes().size(), 2u);

        session.SetStatus(kWait);  // no change: stays
        QCoreApplication::processEvents();
        EXPECT_EQ(VisibleBoxes().size(), 2u);

        // Any move out of Wait, here to Progress, Finished or Canceling, must close only the owned
        // warning.
        session.SetStatus(status);
        QCoreApplication::processEvents();
        RunDeferredDeletes();
        const std::vector<QtMessageBox*> left = VisibleBoxes();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left.front()->text(), "someone else's");
        // Closed so the next pass starts with no boxes.
        left.front()->close();
        RunDeferredDeletes();
    }
}

// A box asked to default to its safe answer: Enter presses that one.
TEST_F(QtMessageBoxesTest, DefaultButtonCanBeTheSafeAnswer) {
    QtMessageBox box(MessageKind::Confirmation, QStringLiteral("Are you sure?"),
                     MessageButton::Yes | MessageButton::No);
    // With Yes and No offered, the default starts on Yes.
    EXPECT_EQ(box.DefaultButton(), MessageButton::Yes);
    box.SetDefault(MessageButton::No);
    EXPECT_EQ(box.DefaultButton(), MessageButton::No);
    box.show();
    // Return pressed on the box activates the default button, which PressedButton then reports.
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(box.PressedButton(), MessageButton::No);
}

}  // namespace
}  // namespace qfx
