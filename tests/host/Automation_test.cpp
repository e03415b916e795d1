/*
 * Exercises the Automation's JSON line commands against a small Qt dialog that each test builds,
 * over a HostApp that is never started. Every command goes through HandleLine, and the output
 * callback collects each line written back. Run then parses those lines and returns the first
 * "result" event. The tests cover setting each kind of control, refusing impossible or malformed
 * commands, waiting for a window, answering a message box, and listing windows with the button
 * Enter would press.
 */
#include "host/Automation.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace qfx {
namespace {

// The automation over a host that is never started (no plug-in, no
// connection): the generic window commands need neither.
class AutomationTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Only one QApplication may exist per process, and another suite in the same test program
        // may already have made one.
        if (QApplication::instance() == nullptr) {
            // The platform has to be chosen before the QApplication is constructed to have any
            // effect.
            qputenv("QT_QPA_PLATFORM", "offscreen");
            // These are static because QApplication keeps references to argc and argv for as long
            // as it lives.
            static int argc = 1;
            static char name[] = "host_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);  // lives for the whole test program
        }
    }

    // With noPlugin set, commands that need a plug-in fail, which is why the "sessions" case in
    // the refusal test expects an error.
    static HostOptions Options() {
        HostOptions o;
        o.jid = "alice@localhost/pc";
        o.noPlugin = true;
        o.save = false;
        return o;
    }

    // The object names are what the commands address: "frmProbe" names the window, and the
    // remaining names name its controls.
    void SetUp() override {
        dialog.setObjectName("frmProbe");
        auto* layout = new QVBoxLayout(&dialog);
        edit = new QLineEdit(&dialog);
        edit->setObjectName("edtName");
        spin = new QSpinBox(&dialog);
        spin->setObjectName("speLimit");
        spin->setRange(0, 1000);
        combo = new QComboBox(&dialog);
        combo->setObjectName("cmbPriority");
        // The set command picks an entry by its caption exactly as written, so "Midle" must select
        // index 1.
        combo->addItems({"Low", "Midle", "High"});
        check = new QCheckBox("Join", &dialog);
        check->setObjectName("chbJoin");
        ok = new QPushButton("&OK", &dialog);
        ok->setObjectName("btnOk");
        for (QWidget* w : std::initializer_list<QWidget*>{edit, spin, combo, check, ok}) {
            layout->addWidget(w);
        }
        // The click counter lets the refusal test prove that the disabled button was never
        // pressed.
        QObject::connect(ok, &QPushButton::clicked, &dialog, [this] { ++okClicks; });
    }

    // Runs a command and returns its result event.
    QJsonObject Run(const char* json) {
        // Clearing first means only this command's events are scanned. If no result arrives, an
        // empty object is returned, and value("ok").toBool() on it is false.
        lines.clear();
        automation.HandleLine(json);
        for (const QByteArray& line : lines) {
            const QJsonObject e = QJsonDocument::fromJson(line).object();
            if (e.value("event") == "result") {
                return e;
            }
        }
        return {};
    }

    // Members are constructed in declaration order. The output callback writes into lines, and
    // Automation is built from app, so both must be declared before automation.
    std::vector<QByteArray> lines;
    HostApp app{Options(), QString()};
    Automation automation{app, [this](const QByteArray& line) { lines.push_back(line); }};
    QDialog dialog;
    // These are owned by the dialog through Qt parenting; the fixture only keeps pointers.
    QLineEdit* edit;
    QSpinBox* spin;
    QComboBox* combo;
    QCheckBox* check;
    QPushButton* ok;
    int okClicks = 0;
};

TEST_F(AutomationTest, SetsEachKindOfControlAsAPersonWould) {
    dialog.show();
    struct Case {
        const char* command;
        std::function<bool()> took;
    };
    // Each case pairs a command with a check of the widget's state. The value may be a string for
    // a line edit or combo box, a number for a spin box, or a boolean or the string "0" for a
    // check box.
    const Case cases[] = {
        {R"({"cmd":"set","window":"frmProbe","control":"edtName","value":"Ann"})",
         [&] { return edit->text() == "Ann"; }},
        {R"({"cmd":"set","window":"frmProbe","control":"speLimit","value":250})",
         [&] { return spin->value() == 250; }},
        {R"({"cmd":"set","window":"frmProbe","control":"cmbPriority","value":"Midle"})",
         [&] { return combo->currentIndex() == 1; }},
        {R"({"cmd":"set","window":"frmProbe","control":"chbJoin","value":true})",
         [&] { return check->isChecked(); }},
        {R"({"cmd":"set","window":"frmProbe","control":"chbJoin","value":"0"})",
         [&] { return !check->isChecked(); }},
    };
    // The cases run in order: the "0" case unchecks the box that the case before it checked.
    for (const Case& c : cases) {
        const QJsonObject result = Run(c.command);
        EXPECT_TRUE(result.value("ok").toBool())
            << c.command << ": " << result.value("error").toString().toStdString();
        EXPECT_TRUE(c.took()) << c.command;
    }
}

