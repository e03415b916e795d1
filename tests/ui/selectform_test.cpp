// The stream-method selection dialog: items, the countdown that presses OK by
// itself, Cancel and close, the guard against unknown namespaces, and the
// modal call through PluginUiQt.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/PluginUiQt.h"
#include "ui/SelectForm.h"

namespace qfx {
namespace {

// kAll lists the known namespaces so that, as caller indexes, they are 0, 1 and 2.
const std::string kS5 = "http://jabber.org/protocol/bytestreams";
const std::string kIbb = "http://jabber.org/protocol/ibb";
const std::string kMulti = "kvn:bs:ft";
const std::vector<std::string> kAll = {kS5, kIbb, kMulti};

// A missing child adds a non-fatal failure and still returns nullptr, so the test keeps running
// and callers must cope with null.
template <typename T>
T* Child(QWidget& parent, const char* name) {
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

QStringList ItemTexts(TfrmSelect& form) {
    QStringList texts;
    // Reads rbnMethod0, rbnMethod1 and so on up to the first missing number. The list ends at the
    // first gap, and its length is the number of items shown.
    for (int i = 0;; ++i) {
        auto* radio = form.findChild<QRadioButton*>(QStringLiteral("rbnMethod%1").arg(i));
        if (radio == nullptr) {
            return texts;
        }
        texts << radio->text();
    }
}

class SelectFormTest : public ::testing::Test {
  protected:
    void OpenWith(const std::vector<std::string>& namespaces, int initial = 0) {
        // Replaces any earlier form, so each call starts a fresh dialog and countdown.
        form_ = std::make_unique<TfrmSelect>();
        form_->SetMethods(namespaces, initial);
        // open() shows the dialog window-modal and returns at once, so the test can drive it
        // without a nested event loop.
        form_->open();
    }
    QPushButton* OK() { return Child<QPushButton>(*form_, "btbOK"); }

    std::unique_ptr<TfrmSelect> form_;
};

TEST_F(SelectFormTest, ShowsOneItemPerMethodInListOrder) {
    OpenWith({kMulti, kS5, kIbb});
    EXPECT_EQ(form_->objectName(), "frmSelect");
    EXPECT_EQ(form_->windowTitle(), "Select stream method:");
    EXPECT_TRUE(form_->isModal());
    EXPECT_EQ(Child<QGroupBox>(*form_, "rdgMethods")->title(), "Avaiable stream methods:");
    EXPECT_EQ(ItemTexts(*form_),
              QStringList({"Multi In-band - some faster and relible",
                           "Socket5 - fast but not reliable", "In-band - slow but reliable"}));
    EXPECT_TRUE(Child<QRadioButton>(*form_, "rbnMethod0")->isChecked());
    EXPECT_EQ(OK()->text(), "OK");
    EXPECT_TRUE(Child<QGroupBox>(*form_, "grbFile")->isHidden()) << "hidden until a file is set";
}

TEST_F(SelectFormTest, CountdownPressesOKAfterTenTicksChoosingTheFirstMethod) {
    OpenWith(kAll);
    auto* timer = form_->findChild<QTimer*>(QStringLiteral("tmrOK"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 1000);

    // Each Tick lowers the count and writes it into the OK caption. Nine ticks leave 9 down to 1,
    // and the tenth below reaches zero and accepts.
    for (int left = 9; left >= 1; --left) {
        form_->Tick();
        EXPECT_EQ(OK()->text(), QStringLiteral("OK (%1)").arg(left));
        EXPECT_TRUE(form_->isVisible()) << left;
    }
    form_->Tick();
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(form_->result(), QDialog::Accepted);
    // No radio was touched, so the initially checked first item, caller index 0, is chosen.
    EXPECT_EQ(form_->ChosenIndex(), 0);
    EXPECT_FALSE(timer->isActive());
}

TEST_F(SelectFormTest, OKChoosesTheSelectedMethod) {
    OpenWith(kAll);
    Child<QRadioButton>(*form_, "rbnMethod2")->setChecked(true);
    OK()->click();
    EXPECT_EQ(form_->result(), QDialog::Accepted);
    EXPECT_EQ(form_->ChosenIndex(), 2);
}

TEST_F(SelectFormTest, CancelOrCloseYieldsNothing) {
    // The three ways of rejecting. Escape is stood in for by calling reject() directly.
    const std::vector<std::pair<const char*, std::function<void(TfrmSelect&)>>> ways = {
        {"Cancel", [](TfrmSelect& f) { Child<QPushButton>(f, "btbCancel")->click(); }},
        {"close", [](TfrmSelect& f) { f.close(); }},
        {"Escape", [](TfrmSelect& f) { f.reject(); }},
    };
    for (const auto& [name, way] : ways) {
        OpenWith(kAll);
        // One tick first, so the countdown is running when the form is rejected.
        form_->Tick();
        way(*form_);
        EXPECT_FALSE(form_->isVisible()) << name;
        EXPECT_EQ(form_->result(), QDialog::Rejected) << name;
        EXPECT_EQ(form_->ChosenIndex(), std::nullopt) << name;
        // A tick that was already queued does nothing after closing.
        form_->Tick();
        EXPECT_EQ(form_->ChosenIndex(), std::nullopt) << name;
    }
}

TEST_F(SelectFormTest, UnknownNamespacesAreNeitherShownNorChosen) {
    struct Case {
        const char* name;
        std::vector<std::string> namespaces;
        int initial;
        const char* pick;  // radio to check before OK, or nullptr
        std::optional<int> chosen;
    };
    // Caller indexes count every namespace, shown or not. With "urn:x" at 0, the first shown item
    // is index 1 and rbnMethod1 is index 2. An initial index of 7 out of 2 entries falls back to
    // 0.
    const Case cases[] = {
        {"unknown first: initial falls to the first shown", {"urn:x", kIbb, kMulti}, 0, nullptr, 1},
        {"positions map back past the unknown entry", {"urn:x", kIbb, kMulti}, 0, "rbnMethod1", 2},
        {"unknown in the middle", {kS5, "jabber:iq:oob", kMulti}, 2, nullptr, 2},
        {"initial index out of range", {kS5, kIbb}, 7, nullptr, 0},
    };
    for (const Case& c : cases) {
        OpenWith(c.namespaces, c.initial);
        // Each case holds exactly two known namespaces, so two items are shown.
        EXPECT_EQ(ItemTexts(*form_).size(), 2) << c.name;
        if (c.pick != nullptr) {
            Child<QRadioButton>(*form_, c.pick)->setChecked(true);
        }
        OK()->click();
        EXPECT_EQ(form_->ChosenIndex(), c.chosen) << c.name;
    }
}

TEST_F(SelectFormTest, NoKnownMethodMeansNoChoice) {
    OpenWith({"urn:x", "urn:y"});
    EXPECT_TRUE(ItemTexts(*form_).isEmpty());
    // With nothing to choose, OK is disabled, yet the full countdown below still closes the dialog
    // without a choice.
    EXPECT_FALSE(OK()->isEnabled());
    for (int i = 0; i < TfrmSelect::kCountdownStart; ++i) {
        form_->Tick();
    }
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(form_->ChosenIndex(), std::nullopt);
}

TEST_F(SelectFormTest, SettingMethodsAgainRestartsTheCountdown) {
    OpenWith(kAll);
    form_->Tick();
    form_->Tick();
    // Called with the countdown at 8, SetMethods resets it to the start and removes the number
    // from the OK caption.
    form_->SetMethods({kIbb}, 0);
    EXPECT_EQ(form_->Countdown(), TfrmSelect::kCountdownStart);
    EXPECT_EQ(OK()->text(), "OK");
    EXPECT_EQ(ItemTexts(*form_), QStringList({"In-band - slow but reliable"}));
}

TEST_F(SelectFormTest, FileGroupShowsTheFile) {
    OpenWith(kAll);
    form_->SetFile("bob@example.org/pc", "фото.jpg", "holiday", 1536);
    EXPECT_FALSE(Child<QGroupBox>(*form_, "grbFile")->isHidden());
    EXPECT_EQ(Child<QLabel>(*form_, "sttJid")->text(), "bob@example.org/pc");
    EXPECT_EQ(Child<QLabel>(*form_, "sttFileName")->text(), QString::fromUtf8("фото.jpg"));
    // 1536 bytes are shown as 1536 / 1024 = 1.5 KB.
    EXPECT_EQ(Child<QLabel>(*form_, "sttFileSize")->text(), "1.5 KB");
    EXPECT_EQ(Child<QLabel>(*form_, "sttFileDescr")->text(), "holiday");
    EXPECT_EQ(Child<QLabel>(*form_, "lblFileDescr")->text(), "Descr.:");
}

// PluginUiQt runs the dialog modally; `act` runs inside its event loop.
std::optional<int> RunModal(const SelectRequest& request, std::function<void(TfrmSelect&)> act) {
    bool ran = false;
    // Queued before SelectMethod blocks, so the lambda runs inside the dialog's modal loop.
    // ASSERT_NE returns only from this lambda, and the EXPECT on ran afterwards reports that case.
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TfrmSelect*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        ran = true;
        act(*form);
    });
    // SelectMethod returns once act has closed the dialog, with the chosen caller index or
    // nullopt.
    const std::optional<int> chosen = PluginUiQt().SelectMethod(request);
    EXPECT_TRUE(ran);
    return chosen;
}

TEST(PluginUiQtSelect, ModalDialogAnswersWithTheCallersIndex) {
    SelectRequest request;
    request.namespaces = {"urn:unknown", kIbb, kS5};
    request.jid = "bob@example.org/pc";
    request.fileName = "a.bin";
    request.size = 10;

    // The countdown takes the first shown item, kIbb, which is caller index 1 because
    // "urn:unknown" sits at 0.
    EXPECT_EQ(RunModal(request,
                       [](TfrmSelect& f) {
                           EXPECT_FALSE(Child<QGroupBox>(f, "grbFile")->isHidden());
                           for (int i = 0; i < TfrmSelect::kCountdownStart; ++i) {
                               f.Tick();
                           }
                       }),
              1);
    // rbnMethod1 is the second shown item, kS5, at caller index 2.
    EXPECT_EQ(RunModal(request,
                       [](TfrmSelect& f) {
                           Child<QRadioButton>(f, "rbnMethod1")->setChecked(true);
                           Child<QPushButton>(f, "btbOK")->click();
                       }),
              2);
    EXPECT_EQ(RunModal(request, [](TfrmSelect& f) { f.close(); }), std::nullopt);

    // With showFile off, the file group stays hidden even though the request still carries file
    // data.
    request.showFile = false;
    EXPECT_EQ(RunModal(request,
                       [](TfrmSelect& f) {
                           EXPECT_TRUE(Child<QGroupBox>(f, "grbFile")->isHidden());
                           Child<QPushButton>(f, "btbCancel")->click();
                       }),
              std::nullopt);
}

TEST(PluginUiQtSelect, CentredOnTheOwner) {
    QWidget owner;
    owner.setGeometry(40, 30, 700, 500);  // inside the offscreen screen (800x600)
    owner.show();
    SelectRequest request;
    request.namespaces = kAll;
    request.owner = &owner;
    RunModal(request, [&](TfrmSelect& f) {
        EXPECT_EQ(f.parentWidget(), &owner);
        // A tolerance of 1 pixel per axis covers integer rounding when the dialog is centred on
        // the owner.
        EXPECT_LE(std::abs(f.frameGeometry().center().x() - owner.frameGeometry().center().x()), 1);
        EXPECT_LE(std::abs(f.frameGeometry().center().y() - owner.frameGeometry().center().y()), 1);
        f.reject();
    });
}

// Not a check: with QFX_SCREENSHOT_DIR set, renders the dialog there
// (docs/select-dialog.png is made this way).
TEST_F(SelectFormTest, Screenshot) {
    const char* dir = std::getenv("QFX_SCREENSHOT_DIR");
    if (dir == nullptr) {
        GTEST_SKIP() << "QFX_SCREENSHOT_DIR not set";
    }
    OpenWith(kAll);
    form_->SetFile("bob@example.org/laptop", "holiday-photos.zip", "Pictures from the trip",
                   15'700'000);
    // One tick and the file data give the picture a counting OK caption and a filled file group.
    // processEvents lets the layout settle before grab().
    form_->Tick();
    QApplication::processEvents();
    EXPECT_TRUE(form_->grab().save(QString::fromUtf8(dir) + "/select-dialog.png"));
}

}  // namespace
}  // namespace qfx
