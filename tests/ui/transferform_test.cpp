// The transfer window on the offscreen platform against a recording fake
// session and a real settings store: what opening shows, the order of the
// operations OK, Apply, Cancel and Suspend/Resume call, the questions it
// asks, its position, and that neither side outliving the other crashes.
// Modal boxes are answered from a zero-time timer inside their own loop;
// the 200 ms refresh is driven by calling RefreshForm.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeTransferSession.h"
#include "TempFolder.h"
#include "plugin/RegFileSettings.h"
#include "plugin/SettingsNames.h"
#include "plugin/StoreLock.h"
#include "ui/TransferForm.h"
#include "ui/TransferWindow.h"
#include "util/Registry.h"

namespace qfx {
namespace {

using testing::FakeTransferSession;
using testing::TempFolder;
using Calls = std::vector<std::string>;

// Account key placed in the environment that every session in this file is built from; SetUp
// copies it into env_ before any session exists.
constexpr char kAccount[] = "alice@localhost/home";
// Exact text the fake records for a cancel made by the user. Expected call lists compare strings,
// so this must match the fake's recording format character for character.
constexpr char kCancelCall[] = "Cancel(Session cancelled by user,false)";

// Widget text is QString while paths are built as std::string; this converts them for comparisons.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Delivers every pending deleteLater event, so a window scheduled for deletion is actually
// destroyed and any QPointer to it turns null. Tests call it between hiding a window and checking
// that it is gone.
void FlushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Answers the next modal box from inside its own event loop: records it,
// runs `before` (which may tear things down) and clicks the button with the
// given caption. Pending answers die with the object.
class ModalAnswer {
  public:
    // Must be called before the action that opens the box, because exec blocks the test until the
    // box is answered. The answer then runs from the timer inside the modal's loop, retrying up to
    // kRounds times.
    void Click(QString button, std::function<void()> before = {}) {
        button_ = std::move(button);
        before_ = std::move(before);
        Arm(kRounds);
    }
    // Chooses a file in the next file dialog.
    void ChooseFile(QString path) {
        // Same retry budget as Click; the path is selected in whatever file dialog is modal when
        // the timer fires.
        file_ = std::move(path);
        Arm(kRounds);
    }

    // Number of modal windows this object handled; the fields after it describe the last one, read
    // by the test once the blocking call returns.
    int seen = 0;
    QString name;
    QString text;
    QString defaultCaption;
    QString directory;  // of a file dialog, when it opened
    // As the caption to Click: press Enter instead.
    static inline const QString kEnter = QStringLiteral("\n");
    // Selection the file dialog had on opening, read before file_ replaces it, so a test can check
    // the offered name.
    QStringList preselected;

  private:
    // Each retry is one pass of the event loop at zero delay, so the modal gets 50 extra passes to
    // appear before the answer gives up.
    static constexpr int kRounds = 50;

    // A zero-time single shot runs on the next event-loop pass; once exec has started, that pass
    // belongs to the modal's nested loop, which is how the answer reaches it.
    void Arm(int rounds) {
        QTimer::singleShot(0, &context_, [this, rounds] { Answer(rounds); });
    }

    // If no modal is up yet, it re-arms with one round fewer; starting from kRounds that allows 51
    // attempts in all before the failure is reported.
    void Answer(int rounds) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            if (rounds > 0) {
                Arm(rounds - 1);
            } else {
                ADD_FAILURE() << "no modal window appeared";
            }
            return;
        }
        // Counted before anything is done to the box, so a box that before_ tears down still
        // counts as seen.
        ++seen;
        name = modal->objectName();
        // File dialogs are handled first and take no callback or caption: read where they opened,
        // select the path, accept.
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            directory = dialog->directory().canonicalPath();
            preselected = dialog->selectedFiles();
            dialog->selectFile(file_);
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept checks the name
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        // Anything other than a file dialog or a message box is a failure; ASSERT here returns
        // from Answer only.
        ASSERT_NE(box, nullptr);
        text = box->text();
        // Read before any click or keypress, while the box still exists, for the test of what
        // Enter selects.
        defaultCaption = box->defaultButton() != nullptr ? box->defaultButton()->text() : QString();
        // before_ may destroy the session, and with it the form and this box; the guard turns null
        // then, and nothing more is done to the box.
        QPointer<QMessageBox> guard(box);
        if (before_) {
            before_();
        }
        if (!guard) {
            return;
        }
        // Return goes to the box's default button, so the outcome is whatever that default is.
        if (button_ == kEnter) {
            QTest::keyClick(guard, Qt::Key_Return);
            return;
        }
        // Captions are compared with their mnemonic ampersand, as in "&Yes", because text() keeps
        // it.
        for (QAbstractButton* b : guard->buttons()) {
            if (b->text() == button_) {
                b->click();
                return;
            }
        }
        // Rejecting still ends the modal loop, so a wrong caption fails the test instead of
        // hanging it.
        ADD_FAILURE() << "no button " << button_.toStdString();
        guard->reject();
    }

    // Receiver of the armed timers; they are bound to its lifetime rather than to any widget.
    QObject context_;
    QString button_;
    QString file_;
    std::function<void()> before_;
};

class TransferFormTest : public ::testing::Test {
  protected:
    // Each test gets a fresh registry file in its own temporary folder, a settings store over it,
    // and an environment pointing at that store and the real window factory.
    void SetUp() override {
        registry_ = Registry::Open(dir_ + "/registry.sqlite3");
        store_ = std::make_unique<TRegFileSettings>(registry_, settings::kRootPath, true);
        env_.store = store_.get();
        env_.accountKey = kAccount;
        env_.windowFactory = MakeTransferWindowFactory();
    }