TEST_F(AutomationTest, RefusesWhatAPersonCouldNotDo) {
    dialog.show();
    ok->setEnabled(false);
    // Each refusal differs from an accepted command in one respect: a disabled button, an unknown
    // window, an unknown control, a control that is not a button, an unknown combo entry, an
    // unknown contact, no plug-in, an unknown command, or text that is not JSON.
    for (const char* command : {
             R"({"cmd":"click","window":"frmProbe","control":"btnOk"})",  // disabled
             R"({"cmd":"click","window":"frmMissing","control":"btnOk"})",
             R"({"cmd":"click","window":"frmProbe","control":"btnMissing"})",
             R"({"cmd":"click","window":"frmProbe","control":"edtName"})",  // not a button
             R"({"cmd":"set","window":"frmProbe","control":"cmbPriority","value":"Urgent"})",
             R"({"cmd":"menu","jid":"nobody@localhost","caption":"Send"})",
             R"({"cmd":"drop","jid":"nobody@localhost","paths":["/tmp/x"]})",
             R"({"cmd":"sessions"})",  // no plug-in
             R"({"cmd":"frobnicate"})",
             "not json",
         }) {
        const QJsonObject result = Run(command);
        // The default of true means a result without an "ok" field makes the test fail instead of
        // passing silently.
        EXPECT_FALSE(result.value("ok").toBool(true)) << command;
        EXPECT_FALSE(result.value("error").toString().isEmpty()) << command;
    }
    EXPECT_EQ(okClicks, 0);
    ok->setEnabled(true);
    // A button may also be named by its caption.
    EXPECT_TRUE(Run(R"({"cmd":"click","window":"frmProbe","control":"OK"})").value("ok").toBool());
    EXPECT_EQ(okClicks, 1);
}

TEST_F(AutomationTest, WaitsForAWindowAndAnswersAMessageBox) {
    // With timeout 0 and the window hidden, the wait fails at once with the error "timeout".
    EXPECT_EQ(Run(R"({"cmd":"wait","for":"window","name":"frmProbe","timeout":0,"id":1})")
                  .value("error")
                  .toString(),
              "timeout");
    lines.clear();
    // The long timeout keeps this wait pending, so nothing is written until the window appears.
    automation.HandleLine(
        R"({"cmd":"wait","for":"window","name":"frmProbe","timeout":60000,"id":2})");
    EXPECT_TRUE(lines.empty());  // not yet
    dialog.show();
    // Processing events lets the automation notice the newly shown window. Both the window-opened
    // event and the deferred result for id 2 are expected at that point.
    QCoreApplication::processEvents();
    bool opened = false;
    bool answered = false;
    for (const QByteArray& line : lines) {
        const QJsonObject e = QJsonDocument::fromJson(line).object();
        opened = opened || (e.value("event") == "window-opened" && e.value("name") == "frmProbe");
        answered = answered ||
                   (e.value("event") == "result" && e.value("id") == 2 && e.value("ok").toBool());
    }
    EXPECT_TRUE(opened);
    EXPECT_TRUE(answered);

    auto* box = new QMessageBox(QMessageBox::Question, "Cancel", "Cancel the transfer?",
                                QMessageBox::Yes | QMessageBox::No, &dialog);
    // WA_DeleteOnClose frees the box once it is answered. The dialog, as its parent, frees it
    // otherwise.
    box->setAttribute(Qt::WA_DeleteOnClose);
    int answer = -1;
    QObject::connect(box, &QMessageBox::finished, [&](int r) { answer = r; });
    // open() shows the box window-modal and returns at once, unlike exec(), so the answer command
    // can run while the box is up.
    box->open();
    EXPECT_TRUE(Run(R"({"cmd":"answer","button":"Yes"})").value("ok").toBool());
    EXPECT_EQ(answer, QMessageBox::Yes);
    // The first answer closed the box, so naming it by its title now finds nothing to answer.
    EXPECT_FALSE(Run(R"({"cmd":"answer","button":"Yes","window":"Cancel"})").value("ok").toBool());
}

TEST_F(AutomationTest, WindowsTellsWhatEnterWouldPress) {
    // The expected default is "OK", without the ampersand of the "&OK" caption.
    ok->setDefault(true);
    dialog.show();
    auto* box = new QMessageBox(QMessageBox::Question, "Confirm", "Cancel the transfer?",
                                QMessageBox::Yes | QMessageBox::No, &dialog);
    box->setObjectName("dlgConfirm");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setDefaultButton(QMessageBox::No);
    box->open();
    const QJsonObject result = Run(R"({"cmd":"windows"})");
    ASSERT_TRUE(result.value("ok").toBool());
    QMap<QString, QString> defaults;
    for (const QJsonValue& w : result.value("windows").toArray()) {
        defaults[w.toObject().value("name").toString()] =
            w.toObject().value("default").toString("(none)");
    }
    EXPECT_EQ(defaults.value("frmProbe"), "OK");
    EXPECT_EQ(defaults.value("dlgConfirm"), "No");
    // Closing the box deletes it before the fixture's dialog is destroyed.
    box->close();
}

}  // namespace
}  // namespace qfx
