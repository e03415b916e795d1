// The settings window against a real store in a temporary XDG_CONFIG_HOME:
// what opening shows, that OK writes every value (and Cancel, losing the
// focus or a failed save write nothing), and the controls' own rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "TempFolder.h"
#include "plugin/RegFileSettings.h"
#include "plugin/SettingsNames.h"
#include "plugin/SettingsTable.h"
#include "ui/PluginUiQt.h"
#include "ui/SetupForm.h"
#include "util/AccountStore.h"
#include "util/Clock.h"
#include "util/Jid.h"
#include "util/Registry.h"
#include "util/Scramble.h"

namespace qfx {
namespace {

namespace s = settings;
namespace ft = settings::file_transfer;
using testing::TempFolder;
namespace bs = settings::byte_stream;
namespace s5 = settings::socks5;

// The account every test opens. The connection page must show its user, server and resource parts
// separately.
constexpr char kAccount[] = "alice@localhost/home";

class SetupFormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Keeps any existing value so TearDown can restore it; the variable is changed before
        // Registry::OpenDefault runs.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            oldConfigHome_ = old;
        }
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        registry_ = Registry::OpenDefault();
        // The store takes its time from clock_, which only the test moves. With the hook below
        // adding 0.2 s per pump, a waiting lock passes its 0.5 s deadline on the third pump, at
        // 0.6 s.
        store_ = std::make_unique<TRegFileSettings>(registry_, s::kRootPath, true, &clock_);
        // A waiting lock gives up after its 0.5 s once the pump has moved
        // the clock past the deadline.
        store_->SetPumpHook([this] { clock_.AdvanceSeconds(0.2); });
    }

    void TearDown() override {
        // Deleting through the pointer is a no-op when the window already freed itself and form_
        // reads null. The window goes before the store and registry it was given.
        delete form_.data();
        store_.reset();
        registry_.reset();
        if (oldConfigHome_) {
            ::setenv("XDG_CONFIG_HOME", oldConfigHome_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }

    // Host proxy type 3 and the proxy fields feed the connection page. onSaved bumps saved_, so
    // tests can tell whether a save was reported.
    SetupRequest Request() {
        SetupRequest request;
        request.accountJid = kAccount;
        request.hostProxyType = 3;
        request.proxyServer = "proxy.lan";
        request.proxyPort = "3128";
        request.proxyUserName = "proxyuser";
        request.settings = store_.get();
        request.registry = registry_.get();
        request.onSaved = [this] { ++saved_; };
        return request;
    }

    TfrmSetup& Open(const SetupRequest& request) {
        // Frees the window from an earlier Open in the same test, so C() only ever searches the
        // current window.
        delete form_.data();
        form_ = new TfrmSetup(request);
        // Browse never shows a real dialog. It returns what pickFolder_ returns, or nothing when
        // no picker is set.
        form_->SetFolderPicker([this](QWidget*, const QString&) -> std::optional<QString> {
            return pickFolder_ ? pickFolder_() : std::nullopt;
        });
        form_->Open();
        return *form_;
    }
    TfrmSetup& Open() { return Open(Request()); }

    template <typename T>
    T* C(const char* name) {
        // A missing child adds a failure and returns nullptr, so a wrong name fails the test
        // instead of going unnoticed.
        T* child = form_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QSpinBox* Spin(const char* name) { return C<QSpinBox>(name); }
    QCheckBox* Check(const char* name) { return C<QCheckBox>(name); }
    QLineEdit* Edit(const char* name) { return C<QLineEdit>(name); }
    void Click(const char* name) { C<QAbstractButton>(name)->click(); }
    QStringList ProxyList() {
        QStringList items;
        QListWidget* list = C<QListWidget>("ltbProxy65List");
        for (int i = 0; i < list->count(); ++i) {
            items << list->item(i)->text();
        }
        return items;
    }

    // Whether the window has gone (closed and freed).
    bool Closed() {
        // The window is freed by a posted DeferredDelete event, so those events are flushed before
        // the QPointer is read.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return form_.isNull();
    }

    // Brackets direct store access for the account, as the other parts do.
    template <typename F>
    void WithAccount(F&& f) {
        // Lock and OpenKey failures are recorded but do not stop f. The Unlock guard runs however
        // f returns, so the store never stays locked against the window.
        EXPECT_TRUE(store_->Lock(false));
        EXPECT_TRUE(store_->OpenKey(kAccount, true));
        struct Unlock {
            TRegFileSettings& store;
            ~Unlock() { store.Unlock(); }
        } unlock{*store_};
        f(*store_);
    }

    TempFolder folder_;
    // Declared after folder_, so folder_ is constructed first and its path is ready here.
    const std::string dir_ = folder_.Path();
    std::optional<std::string> oldConfigHome_;
    ManualClock clock_;
    std::shared_ptr<Registry> registry_;
    std::unique_ptr<TRegFileSettings> store_;
    // The window can delete itself on close; a QPointer then reads null instead of dangling.
    QPointer<TfrmSetup> form_;
    int saved_ = 0;
    // Set by a test to choose what the Browse picker answers.
    std::function<std::optional<QString>()> pickFolder_;
};

TEST_F(SetupFormTest, OpeningAnEmptyStoreShowsTheDialogDefaults) {
    // Nothing is stored yet, so every control shows its dialog default.
    Open();
    EXPECT_EQ(form_->objectName(), "frmSetup");
    EXPECT_EQ(form_->windowTitle(), "Setup");
    EXPECT_TRUE(form_->isVisible());
    EXPECT_EQ(C<QComboBox>("cmbAccount")->currentText(), kAccount);

    EXPECT_EQ(Edit("edtRoomJID")->text(), QString::fromUtf8(ft::kRoomJidDialog.data()));
    EXPECT_EQ(Edit("edtNickName")->text(), "NickName");
    EXPECT_EQ(Edit("edtDefaultPath")->text(), QString::fromStdString(s::DefaultDownloadFolder()));
    EXPECT_EQ(Spin("speFTPaketSize")->value(), 1024);
    EXPECT_EQ(C<QComboBox>("cmbDefaultMethod")->currentText(), "Socks5");
    EXPECT_EQ(C<QComboBox>("cmbDefaultMethod")->count(), 4);
    const std::pair<const char*, bool> checks[] = {
        {"chbAutoReceive", false},
        {"chbShowFormOnAutoReceive", false},
        {"chbHideFromNotRoster", false},
        {"chbHideFormOnOK", false},
        {"chbSendFileHash", true},
        {"chbJoinFTRoom", true},
        {"chbAuto", true},
        {"chbAutoConnections", false},
        {"chbUseDirectConnect", false},
        {"chbUseConnectionProxy", true},
        {"chbAcceptOnlyListedProxy65", false},
        {"chbHideMyIP", false},
        {"rbnKBytes", true},
        {"rbnCompatibility0", true},
    };
    for (const auto& [name, checked] : checks) {
        EXPECT_EQ(C<QAbstractButton>(name)->isChecked(), checked) << name;
    }
    // "Auto" is on by default, so the summary limits already follow the
    // per-connection ones (5 connections, no direct connect).
    const std::pair<const char*, int> spins[] = {
        {"speMaxSpeed", 15360},      {"speMaxSpeedIn", 10240},      {"speMaxSpeedOut", 5120},
        {"speMaxSpeedPerCon", 3072}, {"speMaxSpeedPerConIn", 2048}, {"speMaxSpeedPerConOut", 1024},
        {"speDirectMaxSpeed", 1280}, {"speDirectMaxSpeedIn", 1024}, {"speDirectMaxSpeedOut", 256},
        {"speMaxConnections", 5},    {"speMinConnections", 0},      {"spePPMaxSpeedIn", 1000},
        {"spePPMaxSpeedOut", 1000},
    };
    // With 5 connections: in 2048 × 5 = 10240, out 1024 × 5 = 5120, total 3072 × 5 = 15360. The
    // direct totals (1024 + 256 = 1280) are not added while direct connect is off.
    for (const auto& [name, value] : spins) {
        EXPECT_EQ(Spin(name)->value(), value) << name;
    }
    // In KB units the SOCKS5 spins step by 1.
    EXPECT_EQ(Spin("spePPMaxSpeedIn")->singleStep(), 1);
    EXPECT_EQ(ProxyList(), QStringList({"proxy.jabber.org"}));
    // Disabled because auto-receive starts off.
    EXPECT_FALSE(Check("chbShowFormOnAutoReceive")->isEnabled());
}

TEST_F(SetupFormTest, ConnectionPageShowsTheHostsValuesDisabled) {
    Open();
    auto* pages = C<QTabWidget>("pgcSetup");
    EXPECT_EQ(pages->currentWidget()->objectName(), "tbsConnection");
    EXPECT_EQ(Edit("edtUserName")->text(), "alice");
    EXPECT_EQ(Edit("edtServer")->text(), "localhost");
    EXPECT_EQ(Edit("edtResource")->text(), "home");
    EXPECT_EQ(Edit("edtHost")->text(), "");
    EXPECT_EQ(Spin("speServerPort")->value(), 5222);
    // Host proxy type 3 from Request() selects the SOCKS 4a item.
    EXPECT_EQ(C<QComboBox>("cmbProxyType")->currentText(), "SOCKS 4a proxy");
    EXPECT_EQ(Edit("edtProxyServer")->text(), "proxy.lan");
    EXPECT_EQ(Spin("speProxyPort")->value(), 3128);
    EXPECT_EQ(Edit("edtProxyUserName")->text(), "proxyuser");
    EXPECT_EQ(Edit("edtProxyPassword")->text(), "");
    EXPECT_EQ(Edit("edtPassword")->echoMode(), QLineEdit::Password);

    for (const char* name :
         {"cmbAccount",       "lblAccount",      "edtUserName",      "lblUserName",
          "edtServer",        "lblServer",       "edtResource",      "lblResource",
          "edtHost",          "lblHost",         "speServerPort",    "lblServerPort",
          "cmbProxyType",     "lblProxyType",    "edtProxyServer",   "lblProxyServer",
          "speProxyPort",     "lblProxyPort",    "edtProxyUserName", "lblProxyUserName",
          "edtProxyPassword", "lblProxyPassword"}) {
        // These values come from the host and cannot be edited here.
        EXPECT_FALSE(C<QWidget>(name)->isEnabled()) << name;
    }
    // The password is the one connection value the user can change.
    EXPECT_TRUE(Edit("edtPassword")->isEnabled());
    EXPECT_TRUE(C<QLabel>("lblPassword")->isEnabled());
    for (const char* hidden : {"spbNewAccount", "spbDeleteAccount", "spbSaveAccount",
                               "chbAutoConnect", "chbSendVisiblePresence",
                               "chbSendInvisiblePresence", "chbAutoStart", "chbShowOnlyRoster"}) {
        EXPECT_TRUE(C<QWidget>(hidden)->isHidden()) << hidden;
    }
}

TEST_F(SetupFormTest, HostProxyTypesMapToTheComboItems) {
    // Types 0 to 4 pick the items in order, and an unknown type, here 9, falls back to no proxy.
    const std::pair<int, const char*> cases[] = {
        {0, "(No proxy)"},     {1, "HTTPS proxy"},   {2, "SOCKS 4 proxy"},
        {3, "SOCKS 4a proxy"}, {4, "SOCKS 5 proxy"}, {9, "(No proxy)"},
    };
    for (const auto& [hostType, item] : cases) {
        SetupRequest request = Request();
        request.hostProxyType = hostType;
        Open(request);
        EXPECT_EQ(C<QComboBox>("cmbProxyType")->currentText(), item) << hostType;
    }
}

TEST_F(SetupFormTest, KnownHostPasswordHidesTheConnectionPage) {
    // A host entry with a password for the same JID hides the connection tab and makes file
    // transfer the first page shown.
    HostAccountEntry entry;
    entry.jid = kAccount;
    entry.serverHost = "localhost";
    entry.serverIp = "10.0.0.7";
    entry.password = "pw";
    WriteHostAccount(*registry_, entry);

    Open();
    auto* pages = C<QTabWidget>("pgcSetup");
    EXPECT_FALSE(pages->isTabVisible(pages->indexOf(C<QWidget>("tbsConnection"))));
    EXPECT_EQ(pages->currentWidget()->objectName(), "tbsFileTransfer");
    // edtHost shows the entry's server IP, not its server host name.
    EXPECT_EQ(Edit("edtHost")->text(), "10.0.0.7");
}

// An absent DefaultMethod was shown as "Select" while dropped files went by
// SOCKS5 until OK was pressed once.
TEST_F(SetupFormTest, DefaultMethodShownIsTheOneThePluginUses) {
    Open();
    EXPECT_EQ(C<QComboBox>("cmbDefaultMethod")->currentText(),
              QString::fromUtf8(ft::kDefaultMethodDefault.data()));
    // On an empty store, the dialog's reader and the runtime's reader of the same table entry must
    // agree.
    WithAccount([](TRegFileSettings& st) {
        EXPECT_EQ(Read(st, s::table::kDefaultMethod, s::Reader::kDialog),
                  Read(st, s::table::kDefaultMethod, s::Reader::kRuntime));
    });
}

// Ctrl+Tab walked onto the hidden "Connection" page, which showed 5222
// whatever port the host's account uses.
TEST_F(SetupFormTest, HiddenConnectionPageIsNotReachedByCtrlTab) {
    HostAccountEntry entry;
    entry.jid = kAccount;
    // A port other than 5222 shows whether the hidden page still loads the host's values; it is
    // read back at the end.
    entry.port = 5333;
    entry.password = "pw";
    WriteHostAccount(*registry_, entry);

    Open();
    auto* pages = C<QTabWidget>("pgcSetup");
    // Each round steps forward, back and forward again, checking every step. Over 8 rounds the
    // current tab advances across the visible pages and wraps at the ends.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(pages, Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_NE(pages->currentWidget()->objectName(), "tbsConnection") << i;
        QTest::keyClick(pages, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_NE(pages->currentWidget()->objectName(), "tbsConnection") << i;
        QTest::keyClick(pages, Qt::Key_Tab, Qt::ControlModifier);
    }
    EXPECT_EQ(Spin("speServerPort")->value(), 5333);
}

TEST_F(SetupFormTest, EverySpeedFieldShowsItsUnit) {
    Open();
    for (const char* name : {"speMaxSpeed", "speMaxSpeedIn", "speMaxSpeedOut", "speMaxSpeedPerCon",
                             "speMaxSpeedPerConIn", "speMaxSpeedPerConOut", "speDirectMaxSpeed",
                             "speDirectMaxSpeedIn", "speDirectMaxSpeedOut"}) {
        EXPECT_EQ(Spin(name)->suffix(), " B/s") << name;
    }
    // The SOCKS5 spins change their suffix with the unit radio, while the byte-stream spins above
    // keep B/s.
    const auto socks5 = [this](const char* unit) {
        for (const char* name : {"spePPMaxSpeedIn", "spePPMaxSpeedOut"}) {
            EXPECT_EQ(Spin(name)->suffix(), unit) << name;
        }
    };
    socks5(" KB/s");  // the dialog's default shows units of 1024
    C<QRadioButton>("rbnBytes")->setChecked(true);
    socks5(" B/s");
    C<QRadioButton>("rbnKBytes")->setChecked(true);
    socks5(" KB/s");
}

// The dialog writes every value of the settings table but the connection
// page's (only the password, and only when typed).
TEST_F(SetupFormTest, OKWritesEveryTableValueOutsideTheConnectionPage) {
    Open();
    Click("btbOK");
    ASSERT_EQ(saved_, 1);
    // Walks every table entry; std::visit hands the lambda a typed pointer to the entry, whatever
    // its value type.
    for (const settings::table::AnySetting& any : settings::table::kAll) {
        std::visit(
            [&](const auto* entry) {
                if (entry->section == s::kConnectionKey) {
                    return;
                }
                // Lists the value names under root path + account + section.
                const std::vector<std::string> stored = registry_->ListValues(
                    std::string(s::kRootPath) + kAccount + std::string(entry->section));
                // Names are matched ignoring case, so a value stored with other capitalisation
                // still counts as present.
                const bool present = std::ranges::any_of(stored, [&](const std::string& name) {
                    return EqualsIgnoreCase(name, entry->name);
                });
                EXPECT_TRUE(present) << entry->section << " " << entry->name;
            },
            any);
    }
}

TEST_F(SetupFormTest, OKWritesEveryValue) {
    Open();
    Edit("edtRoomJID")->setText("room@conference.localhost");
    Edit("edtNickName")->setText(QString::fromUtf8("Алиса"));
    Check("chbJoinFTRoom")->setChecked(false);
    Check("chbHideFromNotRoster")->setChecked(true);
    C<QComboBox>("cmbDefaultMethod")->setCurrentText("Multi-stream");
    Edit("edtDefaultPath")->setText("/data/in");
    Check("chbAutoReceive")->setChecked(true);
    Check("chbShowFormOnAutoReceive")->setChecked(true);
    Spin("speFTPaketSize")->setValue(2048);
    Check("chbSendFileHash")->setChecked(false);
    Check("chbHideFormOnOK")->setChecked(true);
    Edit("edtPassword")->setText("secret");

    // In an order the limit rules leave alone at the end.
    Check("chbAuto")->setChecked(false);
    Check("chbUseDirectConnect")->setChecked(true);
    Check("chbAutoConnections")->setChecked(true);
    const std::pair<const char*, int> spins[] = {
        {"speMaxConnections", 3},      {"speMinConnections", 1},    {"speMaxSpeedPerConOut", 512},
        {"speMaxSpeedPerConIn", 1024}, {"speMaxSpeedPerCon", 1536}, {"speDirectMaxSpeedOut", 128},
        {"speDirectMaxSpeedIn", 512},  {"speDirectMaxSpeed", 640},  {"speMaxSpeedIn", 2048},
        {"speMaxSpeedOut", 1024},      {"speMaxSpeed", 3648},
    };
    for (const auto& [name, value] : spins) {
        Spin(name)->setValue(value);
    }
    // Read back only after all are set, because a rule fired by a later value could have changed
    // an earlier one.
    for (const auto& [name, value] : spins) {
        ASSERT_EQ(Spin(name)->value(), value) << name;
    }

    Check("chbUseConnectionProxy")->setChecked(false);
    Check("chbAcceptOnlyListedProxy65")->setChecked(true);
    Check("chbHideMyIP")->setChecked(true);
    Click("rbnCompatibility2");
    // Both are new, so they are appended after the default entry, giving three proxies in the
    // stored list.
    for (const char* proxy : {"proxy.localhost", "proxy.example.org"}) {
        Edit("edtProxy65")->setText(proxy);
        Click("btnProxyAdd");
    }

    Click("btbOK");
    EXPECT_EQ(saved_, 1);
    // One save reported and the window freed.
    EXPECT_TRUE(Closed());

    WithAccount([](TRegFileSettings& st) {
        const auto ftKey = s::kFileTransferKey;
        EXPECT_EQ(st.ReadString(ftKey, ft::kRoomJid, ""), "room@conference.localhost");
        EXPECT_EQ(st.ReadString(ftKey, ft::kNickName, ""), "Алиса");
        EXPECT_EQ(st.ReadString(ftKey, ft::kDefaultMethod, ""), "Multi-stream");
        EXPECT_EQ(st.ReadString(ftKey, ft::kDefaultPath, ""), "/data/in");
        EXPECT_EQ(st.ReadInteger(ftKey, ft::kPaketSize, 0), 2048);
        const std::pair<std::string_view, bool> bools[] = {
            {ft::kJoinFTRoom, false},   {ft::kHideFromNotRoster, true},
            {ft::kAutoReceive, true},   {ft::kShowFormOnAutoReceive, true},
            {ft::kSendFileHash, false}, {ft::kHideFormOnOK, true},
        };
        for (const auto& [name, value] : bools) {
            EXPECT_EQ(st.ReadBool(ftKey, name, !value), value) << name;
        }

        // The password is stored scrambled, so it is compared with ScramblePassword of the typed
        // text.
        EXPECT_EQ(st.ReadString(s::kConnectionKey, settings::connection::kPassword, ""),
                  ScramblePassword("secret"));

        const auto bsKey = s::kByteStreamKey;
        const std::pair<std::string_view, std::uint32_t> cardinals[] = {
            {bs::kMaxSpeed, 3648},         {bs::kMaxSpeedIn, 2048},
            {bs::kMaxSpeedOut, 1024},      {bs::kMaxSpeedPerCon, 1536},
            {bs::kMaxSpeedPerConIn, 1024}, {bs::kMaxSpeedPerConOut, 512},
            {bs::kDirectMaxSpeed, 640},    {bs::kDirectMaxSpeedIn, 512},
            {bs::kDirectMaxSpeedOut, 128},
        };
        for (const auto& [name, value] : cardinals) {
            EXPECT_EQ(st.ReadCardinal(bsKey, name, 0), value) << name;
        }
        // Cardinals are stored as 4 binary bytes, not as text.
        const auto raw =
            st.GetRegistry().ReadValue(st.CurrentPath() + std::string(bsKey), bs::kMaxSpeed);
        ASSERT_TRUE(raw.has_value());
        EXPECT_EQ(raw->kind, Registry::ValueKind::Binary);
        EXPECT_EQ(raw->data.size(), 4u);

        EXPECT_EQ(st.ReadInteger(bsKey, bs::kMaxConnections, -1), 3);
        EXPECT_EQ(st.ReadInteger(bsKey, bs::kMinConnections, -1), 1);
        EXPECT_TRUE(st.ReadBool(bsKey, bs::kAutoConnections, false));
        EXPECT_TRUE(st.ReadBool(bsKey, bs::kUseDirectConnect, false));
        EXPECT_FALSE(st.ReadBool(bsKey, bs::kAutoSummarySpeed, true));

        const auto s5Key = s::kSocks5Key;
        // The SOCKS5 spins were left at 1000 in KB units and are stored as 1000 × 1024 = 1024000
        // bytes.
        EXPECT_EQ(st.ReadCardinal(s5Key, s5::kMaxSpeedIn, 0), 1024000u) << "1000 KBytes";
        EXPECT_EQ(st.ReadCardinal(s5Key, s5::kMaxSpeedOut, 0), 1024000u);
        EXPECT_FALSE(st.ReadBool(s5Key, s5::kPPSpeedBytes, true));
        EXPECT_EQ(st.ReadInteger(s5Key, s5::kCompatibility, -1), 2);
        EXPECT_FALSE(st.ReadBool(s5Key, s5::kUseConnectionProxy, true));
        EXPECT_TRUE(st.ReadBool(s5Key, s5::kAcceptOnlyListedProxy65, false));
        EXPECT_TRUE(st.ReadBool(s5Key, s5::kHideMyIP, false));
        // Items are joined with CR LF in list order.
        EXPECT_EQ(st.ReadString(s5Key, s5::kProxy65List, ""),
                  "proxy.jabber.org\r\nproxy.localhost\r\nproxy.example.org");
    });
}

TEST_F(SetupFormTest, Socks5LimitsAreStoredInBytes) {
    struct Case {
        const char* unit;
        int in, out;
        std::uint32_t storedIn, storedOut;
        bool bytes;
    };
    // In KB, 3 is stored as 3 × 1024 = 3072 and 1048576 as 1048576 × 1024 = 1073741824 bytes. In
    // bytes, the numbers are stored as typed.
    const Case cases[] = {
        {"rbnKBytes", 3, 1048576, 3072, 1073741824u, false},
        {"rbnBytes", 1500, 64, 1500, 64, true},
    };
    for (const Case& c : cases) {
        Open();
        Click(c.unit);
        Spin("spePPMaxSpeedIn")->setValue(c.in);
        Spin("spePPMaxSpeedOut")->setValue(c.out);
        Click("btbOK");
        WithAccount([&](TRegFileSettings& st) {
            EXPECT_EQ(st.ReadCardinal(s::kSocks5Key, s5::kMaxSpeedIn, 0), c.storedIn) << c.unit;
            EXPECT_EQ(st.ReadCardinal(s::kSocks5Key, s5::kMaxSpeedOut, 0), c.storedOut) << c.unit;
            EXPECT_EQ(st.ReadBool(s::kSocks5Key, s5::kPPSpeedBytes, !c.bytes), c.bytes) << c.unit;
        });
        // Shown again in the unit it was saved in.
        Open();
        // On reopening, the stored bytes flag picks the unit radio. The spin steps by 64 in bytes
        // and by 1 in KB.
        EXPECT_TRUE(C<QRadioButton>(c.unit)->isChecked()) << c.unit;
        EXPECT_EQ(Spin("spePPMaxSpeedIn")->value(), c.in) << c.unit;
        EXPECT_EQ(Spin("spePPMaxSpeedIn")->singleStep(), c.bytes ? 64 : 1) << c.unit;
    }
}

TEST_F(SetupFormTest, OpeningShowsStoredValues) {
    WithAccount([](TRegFileSettings& st) {
        st.WriteString(s::kFileTransferKey, ft::kDefaultMethod, "In-Band");
        st.WriteString(s::kFileTransferKey, ft::kNickName, "al");
        st.WriteBool(s::kFileTransferKey, ft::kAutoReceive, true);
        st.WriteCardinal(s::kByteStreamKey, bs::kMaxSpeedPerConIn, 4096);
        st.WriteBool(s::kByteStreamKey, bs::kAutoSummarySpeed, false);
        st.WriteCardinal(s::kSocks5Key, s5::kMaxSpeedIn, 1500);
        st.WriteBool(s::kSocks5Key, s5::kPPSpeedBytes, true);
        st.WriteInteger(s::kSocks5Key, s5::kCompatibility, 1);
        // Mixes CR LF, a bare LF and a trailing separator, to check how the list is split on
        // loading.
        st.WriteString(s::kSocks5Key, s5::kProxy65List, "a.example\r\nb.example\nc.example\r\n");
        st.WriteString(s::kConnectionKey, settings::connection::kPassword, ScramblePassword("pw"));
    });
    Open();
    EXPECT_EQ(C<QComboBox>("cmbDefaultMethod")->currentText(), "In-Band");
    EXPECT_EQ(Edit("edtNickName")->text(), "al");
    EXPECT_TRUE(Check("chbAutoReceive")->isChecked());
    // Enabled because the stored auto-receive is on.
    EXPECT_TRUE(Check("chbShowFormOnAutoReceive")->isEnabled());
    EXPECT_EQ(Spin("speMaxSpeedPerConIn")->value(), 4096);
    EXPECT_FALSE(Check("chbAuto")->isChecked());
    // Rule 1 raised nothing: the stored per-connection total stays.
    EXPECT_EQ(Spin("speMaxSpeedPerCon")->value(), 3072);
    EXPECT_TRUE(C<QRadioButton>("rbnBytes")->isChecked());
    EXPECT_EQ(Spin("spePPMaxSpeedIn")->value(), 1500);
    // Out has no stored value, so its default of 1000 KB is shown as 1000 × 1024 = 1024000 in
    // bytes units.
    EXPECT_EQ(Spin("spePPMaxSpeedOut")->value(), 1024000);
    EXPECT_TRUE(C<QRadioButton>("rbnCompatibility1")->isChecked());
    // Both separator forms split the list, and the trailing one adds no empty item.
    EXPECT_EQ(ProxyList(), QStringList({"a.example", "b.example", "c.example"}));
    EXPECT_EQ(Edit("edtPassword")->text(), "") << "the stored password is never shown";
}

TEST_F(SetupFormTest, OKKeepsTheStoredPasswordUnlessOneIsTyped) {
    // An empty field keeps the stored "old"; typed text replaces it.
    const std::pair<const char*, const char*> cases[] = {{"", "old"}, {"new", "new"}};
    for (const auto& [typed, expected] : cases) {
        // Written again in each pass, because the previous pass may have replaced it.
        WithAccount([](TRegFileSettings& st) {
            st.WriteString(s::kConnectionKey, settings::connection::kPassword,
                           ScramblePassword("old"));
        });
        Open();
        Edit("edtPassword")->setText(typed);
        Click("btbOK");
        WithAccount([&, typed = typed, expected = expected](TRegFileSettings& st) {
            EXPECT_EQ(UnscramblePassword(
                          st.ReadString(s::kConnectionKey, settings::connection::kPassword, "")),
                      expected)
                << typed;
        });
    }
}

TEST_F(SetupFormTest, CancelAndLosingTheFocusCloseWithoutSaving) {
    QWidget other;
    // The second way shows another window and activates it, so the setup window loses activation.
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"Cancel", [this] { Click("btbCancel"); }},
        {"focus lost",
         [&other] {
             other.show();
             other.activateWindow();
             QApplication::processEvents();
         }},
    };
    for (const auto& [name, way] : ways) {
        Open();
        form_->activateWindow();
        QApplication::processEvents();
        // The window must be active first; otherwise losing the focus cannot happen.
        ASSERT_TRUE(form_->isActiveWindow()) << name;
        Edit("edtNickName")->setText("changed");
        way();
        EXPECT_TRUE(Closed()) << name;
        EXPECT_EQ(saved_, 0) << name;
        // Not even the file-transfer key exists, so nothing reached the registry.
        EXPECT_FALSE(registry_->KeyExists(std::string(s::kRootPath) + kAccount +
                                          std::string(s::kFileTransferKey)))
            << name;
        // Hidden again so the next pass can activate the setup window.
        other.hide();
    }
}