    // The session, and through it the window, goes first; flushing deletes destroys that window
    // while the store and registry it was given still exist. Store and registry follow, in reverse
    // order of creation.
    void TearDown() override {
        session_.reset();
        FlushDeletes();
        store_.reset();
        registry_.reset();
    }

    // A session of the direction in `status`, sized 2000 bytes, flags clear.
    FakeTransferSession& MakeSession(Direction direction, int status = kInitialise,
                                     SessionKind kind = SessionKind::InBand) {
        // Assigning a new session destroys the previous one, so each loop iteration in the tests
        // starts from a fresh session and window.
        session_ = std::make_unique<FakeTransferSession>(direction, env_, kind);
        session_->SetFile(dir_ + "/a.txt", 2000);
        session_->SetStatus(status);
        // Discards the changes recorded by the setup calls above, so a test sees only what the
        // form itself changes.
        session_->TakeChanges();
        return *session_;
    }

    // Opens the session's window as its show-window action does.
    TransferForm* Open() {
        // Calling ToggleWindow again closes the window, as the Toggle case of the closing test
        // shows. Returns nullptr when no window is open.
        session_->ToggleWindow();
        auto* window = static_cast<TransferWindow*>(session_->Window());
        return window != nullptr ? window->Form() : nullptr;
    }

    std::string WriteFile(const std::string& name) {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the file
        // exists with its four bytes before the path is returned.
        std::ofstream(path) << "data";
        return path;
    }

    template <class T>
    static T* Child(QWidget* form, const char* name) {
        T* child = form->findChild<T*>(QString::fromLatin1(name));
        // EXPECT rather than ASSERT: a missing control is reported by its name, and the null
        // pointer is still returned to the caller.
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    // Tries a label, then a line edit, then a button, returning the first match by object name.
    static QString Text(QWidget* form, const char* name) {
        if (auto* label = form->findChild<QLabel*>(QString::fromLatin1(name))) {
            return label->text();
        }
        if (auto* edit = form->findChild<QLineEdit*>(QString::fromLatin1(name))) {
            return edit->text();
        }
        if (auto* button = form->findChild<QAbstractButton*>(QString::fromLatin1(name))) {
            // Mnemonic markers are removed, so "&Suspend" reads as "Suspend", the way the user
            // sees it.
            return QString(button->text()).remove(QLatin1Char('&'));  // as shown
        }
        ADD_FAILURE() << "no text control " << name;
        return {};
    }
    static void Click(QWidget* form, const char* name) {
        Child<QAbstractButton>(form, name)->click();
    }

    // Creates the session's key, as a stored session has one.
    void CreateSessionKey() {
        // The key is opened with creation allowed while the store lock is held; the position tests
        // need it to exist before the window closes.
        StoreLock lock(*store_);
        ASSERT_TRUE(store_->OpenKey(session_->SettingsKey(), true));
    }

    // Declared before dir_ because members initialise in declaration order and dir_ reads the
    // folder's path.
    TempFolder folder_;
    const std::string dir_ = folder_.Path();
    // Shared with the settings store built from it in SetUp.
    std::shared_ptr<Registry> registry_;
    std::unique_ptr<TRegFileSettings> store_;
    SessionEnvironment env_;
    // Declared last; TearDown still resets it explicitly so it goes before the store.
    std::unique_ptr<FakeTransferSession> session_;
};

// An offer from a JID outside the contacts looked like any other; and with
// no global limit the limit controls offered only 0..0.
TEST_F(TransferFormTest, StrangerAndUnlimitedGlobalLimitShowForWhatTheyAre) {
    FakeTransferSession& s = MakeSession(Direction::Receive, kProgress);
    // A peer outside the contacts, a global limit of 0 (none) and no limit of the session's own.
    s.SetPeerUnlisted(true);
    s.globalLimit = 0;
    s.limits[2] = 0;
    TransferForm* form = Open();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Text(form, "sttDestJid"),
              QString::fromLatin1(FakeTransferSession::kPeer) + " (not in your contacts)");
    auto* spin = Child<QSpinBox>(form, "speMaxSpeed");
    // With no global limit, the spin edit and the slider both offer this full range instead of
    // collapsing to 0..0.
    EXPECT_EQ(spin->maximum(), 1048576);
    EXPECT_EQ(spin->minimum(), 0);
    EXPECT_EQ(spin->value(), 0) << "no limit of its own, shown as such";
    EXPECT_EQ(Child<QSlider>(form, "trbMaxSpeed")->maximum(), 1048576);
    EXPECT_TRUE(Child<QGroupBox>(form, "gbxTransferParams")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(form, "bbnOK")->isEnabled())
        << "the shown limit is the session's: nothing to apply";
}