TEST_F(SetupFormTest, FolderPickerDoesNotCountAsLosingTheFocus) {
    QWidget other;
    Open();
    form_->activateWindow();
    QApplication::processEvents();
    ASSERT_TRUE(form_->isActiveWindow());
    // Runs while Browse is handled. Another window takes activation inside the picker, and the
    // setup window must still exist afterwards.
    pickFolder_ = [&]() -> std::optional<QString> {
        // The picker is a window of its own and takes the focus.
        other.show();
        other.activateWindow();
        QApplication::processEvents();
        EXPECT_FALSE(form_.isNull());
        return QStringLiteral("/srv/incoming");
    };
    Click("btnBrowse");
    ASSERT_FALSE(Closed());
    EXPECT_EQ(Edit("edtDefaultPath")->text(), "/srv/incoming");

    // An empty optional stands for a cancelled picker.
    pickFolder_ = [] { return std::optional<QString>(); };
    Click("btnBrowse");
    ASSERT_FALSE(Closed());
    EXPECT_EQ(Edit("edtDefaultPath")->text(), "/srv/incoming")
        << "cancelled picker changes nothing";

    // Once the picker is gone, losing the focus closes again.
    form_->activateWindow();
    QApplication::processEvents();
    other.activateWindow();
    QApplication::processEvents();
    EXPECT_TRUE(Closed());
}

TEST_F(SetupFormTest, FailedSaveKeepsTheWindowAndReportsTheError) {
    Open();
    Edit("edtNickName")->setText("kept");
    // The window's own lock attempt now has to wait. The pump hook moves the clock 0.2 s each time
    // until the 0.5 s deadline passes, and the save fails.
    ASSERT_TRUE(store_->Lock(false));  // another caller holds the store
    Click("btbOK");
    EXPECT_EQ(saved_, 0) << "a failed save is not reported as saved";
    ASSERT_FALSE(Closed());
    // The error box is a child of the window, found by its object name.
    auto* box = form_->findChild<QMessageBox*>(QStringLiteral("msgError"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Settings lock faild");
    EXPECT_EQ(box->windowTitle(), "Error");
    EXPECT_EQ(Edit("edtNickName")->text(), "kept");
    // Releasing the lock and dismissing the error lets the second OK save the value that was kept.
    store_->Unlock();
    box->accept();

    Click("btbOK");
    EXPECT_EQ(saved_, 1);
    EXPECT_TRUE(Closed());
    WithAccount([](TRegFileSettings& st) {
        EXPECT_EQ(st.ReadString(s::kFileTransferKey, ft::kNickName, ""), "kept");
    });
}

TEST_F(SetupFormTest, NoConnectionsForcesDirectConnect) {
    Open();
    QCheckBox* direct = Check("chbUseDirectConnect");
    ASSERT_FALSE(direct->isChecked());
    // Zero connections force direct connect on and lock it; going back to 1 only unlocks it.
    Spin("speMaxConnections")->setValue(0);
    EXPECT_TRUE(direct->isChecked());
    EXPECT_FALSE(direct->isEnabled());
    Spin("speMaxConnections")->setValue(1);
    EXPECT_TRUE(direct->isEnabled());
    EXPECT_TRUE(direct->isChecked()) << "stays checked";
}

TEST_F(SetupFormTest, LimitRulesFollowEveryChange) {
    Open();
    ASSERT_TRUE(Check("chbAuto")->isChecked());
    Spin("speMaxSpeedPerConIn")->setValue(4096);
    // 5 is the default connection count. In 4096 × 5 = 20480, per connection 4096 + 1024 = 5120,
    // total 5120 × 5 = 25600. Turning direct connect on adds the direct total, 1280.
    EXPECT_EQ(Spin("speMaxSpeedIn")->value(), 4096 * 5);
    EXPECT_EQ(Spin("speMaxSpeedPerCon")->value(), 4096 + 1024);
    EXPECT_EQ(Spin("speMaxSpeed")->value(), (4096 + 1024) * 5);
    Check("chbUseDirectConnect")->setChecked(true);
    EXPECT_EQ(Spin("speMaxSpeed")->value(), (4096 + 1024) * 5 + 1280);
    // Under "Auto" a total typed by hand snaps back to its sum.
    Spin("speMaxSpeedOut")->setValue(64);
    // 1024 × 5 + 256 = 5376: the per-connection out times 5 plus the direct out, now that direct
    // connect is on.
    EXPECT_EQ(Spin("speMaxSpeedOut")->value(), 1024 * 5 + 256);
}

TEST_F(SetupFormTest, BytesKBytesBytesTurns1500Into1ThenInto1024) {
    Open();
    Click("rbnBytes");
    Spin("spePPMaxSpeedIn")->setValue(1500);
    Click("rbnKBytes");
    // 1500 B becomes 1 KB, which converts back as 1024 B, so the round trip loses the remainder.
    EXPECT_EQ(Spin("spePPMaxSpeedIn")->value(), 1);
    EXPECT_EQ(Spin("spePPMaxSpeedIn")->singleStep(), 1);
    Click("rbnBytes");
    EXPECT_EQ(Spin("spePPMaxSpeedIn")->value(), 1024);
    EXPECT_EQ(Spin("spePPMaxSpeedIn")->singleStep(), 64);
    // The untouched out value, 1000 KB, is shown as 1000 × 1024 bytes.
    EXPECT_EQ(Spin("spePPMaxSpeedOut")->value(), 1000 * 1024);
}

TEST_F(SetupFormTest, ProxyListButtons) {
    Open();
    QListWidget* list = C<QListWidget>("ltbProxy65List");
    QLineEdit* edit = Edit("edtProxy65");

    edit->setText("proxy.jabber.org");
    // The JID is already listed, so the list is unchanged and the text stays in the edit. New JIDs
    // below are appended and clear the edit.
    Click("btnProxyAdd");
    EXPECT_EQ(ProxyList(), QStringList({"proxy.jabber.org"}));
    EXPECT_EQ(edit->text(), "proxy.jabber.org") << "a listed JID stays in the edit";

    for (const char* proxy : {"b.example", "c.example"}) {
        edit->setText(proxy);
        Click("btnProxyAdd");
        EXPECT_EQ(edit->text(), "");
    }
    // Row 2 is c.example. Up moves it and keeps it selected, and at row 0 Up changes nothing.
    list->setCurrentRow(2);
    Click("btnProxyUp");
    EXPECT_EQ(ProxyList(), QStringList({"proxy.jabber.org", "c.example", "b.example"}));
    Click("btnProxyUp");
    EXPECT_EQ(ProxyList(), QStringList({"c.example", "proxy.jabber.org", "b.example"}));
    Click("btnProxyUp");
    EXPECT_EQ(ProxyList(), QStringList({"c.example", "proxy.jabber.org", "b.example"}));
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().front()->text(), "c.example") << "stays selected";
    Click("btnProxyDown");
    EXPECT_EQ(ProxyList(), QStringList({"proxy.jabber.org", "c.example", "b.example"}));

    list->clearSelection();
    list->item(0)->setSelected(true);
    list->item(2)->setSelected(true);
    // Delete removes every selected row in one click, here rows 0 and 2.
    Click("btnProxyDelete");
    EXPECT_EQ(ProxyList(), QStringList({"c.example"}));
}

TEST_F(SetupFormTest, SmallControlRules) {
    Open();
    Check("chbAutoReceive")->setChecked(true);
    EXPECT_TRUE(Check("chbShowFormOnAutoReceive")->isEnabled());
    Check("chbAutoReceive")->setChecked(false);
    EXPECT_FALSE(Check("chbShowFormOnAutoReceive")->isEnabled());

    Edit("edtRoomJID")->setText("x@y");
    Click("btnDefaultRoom");
    // The button restores the default room JID over whatever was typed.
    EXPECT_EQ(Edit("edtRoomJID")->text(), QString::fromUtf8(ft::kRoomJidDefault.data()));

    // A doubled ampersand shows one literal & instead of marking a mnemonic.
    EXPECT_EQ(C<QLabel>("lblDefaultMethod")->text(), "Drag&&Drop for:");
    EXPECT_EQ(C<QLabel>("lblDefaultMethod")->buddy(), C<QComboBox>("cmbDefaultMethod"));
    for (const char* combo : {"cmbAccount", "cmbProxyType", "cmbDefaultMethod"}) {
        EXPECT_FALSE(C<QComboBox>(combo)->isEditable()) << combo;
    }
}

TEST_F(SetupFormTest, UnknownStoredMethodShowsSelect) {
    WithAccount([](TRegFileSettings& st) {
        // A value that no item matches falls back to the Select item.
        st.WriteString(s::kFileTransferKey, ft::kDefaultMethod, "Carrier pigeon");
    });
    Open();
    EXPECT_EQ(C<QComboBox>("cmbDefaultMethod")->currentText(), "Select");
}

TEST_F(SetupFormTest, PluginUiOpensTheWindowAndItFreesItself) {
    PluginUiQt ui;
    ui.ShowSetup(Request());
    QPointer<TfrmSetup> shown;
    // The caller keeps no pointer to the window ShowSetup opens, so it is found among the visible
    // top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<TfrmSetup*>(w); form != nullptr && form->isVisible()) {
            shown = form;
        }
    }
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown->AccountText(), kAccount);
    // Handing it to form_ lets Click and Closed act on it, and lets TearDown free it if it is
    // still there.
    form_ = shown;
    Click("btbCancel");
    EXPECT_TRUE(Closed());
}