TEST_F(TransferFormTest, OpenedInProgressShowsEveryFieldAtOnce) {
    FakeTransferSession& s = MakeSession(Direction::Send, kProgress);
    // Progress of 900 out of 2000 bytes, which the title shows as 45%.
    s.SetProgress(900);
    s.SetPriority(kPriorityHigh);
    s.SetFileDescription("notes");
    s.limits[4] = 2048;
    s.fileSpeed = 1536;
    s.totalSpeed = 2048;
    s.elapsed = 65;
    s.remaining = 3661;
    // Clears the setup's changes and calls, so the test can check that opening the window reads
    // everything and writes nothing back.
    s.TakeChanges();
    s.calls.clear();

    TransferForm* form = Open();
    ASSERT_NE(form, nullptr);
    // The window's name carries the fake session's identifier after the "frmTransfer" prefix.
    EXPECT_EQ(form->objectName(), "frmTransfer0000ABCD");
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isWindow());
    EXPECT_EQ(form->parentWidget(), nullptr);
    EXPECT_EQ(form->windowTitle(), "45% - a.txt");
    EXPECT_EQ(Text(form, "lblDestJid"), "Sending file over single in-band stream to:");
    EXPECT_EQ(Text(form, "sttDestJid"), FakeTransferSession::kPeer);
    EXPECT_EQ(Text(form, "edtFileName"), Q(dir_ + "/a.txt"));
    EXPECT_EQ(Text(form, "edtFileDescription"), "notes");
    EXPECT_TRUE(Child<QLineEdit>(form, "edtFileDescription")->isReadOnly());
    EXPECT_FALSE(Child<QToolButton>(form, "spbFileName")->isEnabled());
    EXPECT_EQ(Text(form, "sttFileName"), "a.txt");
    EXPECT_EQ(Text(form, "sttFileSize"), "2.0 KB");
    EXPECT_EQ(Child<QComboBox>(form, "cmbPriority")->currentText(), "High");
    // The session's own limit of 2048 is shown by both the spin edit and the slider.
    EXPECT_EQ(Child<QSpinBox>(form, "speMaxSpeed")->maximum(), 4096);
    EXPECT_EQ(Child<QSpinBox>(form, "speMaxSpeed")->value(), 2048);
    EXPECT_EQ(Child<QSlider>(form, "trbMaxSpeed")->value(), 2048);
    EXPECT_EQ(Child<QProgressBar>(form, "gugProgressBar")->value(), 900);
    EXPECT_EQ(Child<QProgressBar>(form, "gugProgressBar")->maximum(), 2000);
    EXPECT_EQ(Text(form, "sttBytesPassed"), "900 B of 2.0 KB");
    EXPECT_EQ(Text(form, "sttSpeed"), "1.5 KB/s | 2.0 KB/s");
    // 3661 seconds is 1 hour, 1 minute and 1 second; the remaining time is shown without seconds,
    // minutes padded to two digits.
    EXPECT_EQ(Text(form, "sttTimeRemained"), "1 h 01 min");
    // Elapsed time is shown with three-digit hours: 65 seconds is 000:01:05.
    EXPECT_EQ(Text(form, "sttTimePassed"), "000:01:05");
    EXPECT_EQ(Text(form, "sttStatus"), "Progress");
    EXPECT_EQ(Text(form, "spbSuspendResume"), "Suspend");
    EXPECT_TRUE(Child<QPushButton>(form, "spbSuspendResume")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(form, "spbHide")->isEnabled());
    EXPECT_EQ(Text(form, "bbnOK"), "Apply");
    EXPECT_FALSE(Child<QPushButton>(form, "bbnOK")->isEnabled());
    auto* timer = form->findChild<QTimer*>(QStringLiteral("tmrUpdateForm"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 200);
    // Opening neither changed nor called anything on the session.
    EXPECT_EQ(s.PeekChanges(), 0);
    EXPECT_TRUE(s.calls.empty());
}

TEST_F(TransferFormTest, CaptionShowsPercentWhileTransferringAndPausedWhenSuspended) {
    FakeTransferSession& s = MakeSession(Direction::Receive, kProgress);
    s.SetProgress(900);
    TransferForm* form = Open();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), "45% - a.txt");

    // A session in kSuspend gets the "Paused" prefix on the next refresh, and its button offers
    // Resume.
    s.SetStatus(kSuspend);
    form->RefreshForm();
    EXPECT_EQ(form->windowTitle(), "Paused 45% - a.txt");
    EXPECT_EQ(Text(form, "spbSuspendResume"), "Resume");

    s.SetStatus(kProgress);
    // 1000 of 2000 bytes: the title moves to 50% once the refresh runs.
    s.SetProgress(1000);
    form->RefreshForm();
    EXPECT_EQ(form->windowTitle(), "50% - a.txt");
}

TEST_F(TransferFormTest, OkStartsInTheOrderOfEachSide) {
    struct Case {
        Direction direction;
        Calls calls;
    };
    const std::string file = dir_ + "/a.txt";
    // Sending sets name, description, limit and priority and then starts; receiving sets the limit
    // before the name and has no description. The send side puts its limit at index 4, the receive
    // side at index 2.
    const Case cases[] = {
        {Direction::Send,
         {"SetFileName(" + file + ")", "SetFileDescription(notes)", "SetSpeedLimit(4,1088)",
          "SetPriority(2)", "Start"}},
        {Direction::Receive,
         {"SetSpeedLimit(2,1088)", "SetFileName(" + file + ")", "SetPriority(2)", "Start"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.direction));
        FakeTransferSession& s = MakeSession(c.direction);
        // A sent file must exist, and a received one must not, or OK would stop at a warning or a
        // question.
        if (c.direction == Direction::Send) {
            WriteFile("a.txt");
        } else {
            std::filesystem::remove(file);
        }
        TransferForm* form = Open();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(Text(form, "bbnOK"), "OK");
        EXPECT_TRUE(Child<QPushButton>(form, "bbnOK")->isEnabled());
        if (c.direction == Direction::Send) {
            Child<QLineEdit>(form, "edtFileDescription")->setText("notes");
        }
        // One step up from the shown limit gives the 1088 in the expected calls.
        Child<QSpinBox>(form, "speMaxSpeed")->stepUp();
        Child<QComboBox>(form, "cmbPriority")->setCurrentIndex(kPriorityHigh);

        Click(form, "bbnOK");
        EXPECT_EQ(s.calls, c.calls);
        // After a start, OK is disabled until there is something to apply; after the refresh its
        // caption is Apply and the fake reports Request.
        EXPECT_FALSE(Child<QPushButton>(form, "bbnOK")->isEnabled());
        form->RefreshForm();
        EXPECT_EQ(Text(form, "bbnOK"), "Apply");
        EXPECT_EQ(Text(form, "sttStatus"), "Request");
        // The window stays with the session after a started OK.
        EXPECT_TRUE(s.HasWindow());
    }
}