TEST_F(SetupFormTest, HiddenAccountButtonsAddAndDeleteAccounts) {
    // Writing any value creates the account's key, so the account is listed when the window opens.
    WithAccount(
        [](TRegFileSettings& st) { st.WriteString(s::kFileTransferKey, ft::kNickName, "al"); });
    Open();
    QComboBox* accounts = C<QComboBox>("cmbAccount");
    QToolButton* remove = C<QToolButton>("spbDeleteAccount");
    std::optional<QString> name = QStringLiteral("Default");
    // The name prompt returns whatever name holds; nullopt stands for a cancelled prompt.
    form_->SetNamePrompt([&](QWidget*) { return name; });

    Click("spbNewAccount");
    EXPECT_EQ(accounts->currentText(), "Default");
    EXPECT_EQ(accounts->itemText(0), "Default") << "the list is kept sorted";
    EXPECT_EQ(Edit("edtNickName")->text(), "NickName") << "the new account's values are loaded";
    EXPECT_FALSE(remove->isEnabled()) << "\"Default\" is never offered for deletion";

    name = std::nullopt;
    Click("spbNewAccount");
    EXPECT_EQ(accounts->count(), 2) << "a cancelled prompt adds nothing";

    accounts->setCurrentIndex(accounts->findText(kAccount));
    // As if picked from the list.
    QMetaObject::invokeMethod(accounts, "activated", Q_ARG(int, accounts->currentIndex()));
    EXPECT_EQ(Edit("edtNickName")->text(), "al");
    ASSERT_TRUE(remove->isEnabled());
    Click("spbDeleteAccount");
    // Deleting removes the account's whole key and leaves "Default" as the only, selected item.
    EXPECT_FALSE(registry_->KeyExists(std::string(s::kRootPath) + kAccount));
    EXPECT_EQ(accounts->count(), 1);
    EXPECT_EQ(accounts->currentText(), "Default");
}

TEST_F(SetupFormTest, WindowThatCannotLoadIsNotLeftOpen) {
    // Loading needs the lock, so holding it here makes loading fail; the window must then free
    // itself rather than stay open.
    ASSERT_TRUE(store_->Lock(false));
    PluginUiQt().ShowSetup(Request());
    store_->Unlock();
    // Runs the window's queued deletion before the top-level widgets are scanned.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_EQ(qobject_cast<TfrmSetup*>(w), nullptr);
    }
}

// Not a check: with QFX_SCREENSHOT_DIR set, renders every page of the window
// there (docs/setup-dialog*.png are made this way).
TEST_F(SetupFormTest, Screenshots) {
    const char* dir = std::getenv("QFX_SCREENSHOT_DIR");
    if (dir == nullptr) {
        GTEST_SKIP() << "QFX_SCREENSHOT_DIR not set";
    }
    Open();
    auto* pages = C<QTabWidget>("pgcSetup");
    const std::pair<const char*, const char*> shots[] = {
        {"tbsConnection", "setup-dialog.png"},
        {"tbsFileTransfer", "setup-dialog-filetransfer.png"},
        {"tbsInBandStream", "setup-dialog-inband.png"},
        {"tbsSocks5", "setup-dialog-socks5.png"},
    };
    for (const auto& [page, file] : shots) {
        // Each page is made current and events are processed, so it is laid out before grab().
        pages->setCurrentWidget(C<QWidget>(page));
        QApplication::processEvents();
        EXPECT_TRUE(form_->grab().save(QString::fromUtf8(dir) + "/" + file)) << file;
    }
}

}  // namespace
}  // namespace qfx