TEST_F(TransferFormTest, SendingAMissingFileWarnsAndChangesNothing) {
    FakeTransferSession& s = MakeSession(Direction::Send);
    TransferForm* form = Open();
    ASSERT_NE(form, nullptr);
    // Warning boxes have only OK, given here without a mnemonic.
    ModalAnswer answer;
    answer.Click("OK");
    Click(form, "bbnOK");
    EXPECT_EQ(answer.seen, 1);
    EXPECT_EQ(answer.name, "dlgWarning");
    EXPECT_EQ(answer.text, Q("File \"" + dir_ + "/a.txt\" not found"));
    EXPECT_TRUE(s.calls.empty());
    EXPECT_EQ(s.Status(), kInitialise);
}

TEST_F(TransferFormTest, ReceivingOverAnExistingFileAsksOnce) {
    struct Case {
        const char* button;
        bool started;
    };
    // No leaves the session untouched and the form open with OK still enabled; Yes starts it.
    const Case cases[] = {{"&No", false}, {"&Yes", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        FakeTransferSession& s = MakeSession(Direction::Receive);
        const std::string path = WriteFile("a.txt");
        TransferForm* form = Open();
        ASSERT_NE(form, nullptr);
        ModalAnswer answer;
        answer.Click(c.button);
        Click(form, "bbnOK");
        EXPECT_EQ(answer.seen, 1);
        EXPECT_EQ(answer.name, "dlgConfirm");
        EXPECT_EQ(answer.text, Q("File \"" + path + "\" exists.\n\rDelete existing file?"));
        if (c.started) {
            EXPECT_EQ(s.calls.back(), "Start");
            EXPECT_EQ(s.Status(), kRequest);
        } else {
            EXPECT_TRUE(s.calls.empty());
            EXPECT_EQ(s.Status(), kInitialise);
            EXPECT_TRUE(form->isVisible());
            EXPECT_TRUE(Child<QPushButton>(form, "bbnOK")->isEnabled());
        }
        EXPECT_TRUE(std::filesystem::exists(path));  // replaced only on completion
    }
}

TEST_F(TransferFormTest, ApplyInProgressSendsParamsOnlyWhenTheLimitChanged) {
    struct Case {
        SessionKind kind;
        Direction direction;
        bool changeLimit;
        bool changePriority;
        Calls calls;
    };
    // A changed limit sends limit, priority and SendParams together, even when the priority itself
    // is unchanged (priority 1). A priority change alone sends only SetPriority. Socks5 sets limit
    // and priority without SendParams.
    const Case cases[] = {
        {SessionKind::InBand,
         Direction::Send,
         true,
         false,
         {"SetSpeedLimit(4,1088)", "SetPriority(1)", "SendParams(4)"}},
        {SessionKind::InBand,
         Direction::Receive,
         true,
         true,
         {"SetSpeedLimit(2,1088)", "SetPriority(2)", "SendParams(2)"}},
        {SessionKind::InBand, Direction::Send, false, true, {"SetPriority(2)"}},
        {SessionKind::MultiStream,
         Direction::Send,
         true,
         false,
         {"SetSpeedLimit(4,1088)", "SetPriority(1)", "SendParams(4)"}},
        // The SOCKS5 kind only sets its limit.
        {SessionKind::Socks5,
         Direction::Receive,
         true,
         false,
         {"SetSpeedLimit(2,1088)", "SetPriority(1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << static_cast<int>(c.kind) << "/" << static_cast<int>(c.direction) << "/"
                     << c.changeLimit << c.changePriority);
        FakeTransferSession& s = MakeSession(c.direction, kProgress, c.kind);
        TransferForm* form = Open();
        ASSERT_NE(form, nullptr);
        auto* ok = Child<QPushButton>(form, "bbnOK");
        EXPECT_FALSE(ok->isEnabled());
        if (c.changeLimit) {
            // Through the track bar, which carries the spin edit along.
            Child<QSlider>(form, "trbMaxSpeed")->setValue(1088);
            EXPECT_EQ(Child<QSpinBox>(form, "speMaxSpeed")->value(), 1088);
        }
        if (c.changePriority) {
            Child<QComboBox>(form, "cmbPriority")->setCurrentIndex(kPriorityHigh);
        }
        // Either change enables OK in a running session; it is disabled before any change.
        EXPECT_TRUE(ok->isEnabled());
        Click(form, "bbnOK");
        EXPECT_EQ(s.calls, c.calls);
        EXPECT_FALSE(ok->isEnabled());
        form->RefreshForm();
        // The refresh reads back the applied values, so nothing is left pending.
        EXPECT_FALSE(ok->isEnabled());  // nothing left to apply
    }
}

TEST_F(TransferFormTest, SuspendResumeButtonByStatus) {
    struct Case {
        int status;
        const char* caption;
        bool enabled;
        Calls calls;
    };
    // Caption and state per status: kWait and kSuspend offer Resume, kSuspended offers Suspend.
    // Clicking a disabled button calls nothing, so those cases expect an empty list.
    const Case cases[] = {
        {kInitialise, "Suspend", false, {}},       {kRequest, "Suspend", false, {}},
        {kProgress, "Suspend", true, {"Suspend"}}, {kFinishing, "Suspend", false, {}},
        {kFinished, "Suspend", false, {}},         {kWait, "Resume", true, {"Resume"}},
        {kSuspend, "Resume", true, {"Resume"}},    {kSuspended, "Suspend", true, {"Suspend"}},
        {kCanceling, "Suspend", false, {}},        {kCanceled, "Suspend", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        FakeTransferSession& s = MakeSession(Direction::Send, c.status);
        TransferForm* form = Open();
        ASSERT_NE(form, nullptr);
        auto* button = Child<QPushButton>(form, "spbSuspendResume");
        EXPECT_EQ(Text(form, "spbSuspendResume"), c.caption);
        EXPECT_EQ(button->isEnabled(), c.enabled);
        button->click();
        EXPECT_EQ(s.calls, c.calls);
    }
}

TEST_F(TransferFormTest, CancelAsksOnceStartedAndCancelsByUser) {
    struct Case {
        int status;
        const char* answer;  // nullptr: no question expected
        Calls calls;
    };
    // An unstarted session is cancelled without a question; a started or waiting one asks, and No
    // cancels nothing.
    const Case cases[] = {
        {kInitialise, nullptr, {kCancelCall}},
        {kProgress, "&Yes", {kCancelCall}},
        {kProgress, "&No", {}},
        {kWait, "&Yes", {kCancelCall}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        FakeTransferSession& s = MakeSession(Direction::Receive, c.status);
        TransferForm* form = Open();
        ASSERT_NE(form, nullptr);
        ModalAnswer answer;
        if (c.answer != nullptr) {
            answer.Click(c.answer);
        }
        Click(form, "bbnCancel");
        EXPECT_EQ(answer.seen, c.answer != nullptr ? 1 : 0);
        if (c.answer != nullptr) {
            EXPECT_EQ(answer.name, "dlgConfirm");
            EXPECT_EQ(answer.text, "Are you sure to cancel session?");
        }
        EXPECT_EQ(s.calls, c.calls);
        EXPECT_TRUE(form->isVisible());  // the session decides what follows
    }
}

// "Are you sure to cancel session?" had Yes for its default button, so Enter
// cancelled the transfer; the existing-file question likewise replaced it.
TEST_F(TransferFormTest, EnterInAQuestionIsTheSafeAnswer) {
    FakeTransferSession& s = MakeSession(Direction::Receive, kProgress);
    TransferForm* form = Open();
    ASSERT_NE(form, nullptr);
    ModalAnswer answer;
    // Enter instead of a caption: whatever the default button is decides.
    answer.Click(ModalAnswer::kEnter);
    Click(form, "bbnCancel");
    EXPECT_EQ(answer.seen, 1);
    // The default of the cancel question is No, so Enter leaves the session running.
    EXPECT_EQ(answer.defaultCaption, "&No");
    EXPECT_EQ(s.calls, Calls{});
}

// The close box, Hide (where enabled) and a second show-window action.
TEST_F(TransferFormTest, ClosingCancelsOnlyAnUnstartedSession) {
    enum class How { CloseBox, Hide, Toggle };
    struct Case {
        How how;
        int status;
        Calls calls;
    };
    // Only the close box of an unstarted session cancels it; started or waiting sessions are just
    // hidden.
    const Case cases[] = {
        {How::CloseBox, kInitialise, {kCancelCall}},
        {How::CloseBox, kProgress, {}},
        {How::Hide, kProgress, {}},
        {How::Hide, kWait, {}},
        // The session drops the window itself: no call back into it.
        {How::Toggle, kInitialise, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.how) << "/" << c.status);
        FakeTransferSession& s = MakeSession(Direction::Receive, c.status);
        QPointer<TransferForm> form = Open();
        ASSERT_NE(form, nullptr);
        switch (c.how) {
            case How::CloseBox:
                form->close();
                break;
            case How::Hide:
                Click(form, "spbHide");
                break;
            case How::Toggle:
                s.ToggleWindow();
                break;
        }
        EXPECT_EQ(s.calls, c.calls);
        // The session has dropped its window, which is hidden at once but destroyed only when
        // deferred deletes run.
        EXPECT_FALSE(s.HasWindow());
        ASSERT_TRUE(form);
        EXPECT_FALSE(form->isVisible());
        FlushDeletes();
        EXPECT_FALSE(form);
    }
}

TEST_F(TransferFormTest, EscapeHidesTheWindowAndNeverCancels) {
    // A received offer is kept even while in kInitialise, so Escape only hides it and a new Open
    // brings it back.
    for (const int status : {kInitialise, kProgress, kWait}) {
        SCOPED_TRACE(status);
        FakeTransferSession& s = MakeSession(Direction::Receive, status);
        QPointer<TransferForm> form = Open();
        ASSERT_NE(form, nullptr);
        QTest::keyClick(form, Qt::Key_Escape);
        EXPECT_EQ(s.calls, Calls{});
        EXPECT_FALSE(s.HasWindow());
        ASSERT_TRUE(form);
        EXPECT_FALSE(form->isVisible());
        FlushDeletes();
        EXPECT_FALSE(form);
        // The offer is still there and its window comes back.
        form = Open();
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(form->isVisible());
    }
}

// An unsent file has no list entry to come back from: Escape drops it as the
// close box does, instead of leaving a session nobody can reach.
TEST_F(TransferFormTest, EscapeOnAnUnsentFileDropsItLikeTheCloseBox) {
    FakeTransferSession& s = MakeSession(Direction::Send, kInitialise);
    QPointer<TransferForm> form = Open();
    ASSERT_NE(form, nullptr);
    QTest::keyClick(form, Qt::Key_Escape);
    // Unlike a received offer, an unsent file in kInitialise is cancelled and its window
    // destroyed.
    EXPECT_EQ(s.calls, Calls{kCancelCall});
    FlushDeletes();
    EXPECT_FALSE(form);
}

TEST_F(TransferFormTest, EnterPressesOKOnlyWhenEnabled) {
    FakeTransferSession& s = MakeSession(Direction::Receive, kProgress);
    TransferForm* form = Open();
    ASSERT_NE(form, nullptr);
    // With OK disabled, Return must not call anything.
    ASSERT_FALSE(Child<QPushButton>(form, "bbnOK")->isEnabled());
    QTest::keyClick(form, Qt::Key_Return);
    EXPECT_EQ(s.calls, Calls{});
    Child<QComboBox>(form, "cmbPriority")->setCurrentIndex(kPriorityHigh);
    ASSERT_TRUE(Child<QPushButton>(form, "bbnOK")->isEnabled());
    // Keypad Enter inside the combo box presses the now enabled OK, which applies the priority
    // alone and leaves the window open.
    QTest::keyClick(Child<QComboBox>(form, "cmbPriority"), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(s.calls, Calls{"SetPriority(2)"});
    EXPECT_TRUE(form->isVisible());
}

TEST_F(TransferFormTest, ButtonsHaveDistinctMnemonicsAndTabOrderFollowsTheLayout) {
    FakeTransferSession& s = MakeSession(Direction::Send, kProgress);
    TransferForm* form = Open();
    ASSERT_NE(form, nullptr);
    QSet<QChar> letters;
    // Every button caption starts with its mnemonic, and the letters after the ampersand,
    // lowercased, are all different: four buttons, four letters.
    for (const char* name : {"spbSuspendResume", "spbHide", "bbnOK", "bbnCancel"}) {
        const QString text = Child<QPushButton>(form, name)->text();
        ASSERT_TRUE(text.startsWith(u'&')) << name;
        letters.insert(text.at(1).toLower());
    }
    EXPECT_EQ(letters.size(), 4);
    // The caption keeps its mnemonic across status changes: kSuspended shows "&Suspend" and kWait
    // "&Resume".
    s.SetStatus(kSuspended);
    form->RefreshForm();
    EXPECT_EQ(Child<QPushButton>(form, "spbSuspendResume")->text(), "&Suspend");
    s.SetStatus(kWait);
    form->RefreshForm();
    EXPECT_EQ(Child<QPushButton>(form, "spbSuspendResume")->text(), "&Resume");

    const char* const order[] = {"edtFileName", "spbFileName", "edtFileDescription", "cmbPriority",
                                 "speMaxSpeed", "trbMaxSpeed", "spbSuspendResume",   "spbHide",
                                 "bbnOK",       "bbnCancel"};
    // Walks the focus chain from the first listed control and expects each next listed control in
    // this order.
    QWidget* w = Child<QWidget>(form, order[0]);
    for (std::size_t i = 1; i < std::size(order); ++i) {
        w = w->nextInFocusChain();
        // Skips labels, groups and the inner parts of compound controls.
        const auto listed = [&](const QWidget* x) {
            return std::any_of(std::begin(order), std::end(order),
                               [&](const char* n) { return x->objectName() == n; });
        };
        while (!listed(w)) {
            w = w->nextInFocusChain();
        }
        EXPECT_EQ(w->objectName(), order[i]);
    }
    // The unit label beside the limit controls shows bytes per second.
    EXPECT_EQ(Text(form, "lblMaxSpeedUnit"), "B/s");
}

TEST_F(TransferFormTest, HideIsDisabledBeforeStart) {
    MakeSession(Direction::Send);
    TransferForm* form = Open();
    ASSERT_NE(form, nullptr);
    // Before a start, hiding would leave the session out of reach, so Hide is disabled.
    EXPECT_FALSE(Child<QPushButton>(form, "spbHide")->isEnabled());
}

// Cancelling may end the session at once, which takes its window along
// while the window's own handler is still running.
TEST_F(TransferFormTest, SessionEndedByItsCancel) {
    enum class How { CloseBox, CancelButton };
    for (const How how : {How::CloseBox, How::CancelButton}) {
        SCOPED_TRACE(static_cast<int>(how));
        FakeTransferSession& s = MakeSession(Direction::Receive);
        // The fake's cancel destroys the session, and with it the window, while the form's handler
        // is still on the stack.
        s.onCancel = [this] { session_.reset(); };
        QPointer<TransferForm> form = Open();
        ASSERT_NE(form, nullptr);
        if (how == How::CloseBox) {
            form->close();
        } else {
            Click(form, "bbnCancel");
        }
        // The session is gone, but the form survives its own handler hidden and is deleted only on
        // the flush.
        EXPECT_EQ(session_, nullptr);
        ASSERT_TRUE(form);
        EXPECT_FALSE(form->isVisible());
        FlushDeletes();
        EXPECT_FALSE(form);
    }
}

TEST_F(TransferFormTest, SessionDestroyedWhileItsWindowIsOpen) {
    MakeSession(Direction::Send, kProgress);
    QPointer<TransferForm> form = Open();
    ASSERT_NE(form, nullptr);
    // Destroying the session hides its window and schedules it for deletion instead of deleting it
    // outright.
    session_.reset();
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->isVisible());
    form->RefreshForm();  // a tick already queued does nothing
    FlushDeletes();
    EXPECT_FALSE(form);
}

TEST_F(TransferFormTest, SessionDestroyedWhileTheCancelQuestionIsOpen) {
    MakeSession(Direction::Send, kProgress);
    QPointer<TransferForm> form = Open();
    ASSERT_NE(form, nullptr);
    ModalAnswer answer;
    // The session is destroyed while the cancel question is up; the guard then makes the answer
    // stop without clicking.
    answer.Click("&Yes", [this] { session_.reset(); });
    Click(form, "bbnCancel");
    EXPECT_EQ(answer.seen, 1);
    EXPECT_EQ(session_, nullptr);
    FlushDeletes();
    EXPECT_FALSE(form);
}

TEST_F(TransferFormTest, AnExceptionFromTheSessionStaysInTheHandler) {
    FakeTransferSession& s = MakeSession(Direction::Send);
    WriteFile("a.txt");
    // Start throws; the form catches it inside its handler, and the status stays at kInitialise.
    s.throwOnStart = true;
    TransferForm* form = Open();
    ASSERT_NE(form, nullptr);
    Click(form, "bbnOK");
    EXPECT_EQ(s.calls.back(), "Start");
    EXPECT_EQ(s.Status(), kInitialise);
    EXPECT_TRUE(form->isVisible());
}

TEST_F(TransferFormTest, HideOnOkClosesAfterOk) {
    for (const bool hide : {false, true}) {
        SCOPED_TRACE(hide);
        // Set before the session is made, since the session is built from env_.
        env_.hideFormOnOK = hide;
        FakeTransferSession& s = MakeSession(Direction::Send);
        WriteFile("a.txt");
        QPointer<TransferForm> form = Open();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->HideOnOK(), hide);
        Click(form, "bbnOK");
        EXPECT_EQ(s.calls.back(), "Start");
        // With the option on, the window is dropped after a started OK and deleted on the flush;
        // with it off, it stays.
        EXPECT_EQ(s.HasWindow(), !hide);
        EXPECT_EQ(s.Status(), kRequest);  // closing a started session keeps it
        FlushDeletes();
        EXPECT_EQ(form.isNull(), hide);
    }
}

// A refused OK (status still Initialise) never closes the window.
TEST_F(TransferFormTest, HideOnOkKeepsTheWindowOfARefusedStart) {
    env_.hideFormOnOK = true;
    FakeTransferSession& s = MakeSession(Direction::Send);
    // Start leaves the status at kInitialise, which counts as refused.
    s.startStatus = kInitialise;
    WriteFile("a.txt");
    TransferForm* form = Open();
    ASSERT_NE(form, nullptr);
    Click(form, "bbnOK");
    EXPECT_TRUE(s.HasWindow());
    EXPECT_TRUE(form->isVisible());
}

TEST_F(TransferFormTest, PositionIsStoredOnCloseAndUsedOnShow) {
    MakeSession(Direction::Send, kProgress);
    // The key must exist for the position to be written on close.
    CreateSessionKey();
    TransferForm* form = Open();
    ASSERT_NE(form, nullptr);
    // Hide closes the window; reading back after the flush shows the stored top 77 and left 123,
    // and a reopened window is placed there.
    form->move(123, 77);
    Click(form, "spbHide");
    FlushDeletes();
    {
        StoreLock lock(*store_);
        ASSERT_TRUE(store_->OpenKey(session_->SettingsKey(), false));
        EXPECT_EQ(store_->ReadInteger("", "FormTop", -1), 77);
        EXPECT_EQ(store_->ReadInteger("", "FormLeft", -1), 123);
    }
    form = Open();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->pos(), QPoint(123, 77));
}

TEST_F(TransferFormTest, PositionWithoutStoredValuesIsTheScreenCentre) {
    for (const bool keyExists : {false, true}) {
        SCOPED_TRACE(keyExists);
        MakeSession(Direction::Send, kProgress);
        if (keyExists) {
            CreateSessionKey();
        }
        TransferForm* form = Open();
        ASSERT_NE(form, nullptr);
        const QRect screen = form->screen()->geometry();
        const QSize size = form->frameGeometry().size();
        // Integer centre of the frame on its screen: a 1920x1080 screen with a 400x300 frame at
        // the origin puts it at (760, 390).
        EXPECT_EQ(form->pos(), QPoint(screen.x() + (screen.width() - size.width()) / 2,
                                      screen.y() + (screen.height() - size.height()) / 2));
        // Opening with no stored position leaves the key as it was, whether it existed or not.
        EXPECT_EQ(registry_->KeyExists(settings::kRootPath.data() + session_->SettingsKey()),
                  keyExists);
        form->move(5, 5);
        Click(form, "spbHide");
        // Closing does not create the key either.
        EXPECT_EQ(registry_->KeyExists(settings::kRootPath.data() + session_->SettingsKey()),
                  keyExists);
        FlushDeletes();
    }
}

TEST_F(TransferFormTest, ChoosingTheFileToSend) {
    FakeTransferSession& s = MakeSession(Direction::Send);
    const std::string chosen = WriteFile("b.bin");
    TransferForm* form = Open();
    ASSERT_NE(form, nullptr);
    ModalAnswer answer;
    answer.ChooseFile(Q(chosen));
    // Sending uses the open dialog; the chosen path goes to the session at once, before any OK.
    Click(form, "spbFileName");
    EXPECT_EQ(answer.seen, 1);
    EXPECT_EQ(answer.name, "odgFileName");
    EXPECT_EQ(Text(form, "edtFileName"), Q(chosen));
    EXPECT_EQ(s.calls, Calls{"SetFileName(" + chosen + ")"});
    form->RefreshForm();
    EXPECT_EQ(Text(form, "sttFileName"), "b.bin");
    // The title has no percentage while the session is still in kInitialise.
    EXPECT_EQ(form->windowTitle(), "b.bin");
}

TEST_F(TransferFormTest, ChoosingWhereToReceiveStartsAtTheOfferedName) {
    FakeTransferSession& s = MakeSession(Direction::Receive);
    const std::string chosen = dir_ + "/renamed.txt";
    TransferForm* form = Open();
    ASSERT_NE(form, nullptr);
    ModalAnswer answer;
    answer.ChooseFile(Q(chosen));
    Click(form, "spbFileName");
    EXPECT_EQ(answer.seen, 1);
    // Receiving uses the save dialog, which opens in the folder of the offered name with that name
    // preselected.
    EXPECT_EQ(answer.name, "sdgFileName");
    // Compared canonically because the dialog reports its folder that way and the temporary
    // folder's path may go through links.
    EXPECT_EQ(answer.directory, Q(std::filesystem::canonical(dir_).string()));
    ASSERT_EQ(answer.preselected.size(), 1);
    EXPECT_TRUE(answer.preselected.front().endsWith("/a.txt"));
    EXPECT_EQ(Text(form, "edtFileName"), Q(chosen));
    EXPECT_EQ(s.calls, Calls{"SetFileName(" + chosen + ")"});
}

TEST_F(TransferFormTest, Socks5WindowShowsInfoAndLocksTheLimitOnlyUnderATinyCeiling) {
    FakeTransferSession& s = MakeSession(Direction::Send, kProgress, SessionKind::Socks5);
    // With no global limit the whole range stays open, so the group stays enabled.
    s.globalLimit = 0;  // unlimited: the whole range
    s.info = "Ready";
    s.fileSpeed = 512;
    TransferForm* form = Open();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(Child<QGroupBox>(form, "gbxTransferParams")->isEnabled());
    EXPECT_EQ(Text(form, "lblSpeed"), "Speed:");
    // Socks5 shows one speed, the file's, under a single label, and no connection count.
    EXPECT_EQ(Text(form, "sttSpeed"), "512 B/s");
    EXPECT_EQ(Text(form, "sttInfo"), "Ready");
    s.info = "Connected";
    // The info line follows the session on each refresh.
    form->RefreshForm();
    EXPECT_EQ(Text(form, "sttInfo"), "Connected");
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("sttConnections")), nullptr);
}

TEST_F(TransferFormTest, MultiStreamWindowShowsConnectionsAndThePeerLimit) {
    FakeTransferSession& s = MakeSession(Direction::Send, kProgress, SessionKind::MultiStream);
    s.connections = 2;
    s.peerLimit = 2048;
    TransferForm* form = Open();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Text(form, "sttConnections"), "2");
    // The peer's limit of 2048 is shown as 2.0 KB/s next to the connection count.
    EXPECT_EQ(Text(form, "sttDestMaxSpeed"), "2.0 KB/s");
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("lblStatus")), nullptr);
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("sttInfo")), nullptr);
    // Slider ticks split its range into ten: (4096 - 64) / 10 is 403 by integer division.
    EXPECT_EQ(Child<QSlider>(form, "trbMaxSpeed")->tickInterval(), (4096 - 64) / 10);
}

// Renders the window of a transfer in progress for the documentation, when
// QFX_TRANSFER_SCREENSHOT names the file to write.
TEST_F(TransferFormTest, Screenshot) {
    const char* target = std::getenv("QFX_TRANSFER_SCREENSHOT");
    if (target == nullptr) {
        GTEST_SKIP() << "QFX_TRANSFER_SCREENSHOT not set";
    }
    FakeTransferSession& s = MakeSession(Direction::Send, kProgress);
    s.SetFile("/home/alice/Documents/holiday-photos.tar.gz", 48'640'000);
    s.SetFileDescription("Photos from the trip");
    // 21,888,000 of 48,640,000 bytes is 45%, matching the progress shown in the other tests.
    s.SetProgress(21'888'000);
    s.limits[4] = 3072;
    s.globalLimit = 16384;
    s.fileSpeed = 2950;
    s.totalSpeed = 4012;
    s.elapsed = 7420;
    s.remaining = 9064;
    s.TakeChanges();
    TransferForm* form = Open();
    ASSERT_NE(form, nullptr);
    // Grabs the rendered window offscreen and saves it to the named file; failing to write it
    // fails the test.
    const QPixmap image = form->grab();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(QString::fromLocal8Bit(target)));
}

}  // namespace
}  // namespace qfx
