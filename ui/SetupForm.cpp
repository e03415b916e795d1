/*
 * Runs the Setup window: four tabs (connection, file transfer, in-band stream, SOCKS5) whose
 * controls show one account's stored settings and write them back on OK. Open picks the request's
 * account, which loads its values through Load, and then fills the connection fields from the
 * request and the host's registry. Every access to the store is bracketed by a lock, with the
 * account key opened by AccountKey for reads and writes. The flags ready_ and applying_ stop
 * value-change signals from re-running the limit rules while controls are being filled. The window
 * closes itself when it loses activation, unless a child dialog counted in childDialogs_ is open.
 */
#include "ui/SetupForm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <climits>
#include <exception>
#include <set>

#include "plugin/RegFileSettings.h"
#include "plugin/SettingsError.h"
#include "plugin/SettingsNames.h"
#include "plugin/SettingsTable.h"
#include "ui/SetupLimits.h"
#include "ui/Socks5SpeedUnits.h"
#include "util/AccountStore.h"
#include "util/DebugLog.h"
#include "util/Jid.h"
#include "util/MessageBoxes.h"
#include "util/Scramble.h"
#include "util/Text.h"

namespace qfx {

namespace s = settings;
namespace t = settings::table;
namespace ft = settings::file_transfer;
using settings::ReadOr;
using settings::Write;
// Reader mode handed to every Read call made in Load.
constexpr auto kDialog = settings::Reader::kDialog;

namespace {

// Tag for Log in PressOK and ShowFailure.
constexpr char kClassName[] = "TfrmSetup";
// Range given to both port spin boxes; Open's setValue clamps into it.
constexpr int kPortMin = 1;
constexpr int kPortMax = 65535;
// Server port shown by Open when the host has no account info.
constexpr int kServerPort = 5222;
// The unit shown inside every speed field.
const QString kBytesPerSecond = QStringLiteral(" B/s");
// Suffix for the two SOCKS5 speed fields while the KBytes unit is chosen; ShowSocks5Unit switches
// between the two suffixes.
const QString kKBytesPerSecond = QStringLiteral(" KB/s");

// Host proxy types 0..4 (none, SOCKS 4, SOCKS 4a, SOCKS 5, HTTPS... as the host
// numbers them) to the items of cmbProxyType.
constexpr int kHostProxyTypeToItem[] = {0, 4, 1, 2, 3};

// Builds from pointer and length, so the view need not be null-terminated; the bytes are decoded
// as UTF-8.
QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Gives the UTF-8 bytes of the text.
std::string S(const QString& text) {
    return text.toStdString();
}

// QSpinBox holds an int, so stored unsigned values above INT_MAX are cut down: 4294967295 becomes
// 2147483647, and setValue then clamps that to the spin's own range.
int ToSpin(std::uint32_t value) {
    return static_cast<int>(std::min<std::uint32_t>(value, INT_MAX));
}

// Created without a parent; the layout it is added to reparents it to the page.
QSpinBox* MakeSpin(const char* name, int min, int max, int step) {
    auto* spin = new QSpinBox();
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(min, max);
    spin->setSingleStep(step);
    spin->setAlignment(Qt::AlignRight);
    return spin;
}

QCheckBox* MakeCheck(const char* name, const char* caption) {
    auto* check = new QCheckBox(QString::fromUtf8(caption));
    check->setObjectName(QString::fromLatin1(name));
    return check;
}

QLineEdit* MakeEdit(const char* name) {
    auto* edit = new QLineEdit();
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

// A caption label named after its control ("edtServer" -> "lblServer") and
// added as a form row.
QLabel* AddRow(QFormLayout* form, const char* caption, QWidget* field, QWidget* control = nullptr) {
    // For a composite row the real input is passed as `control`, so the label is named after it
    // and focuses it rather than the row.
    if (control == nullptr) {
        control = field;
    }
    auto* label = new QLabel(QString::fromUtf8(caption));
    // Drops a three-letter prefix: "speServerPort" gives "lblServerPort", "cmbAccount" gives
    // "lblAccount". The constructor finds labels by this same rule.
    label->setObjectName(QStringLiteral("lbl") + control->objectName().mid(3));
    // With a buddy, the label's mnemonic moves the focus to the control.
    label->setBuddy(control);
    form->addRow(label, field);
    return label;
}

QGroupBox* MakeGroup(const char* name, const char* title) {
    auto* group = new QGroupBox(QString::fromUtf8(title));
    group->setObjectName(QString::fromLatin1(name));
    return group;
}

// Wraps widgets in one margin-less horizontal row owned by the returned widget.
QWidget* Row(std::initializer_list<QWidget*> widgets) {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The first widget (the edit) takes the width; buttons keep their size.
    int stretch = 1;
    for (QWidget* w : widgets) {
        layout->addWidget(w, stretch);
        stretch = 0;
    }
    return row;
}

// Installs a form layout on `parent` whose fields grow to the available width.
QFormLayout* MakeForm(QWidget* parent) {
    auto* form = new QFormLayout(parent);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return form;
}

// Brackets store work in Lock/Unlock with the account's key current.
class AccountKey {
  public:
    // Takes the store lock, then opens the account key with create allowed; either failure throws
    // SettingsError.
    AccountKey(TRegFileSettings& store, const std::string& account) : store_(store) {
        if (!store_.Lock(true)) {
            throw SettingsError("Settings lock faild");
        }
        if (!store_.OpenKey(account, true)) {
            // The destructor does not run when the constructor throws, so the lock is released
            // here before the throw.
            store_.Unlock();
            throw SettingsError("Cant open key " + store_.RootPath() + account);
        }
    }
    // Releases the lock on every way out of the scope, including exceptions from Read or Write.
    ~AccountKey() { store_.Unlock(); }
    AccountKey(const AccountKey&) = delete;
    AccountKey& operator=(const AccountKey&) = delete;

  private:
    TRegFileSettings& store_;
};

// The folder dialog returns an empty string on cancel, which becomes nullopt so Browse keeps the
// old path.
std::optional<QString> PickFolder(QWidget* parent, const QString& current) {
    const QString folder = QFileDialog::getExistingDirectory(
        parent, QStringLiteral("Select default directory"), current);
    if (folder.isEmpty()) {
        return std::nullopt;
    }
    return folder;
}

// Returns the typed text, even an empty one, when OK is pressed; NewAccount ignores empty names.
std::optional<QString> AskAccountName(QWidget* parent) {
    bool ok = false;
    const QString name = QInputDialog::getText(parent, QStringLiteral("Add account"),
                                               QStringLiteral("Enter account name"),
                                               QLineEdit::Normal, QString(), &ok);
    if (!ok) {
        return std::nullopt;
    }
    return name;
}

}  // namespace

// Counts a child dialog for its lifetime; while childDialogs_ is above zero, changeEvent does not
// close the window when activation moves to that child.
class TfrmSetup::ChildDialog {
  public:
    explicit ChildDialog(TfrmSetup& form) : form_(form) { ++form_.childDialogs_; }
    ~ChildDialog() { --form_.childDialogs_; }
    ChildDialog(const ChildDialog&) = delete;
    ChildDialog& operator=(const ChildDialog&) = delete;

  private:
    TfrmSetup& form_;
};

// The folder picker and the name prompt are stored as callables, and Browse and NewAccount call
// through them.
TfrmSetup::TfrmSetup(const SetupRequest& request, QWidget* owner)
    : QWidget(owner, Qt::Window),
      request_(request),
      folderPicker_(PickFolder),
      namePrompt_(AskAccountName) {
    setObjectName(QStringLiteral("frmSetup"));
    setWindowTitle(QStringLiteral("Setup"));
    // Every close path (OK, Cancel, losing activation) therefore destroys the window.
    setAttribute(Qt::WA_DeleteOnClose);

    pgcSetup_ = new QTabWidget();
    pgcSetup_->setObjectName(QStringLiteral("pgcSetup"));
    const auto addPage = [this](const char* name, const char* caption) {
        auto* page = new QWidget();
        page->setObjectName(QString::fromLatin1(name));
        pgcSetup_->addTab(page, QString::fromUtf8(caption));
        return page;
    };
    tbsConnection_ = addPage("tbsConnection", "Connection");
    tbsFileTransfer_ = addPage("tbsFileTransfer", "FileTransfer");
    tbsInBandStream_ = addPage("tbsInBandStream", "In-band Stream");
    tbsSocks5_ = addPage("tbsSocks5", "SOCKS5");
    // All pages are built before the opening steps below, which use the member pointers and look
    // labels up by name.
    BuildConnectionPage(tbsConnection_);
    BuildFileTransferPage(tbsFileTransfer_);
    BuildInBandPage(tbsInBandStream_);
    BuildSocks5Page(tbsSocks5_);

    auto* btbOK = new QPushButton(QStringLiteral("OK"));
    btbOK->setObjectName(QStringLiteral("btbOK"));
    btbOK->setDefault(true);
    auto* btbCancel = new QPushButton(QStringLiteral("Cancel"));
    btbCancel->setObjectName(QStringLiteral("btbCancel"));
    connect(btbOK, &QPushButton::clicked, this, &TfrmSetup::PressOK);
    // Cancel closes without saving anything.
    connect(btbCancel, &QPushButton::clicked, this, &QWidget::close);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(btbOK);
    buttons->addWidget(btbCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pgcSetup_);
    layout->addLayout(buttons);

    // Opening, step 1.
    pgcSetup_->setCurrentIndex(0);
    // Disables the connection fields and their labels, found by the "lbl" naming rule of AddRow;
    // the password edit is not in this list and stays editable.
    for (QWidget* w : std::initializer_list<QWidget*>{
             cmbAccount_, edtUserName_, edtResource_, edtServer_, edtHost_, speServerPort_,
             cmbProxyType_, edtProxyServer_, speProxyPort_, edtProxyUserName_, edtProxyPassword_}) {
        w->setEnabled(false);
        tbsConnection_->findChild<QWidget*>(QStringLiteral("lbl") + w->objectName().mid(3))
            ->setEnabled(false);
    }
    // The account buttons are hidden; accounts change only through Open.
    for (QWidget* w :
         std::initializer_list<QWidget*>{spbNewAccount_, spbDeleteAccount_, spbSaveAccount_}) {
        w->hide();
    }
    // These check boxes have no member pointers, so they are found by object name.
    for (const char* name : {"chbAutoConnect", "chbSendVisiblePresence", "chbSendInvisiblePresence",
                             "chbAutoStart", "chbShowOnlyRoster"}) {
        tbsConnection_->findChild<QWidget*>(QString::fromLatin1(name))->hide();
    }
    // Load matches the stored method against these item texts, and Save writes the chosen text.
    for (std::string_view method :
         {ft::kMethodSelect, ft::kMethodSocks5, ft::kMethodInBand, ft::kMethodMultiStream}) {
        cmbDefaultMethod_->addItem(Q(method));
    }
    cmbDefaultMethod_->setCurrentIndex(0);
    // Only from here on do ApplyLimitRules and UnitChanged act on signals from the controls.
    ready_ = true;
}

TfrmSetup::~TfrmSetup() = default;

void TfrmSetup::BuildConnectionPage(QWidget* page) {
    auto* form = MakeForm(page);

    cmbAccount_ = new QComboBox();
    cmbAccount_->setObjectName(QStringLiteral("cmbAccount"));
    cmbAccount_->setEditable(false);
    const auto makeTool = [](const char* name, const char* text, const char* hint) {
        auto* button = new QToolButton();
        button->setObjectName(QString::fromLatin1(name));
        button->setText(QString::fromUtf8(text));
        button->setToolTip(QString::fromUtf8(hint));
        return button;
    };
    spbNewAccount_ = makeTool("spbNewAccount", "+", "New account");
    spbDeleteAccount_ = makeTool("spbDeleteAccount", "-", "Delete account");
    spbSaveAccount_ = makeTool("spbSaveAccount", "Save", "Save account");
    auto* accountRow = Row({cmbAccount_, spbNewAccount_, spbDeleteAccount_, spbSaveAccount_});
    // The label is named "lblAccount" and focuses the combo box, while the row also carries the
    // three tool buttons.
    AddRow(form, "Account:", accountRow, cmbAccount_);

    edtUserName_ = MakeEdit("edtUserName");
    AddRow(form, "User name:", edtUserName_);
    edtPassword_ = MakeEdit("edtPassword");
    edtPassword_->setEchoMode(QLineEdit::Password);
    AddRow(form, "Password:", edtPassword_);
    edtServer_ = MakeEdit("edtServer");
    AddRow(form, "Server:", edtServer_);
    edtResource_ = MakeEdit("edtResource");
    AddRow(form, "Resource:", edtResource_);
    edtHost_ = MakeEdit("edtHost");
    AddRow(form, "Server IP:", edtHost_);
    speServerPort_ = MakeSpin("speServerPort", kPortMin, kPortMax, 1);
    AddRow(form, "Server port:", speServerPort_);

    cmbProxyType_ = new QComboBox();
    cmbProxyType_->setObjectName(QStringLiteral("cmbProxyType"));
    cmbProxyType_->setEditable(false);
    cmbProxyType_->addItems({QStringLiteral("(No proxy)"), QStringLiteral("SOCKS 4 proxy"),
                             QStringLiteral("SOCKS 4a proxy"), QStringLiteral("SOCKS 5 proxy"),
                             QStringLiteral("HTTPS proxy")});
    AddRow(form, "Proxy type:", cmbProxyType_);
    edtProxyServer_ = MakeEdit("edtProxyServer");
    AddRow(form, "Proxy server:", edtProxyServer_);
    speProxyPort_ = MakeSpin("speProxyPort", kPortMin, kPortMax, 1);
    AddRow(form, "Proxy port:", speProxyPort_);
    edtProxyUserName_ = MakeEdit("edtProxyUserName");
    AddRow(form, "Proxy username:", edtProxyUserName_);
    edtProxyPassword_ = MakeEdit("edtProxyPassword");
    edtProxyPassword_->setEchoMode(QLineEdit::Password);
    AddRow(form, "Proxy password:", edtProxyPassword_);

    // Kept for the layout the host's automation knows; never shown.
    form->addRow(MakeCheck("chbAutoConnect", "Automatically connect:"));
    form->addRow(MakeCheck("chbSendVisiblePresence", "Send visible presence"));
    form->addRow(MakeCheck("chbSendInvisiblePresence", "Send invisible presence"));
    form->addRow(MakeCheck("chbAutoStart", "Autostart with windows"));
    form->addRow(MakeCheck("chbShowOnlyRoster", "Show only roster contacts:"));

    // activated fires only on a user choice, not on setCurrentIndex; store errors from the reload
    // are shown instead of escaping the slot.
    connect(cmbAccount_, &QComboBox::activated, this, [this] {
        try {
            AccountChanged();
        } catch (const std::exception& e) {
            ShowFailure("AccountChanged", e);
        }
    });
    connect(spbNewAccount_, &QToolButton::clicked, this, &TfrmSetup::NewAccount);
    connect(spbDeleteAccount_, &QToolButton::clicked, this, &TfrmSetup::DeleteAccount);
    // The Save button shares PressOK, so it saves and also closes the window.
    connect(spbSaveAccount_, &QToolButton::clicked, this, &TfrmSetup::PressOK);
}

void TfrmSetup::BuildFileTransferPage(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout();
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->addLayout(form);

    edtDefaultPath_ = MakeEdit("edtDefaultPath");
    auto* btnBrowse = new QToolButton();
    btnBrowse->setText(QStringLiteral("..."));
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    btnBrowse->setToolTip(QStringLiteral("Select default directory"));
    AddRow(form, "Default path:", Row({edtDefaultPath_, btnBrowse}), edtDefaultPath_);

    edtRoomJID_ = MakeEdit("edtRoomJID");
    auto* btnDefaultRoom = new QPushButton(QStringLiteral("Default"));
    btnDefaultRoom->setObjectName(QStringLiteral("btnDefaultRoom"));
    AddRow(form, "Common room JID:", Row({edtRoomJID_, btnDefaultRoom}), edtRoomJID_);

    edtNickName_ = MakeEdit("edtNickName");
    AddRow(form, "Nickname:", edtNickName_);
    speFTPaketSize_ =
        MakeSpin("speFTPaketSize", ft::kPaketSizeMin, ft::kPaketSizeMax, ft::kPaketSizeStep);
    AddRow(form, "Default paket size:", speFTPaketSize_);
    cmbDefaultMethod_ = new QComboBox();
    cmbDefaultMethod_->setObjectName(QStringLiteral("cmbDefaultMethod"));
    cmbDefaultMethod_->setEditable(false);
    // "&&" shows a literal ampersand instead of marking a mnemonic.
    AddRow(form, "Drag&&Drop for:", cmbDefaultMethod_);

    chbAutoReceive_ = MakeCheck("chbAutoReceive", "Receive begins automatically:");
    chbShowFormOnAutoReceive_ = MakeCheck("chbShowFormOnAutoReceive", "Show form on auto receive:");
    chbHideFromNotRoster_ = MakeCheck("chbHideFromNotRoster", "Hide from not roster users:");
    chbHideFormOnOK_ = MakeCheck("chbHideFormOnOK", "Hide form on OK button");
    chbSendFileHash_ = MakeCheck("chbSendFileHash", "Send file MD5 hash");
    chbJoinFTRoom_ = MakeCheck("chbJoinFTRoom", "Join common file transfer room");
    for (QCheckBox* check : {chbAutoReceive_, chbShowFormOnAutoReceive_, chbHideFromNotRoster_,
                             chbHideFormOnOK_, chbSendFileHash_, chbJoinFTRoom_}) {
        layout->addWidget(check);
    }
    layout->addStretch(1);

    connect(btnBrowse, &QToolButton::clicked, this, &TfrmSetup::Browse);
    connect(btnDefaultRoom, &QPushButton::clicked, this, &TfrmSetup::DefaultRoom);
    // Keeps "show form on auto receive" usable only while auto receive is checked.
    connect(chbAutoReceive_, &QCheckBox::toggled, this, [this] { UpdateAutoReceive(); });
    connect(speFTPaketSize_, &QSpinBox::valueChanged, this, [this] { ApplyLimitRules(); });
}

void TfrmSetup::BuildInBandPage(QWidget* page) {
    // Builds one speed group of three spin boxes with the shared speed range, step and byte
    // suffix, and hands them back through `out` in the order total, in, out.
    const auto speedGroup = [](const char* name, const char* title,
                               std::array<const char*, 3> spins, std::array<QSpinBox*, 3>& out) {
        QGroupBox* group = MakeGroup(name, title);
        auto* form = MakeForm(group);
        const char* captions[] = {"Max. speed:", "Max. speed in:", "Max. speed out:"};
        for (std::size_t i = 0; i < 3; ++i) {
            out[i] = MakeSpin(spins[i], static_cast<int>(SetupLimits::kSpeedMin),
                              static_cast<int>(SetupLimits::kSpeedMax),
                              static_cast<int>(SetupLimits::kSpeedStep));
            out[i]->setSuffix(kBytesPerSecond);
            AddRow(form, captions[i], out[i]);
        }
        return group;
    };
    std::array<QSpinBox*, 3> summary{}, perCon{}, direct{};
    QGroupBox* grbSummary = speedGroup("grbSummarySpeed", "Summary speed limits",
                                       {"speMaxSpeed", "speMaxSpeedIn", "speMaxSpeedOut"}, summary);
    QGroupBox* grbPerCon =
        speedGroup("grbPerConSpeed", "Per connection speed limits",
                   {"speMaxSpeedPerCon", "speMaxSpeedPerConIn", "speMaxSpeedPerConOut"}, perCon);
    QGroupBox* grbDirect =
        speedGroup("grbDirectSpeed", "Direct connection speed limits",
                   {"speDirectMaxSpeed", "speDirectMaxSpeedIn", "speDirectMaxSpeedOut"}, direct);
    speMaxSpeed_ = summary[0];
    speMaxSpeedIn_ = summary[1];
    speMaxSpeedOut_ = summary[2];
    speMaxSpeedPerCon_ = perCon[0];
    speMaxSpeedPerConIn_ = perCon[1];
    speMaxSpeedPerConOut_ = perCon[2];
    speDirectMaxSpeed_ = direct[0];
    speDirectMaxSpeedIn_ = direct[1];
    speDirectMaxSpeedOut_ = direct[2];
    chbAuto_ = MakeCheck("chbAuto", "Auto");
    // MakeForm installed a QFormLayout on the group, so the cast holds; Auto sits below the three
    // summary spins.
    qobject_cast<QFormLayout*>(grbSummary->layout())->addRow(chbAuto_);

    QGroupBox* grbConnections = MakeGroup("grbConnections", "Connections settings");
    auto* form = MakeForm(grbConnections);
    speMaxConnections_ = MakeSpin("speMaxConnections", SetupLimits::kConnectionsMin,
                                  SetupLimits::kConnectionsMax, 1);
    AddRow(form, "Max. connections:", speMaxConnections_);
    speMinConnections_ = MakeSpin("speMinConnections", SetupLimits::kConnectionsMin,
                                  SetupLimits::kConnectionsMax, 1);
    AddRow(form, "Min. connections:", speMinConnections_);
    chbAutoConnections_ = MakeCheck("chbAutoConnections", "Auto connections:");
    form->addRow(chbAutoConnections_);
    chbUseDirectConnect_ = MakeCheck("chbUseDirectConnect", "Use direct connect:");
    form->addRow(chbUseDirectConnect_);

    // Two by two grid; the empty row 2 takes the spare height so the groups stay at the top.
    auto* grid = new QGridLayout(page);
    grid->addWidget(grbSummary, 0, 0);
    grid->addWidget(grbPerCon, 0, 1);
    grid->addWidget(grbDirect, 1, 0);
    grid->addWidget(grbConnections, 1, 1);
    grid->setRowStretch(2, 1);

    // Any change of a limit spin or of the two check boxes below re-runs the limit rules on the
    // whole page.
    for (QSpinBox* spin :
         {speMaxSpeed_, speMaxSpeedIn_, speMaxSpeedOut_, speMaxSpeedPerCon_, speMaxSpeedPerConIn_,
          speMaxSpeedPerConOut_, speDirectMaxSpeed_, speDirectMaxSpeedIn_, speDirectMaxSpeedOut_,
          speMaxConnections_, speMinConnections_}) {
        connect(spin, &QSpinBox::valueChanged, this, [this] { ApplyLimitRules(); });
    }
    for (QCheckBox* check : {chbAuto_, chbUseDirectConnect_}) {
        connect(check, &QCheckBox::toggled, this, [this] { ApplyLimitRules(); });
    }
}

void TfrmSetup::BuildSocks5Page(QWidget* page) {
    QGroupBox* grbSpeed = MakeGroup("grbSocks5Speed", "Speed limits");
    auto* speedForm = MakeForm(grbSpeed);
    // The SOCKS5 spins start with the byte step; Load and UnitChanged later set step and suffix to
    // the stored unit.
    spePPMaxSpeedIn_ =
        MakeSpin("spePPMaxSpeedIn", static_cast<int>(Socks5SpeedUnits::kMin),
                 static_cast<int>(Socks5SpeedUnits::kMax), Socks5SpeedUnits::kBytesStep);
    AddRow(speedForm, "Max. speed in:", spePPMaxSpeedIn_);
    spePPMaxSpeedOut_ =
        MakeSpin("spePPMaxSpeedOut", static_cast<int>(Socks5SpeedUnits::kMin),
                 static_cast<int>(Socks5SpeedUnits::kMax), Socks5SpeedUnits::kBytesStep);
    AddRow(speedForm, "Max. speed out:", spePPMaxSpeedOut_);
    // Touches only the two spins, so it can run before the radio buttons exist.
    ShowSocks5Unit(true);
    rbnBytes_ = new QRadioButton(QStringLiteral("Bytes"));
    rbnBytes_->setObjectName(QStringLiteral("rbnBytes"));
    rbnKBytes_ = new QRadioButton(QStringLiteral("KBytes"));
    rbnKBytes_->setObjectName(QStringLiteral("rbnKBytes"));
    rbnBytes_->setChecked(true);
    auto* units = Row({rbnBytes_, rbnKBytes_});
    units->setObjectName(QStringLiteral("pnlUnits"));
    // Row gave the first radio button all the stretch; it is reset and a trailing stretch added so
    // both buttons sit together on the left.
    auto* unitsLayout = qobject_cast<QHBoxLayout*>(units->layout());
    unitsLayout->setStretch(0, 0);
    unitsLayout->addStretch(1);
    // AddRow names this label "lblBytes" after its buddy, so it is renamed.
    AddRow(speedForm, "Values in:", units, rbnBytes_)->setObjectName(QStringLiteral("lblUnits"));

    QGroupBox* grbProxy65 = MakeGroup("grbProxy65", "JEP-65 Proxys");
    auto* proxyGrid = new QGridLayout(grbProxy65);
    edtProxy65_ = MakeEdit("edtProxy65");
    ltbProxy65List_ = new QListWidget();
    ltbProxy65List_->setObjectName(QStringLiteral("ltbProxy65List"));
    ltbProxy65List_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    const auto makeButton = [](const char* name, const char* caption) {
        auto* button = new QPushButton(QString::fromUtf8(caption));
        button->setObjectName(QString::fromLatin1(name));
        return button;
    };
    QPushButton* btnAdd = makeButton("btnProxyAdd", "Add");
    QPushButton* btnDelete = makeButton("btnProxyDelete", "Delete");
    QPushButton* btnUp = makeButton("btnProxyUp", "Up");
    QPushButton* btnDown = makeButton("btnProxyDown", "Down");
    proxyGrid->addWidget(edtProxy65_, 0, 0);
    proxyGrid->addWidget(btnAdd, 0, 1);
    // The list spans rows 1 to 4 beside the buttons; row 4 stretches to take the spare height.
    proxyGrid->addWidget(ltbProxy65List_, 1, 0, 4, 1);
    proxyGrid->addWidget(btnDelete, 1, 1);
    proxyGrid->addWidget(btnUp, 2, 1);
    proxyGrid->addWidget(btnDown, 3, 1);
    proxyGrid->setRowStretch(4, 1);

    chbUseConnectionProxy_ = MakeCheck("chbUseConnectionProxy", "Use connection proxy");
    chbAcceptOnlyListedProxy65_ =
        MakeCheck("chbAcceptOnlyListedProxy65", "Accept only listed jep-65 proxys");
    chbHideMyIP_ = MakeCheck("chbHideMyIP", "Hide my IP (use only proxy)");

    QGroupBox* rdgCompatibility = MakeGroup("rdgCompatibility", "Compatibility settings");
    auto* compatibilityLayout = new QVBoxLayout(rdgCompatibility);
    // Button ids 0 to 2 are the numbers stored as the compatibility setting.
    rdgCompatibility_ = new QButtonGroup(this);
    const char* compatibility[] = {"Old proxy + PSI compatible", "Old proxy + TKabber compatible",
                                   "XEP-65 (ejabberd proxy)"};
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton(QString::fromUtf8(compatibility[i]));
        radio->setObjectName(QStringLiteral("rbnCompatibility%1").arg(i));
        rdgCompatibility_->addButton(radio, i);
        compatibilityLayout->addWidget(radio);
    }
    // First option as the default until Load sets the stored one.
    rdgCompatibility_->button(0)->setChecked(true);

    auto* left = new QVBoxLayout();
    left->addWidget(grbSpeed);
    left->addWidget(chbUseConnectionProxy_);
    left->addWidget(chbAcceptOnlyListedProxy65_);
    left->addWidget(chbHideMyIP_);
    left->addWidget(rdgCompatibility);
    left->addStretch(1);
    auto* layout = new QHBoxLayout(page);
    layout->addLayout(left);
    layout->addWidget(grbProxy65, 1);

    // Both radio buttons share one parent and exclude each other, so every unit change toggles
    // rbnBytes_ and this one connection covers both.
    connect(rbnBytes_, &QRadioButton::toggled, this, [this] { UnitChanged(); });
    connect(btnAdd, &QPushButton::clicked, this, &TfrmSetup::ProxyAdd);
    // Enter in the edit adds the entry as the Add button does.
    connect(edtProxy65_, &QLineEdit::returnPressed, this, &TfrmSetup::ProxyAdd);
    connect(btnDelete, &QPushButton::clicked, this, &TfrmSetup::ProxyDelete);
    connect(btnUp, &QPushButton::clicked, this, [this] { ProxyMove(true); });
    connect(btnDown, &QPushButton::clicked, this, [this] { ProxyMove(false); });
}

// The account shown in the combo box; empty when it has no items.
QString TfrmSetup::AccountText() const {
    return cmbAccount_->currentText();
}

// Selecting the account runs Load first; the connection fields are filled afterwards from the
// request and the host registry, not from the store.
void TfrmSetup::Open() {
    SelectAccount(Q(request_.accountJid));

    std::optional<HostAccountInfo> host;
    if (request_.registry != nullptr) {
        host = ReadHostAccount(*request_.registry, request_.accountJid);
    }
    // Only when the host has info with a non-empty password is the connection page hidden,
    // disabled and skipped in favour of the file-transfer page.
    if (host && !host->password.empty()) {
        // Ctrl+Tab skips disabled pages only, hidden ones it would still show.
        const int page = pgcSetup_->indexOf(tbsConnection_);
        pgcSetup_->setTabVisible(page, false);
        pgcSetup_->setTabEnabled(page, false);
        pgcSetup_->setCurrentWidget(tbsFileTransfer_);
    }

    // User name, resource and server come from the node, resource and domain parts of the account
    // JID.
    edtUserName_->setText(Q(JidNode(request_.accountJid)));
    edtResource_->setText(Q(JidResource(request_.accountJid)));
    edtServer_->setText(Q(JidDomain(request_.accountJid)));
    edtHost_->setText(host ? Q(host->serverIp) : QString());
    speServerPort_->setValue(host ? host->serverPort : kServerPort);
    const int hostType = request_.hostProxyType;
    // Host proxy types 0 to 4 map to items 0, 4, 1, 2, 3: host type 2 selects item 1, "SOCKS 4
    // proxy"; a negative type or one above 4 selects "(No proxy)".
    cmbProxyType_->setCurrentIndex(
        hostType >= 0 && hostType < static_cast<int>(std::size(kHostProxyTypeToItem))
            ? kHostProxyTypeToItem[hostType]
            : 0);
    edtProxyServer_->setText(Q(request_.proxyServer));
    // An unparsable port becomes 0, and setValue clamps it to kPortMin, so the field shows 1.
    speProxyPort_->setValue(ParseNumber<int>(request_.proxyPort).value_or(0));
    edtProxyUserName_->setText(Q(request_.proxyUserName));
    // The proxy password is never shown.
    edtProxyPassword_->clear();

    show();
    raise();
    activateWindow();
}

// Looks the name up exactly and case-sensitively; an unknown name is appended and selected.
// AccountChanged is called directly because setCurrentIndex does not emit activated.
void TfrmSetup::SelectAccount(const QString& account) {
    int index = cmbAccount_->findText(account, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        cmbAccount_->addItem(account);
        index = cmbAccount_->count() - 1;
    }
    cmbAccount_->setCurrentIndex(index);
    AccountChanged();
}

void TfrmSetup::AccountChanged() {
    // The delete button is disabled for the default account, compared without regard to case.
    spbDeleteAccount_->setEnabled(!EqualsIgnoreCase(S(AccountText()), s::kDefaultAccount));
    // Sorts the combo box items by text after every account change.
    cmbAccount_->model()->sort(0);
    Load();
}

// Does nothing without an account name or a store. ready_ stays false while controls are filled,
// so their signals do not run the limit or unit logic; the Ready guard sets it back even if a read
// throws, and the exception reaches the caller.
void TfrmSetup::Load() {
    const std::string account = S(AccountText());
    if (account.empty() || request_.settings == nullptr) {
        return;
    }
    ready_ = false;
    struct Ready {
        bool& flag;
        ~Ready() { flag = true; }
    } ready{ready_};
    {
        TRegFileSettings& st = *request_.settings;
        AccountKey key(st, account);
        // Reads one setting from the open account key in dialog mode.
        const auto read = [&st](const auto& setting) { return Read(st, setting, kDialog); };

        edtRoomJID_->setText(Q(read(t::kRoomJid)));
        edtNickName_->setText(Q(read(t::kNickName)));
        chbJoinFTRoom_->setChecked(read(t::kJoinFTRoom));
        chbHideFromNotRoster_->setChecked(read(t::kHideFromNotRoster));
        const QString method = Q(read(t::kDefaultMethod));
        // MatchFixedString compares without case; an unknown method gives -1, which max turns into
        // item 0.
        cmbDefaultMethod_->setCurrentIndex(
            std::max(0, cmbDefaultMethod_->findText(method, Qt::MatchFixedString)));
        // The default download folder is used when no path is stored.
        edtDefaultPath_->setText(Q(ReadOr(st, t::kDefaultPath, s::DefaultDownloadFolder())));
        chbAutoReceive_->setChecked(read(t::kAutoReceive));
        chbShowFormOnAutoReceive_->setChecked(read(t::kShowFormOnAutoReceive));
        // The stored packet size is clamped into the packet-size range before it is shown.
        speFTPaketSize_->setValue(ft::ClampPaketSize(read(t::kPaketSize)));
        chbSendFileHash_->setChecked(read(t::kSendFileHash));
        chbHideFormOnOK_->setChecked(read(t::kHideFormOnOK));

        // The password is never shown; Save writes it only when something was typed.
        edtPassword_->clear();

        const auto cardinal = [&](QSpinBox* spin, const s::CardinalSetting& setting) {
            spin->setValue(ToSpin(read(setting)));
        };
        cardinal(speMaxSpeed_, t::kMaxSpeed);
        cardinal(speMaxSpeedIn_, t::kMaxSpeedIn);
        cardinal(speMaxSpeedOut_, t::kMaxSpeedOut);
        cardinal(speMaxSpeedPerCon_, t::kMaxSpeedPerCon);
        cardinal(speMaxSpeedPerConIn_, t::kMaxSpeedPerConIn);
        cardinal(speMaxSpeedPerConOut_, t::kMaxSpeedPerConOut);
        cardinal(speDirectMaxSpeed_, t::kDirectMaxSpeed);
        cardinal(speDirectMaxSpeedIn_, t::kDirectMaxSpeedIn);
        cardinal(speDirectMaxSpeedOut_, t::kDirectMaxSpeedOut);
        speMaxConnections_->setValue(read(t::kMaxConnections));
        speMinConnections_->setValue(read(t::kMinConnections));
        chbAutoConnections_->setChecked(read(t::kAutoConnections));
        chbUseDirectConnect_->setChecked(read(t::kUseDirectConnect));
        chbAuto_->setChecked(read(t::kAutoSummarySpeed));

        // FromStored picks bytes or KBytes from the two stored speeds and the stored bytes flag,
        // and gives the values and step to show in that unit.
        const Socks5SpeedUnits units = Socks5SpeedUnits::FromStored(
            read(t::kSocks5MaxSpeedIn), read(t::kSocks5MaxSpeedOut), read(t::kPPSpeedBytes));
        (units.InBytes() ? rbnBytes_ : rbnKBytes_)->setChecked(true);
        for (QSpinBox* spin : {spePPMaxSpeedIn_, spePPMaxSpeedOut_}) {
            spin->setSingleStep(units.step);
        }
        ShowSocks5Unit(units.InBytes());
        spePPMaxSpeedIn_->setValue(static_cast<int>(units.in));
        spePPMaxSpeedOut_->setValue(static_cast<int>(units.out));
        // button() returns null for an id outside 0 to 2, so an out-of-range stored value checks
        // the first option.
        QAbstractButton* compatibility = rdgCompatibility_->button(read(t::kCompatibility));
        (compatibility != nullptr ? compatibility : rdgCompatibility_->button(0))->setChecked(true);
        chbUseConnectionProxy_->setChecked(read(t::kUseConnectionProxy));
        chbAcceptOnlyListedProxy65_->setChecked(read(t::kAcceptOnlyListedProxy65));
        chbHideMyIP_->setChecked(read(t::kHideMyIP));
        // Splits the stored list into entries and shows them without any selection.
        ShowProxyModel(ProxyListModel(s::SplitProxyList(read(t::kProxy65List))));
    }
    // Set here rather than left to the guard, which runs only at the end of the function, so that
    // ApplyLimitRules below does not return early.
    ready_ = true;
    // Runs the limit rules once on the loaded values, then updates the auto-receive dependency.
    ApplyLimitRules();
    UpdateAutoReceive();
}

// Writes every page's controls to the current account's key; store errors propagate to PressOK.
void TfrmSetup::Save() {
    const std::string account = S(AccountText());
    if (account.empty() || request_.settings == nullptr) {
        return;
    }
    TRegFileSettings& st = *request_.settings;
    AccountKey key(st, account);

    Write(st, t::kRoomJid, S(edtRoomJID_->text()));
    Write(st, t::kNickName, S(edtNickName_->text()));
    Write(st, t::kJoinFTRoom, chbJoinFTRoom_->isChecked());
    Write(st, t::kHideFromNotRoster, chbHideFromNotRoster_->isChecked());
    Write(st, t::kDefaultMethod, S(cmbDefaultMethod_->currentText()));
    Write(st, t::kDefaultPath, S(edtDefaultPath_->text()));
    Write(st, t::kAutoReceive, chbAutoReceive_->isChecked());
    Write(st, t::kShowFormOnAutoReceive, chbShowFormOnAutoReceive_->isChecked());
    Write(st, t::kPaketSize, speFTPaketSize_->value());
    Write(st, t::kSendFileHash, chbSendFileHash_->isChecked());
    Write(st, t::kHideFormOnOK, chbHideFormOnOK_->isChecked());

    // An empty password field leaves the stored password as it was.
    if (!edtPassword_->text().isEmpty()) {
        Write(st, t::kPassword, ScramblePassword(S(edtPassword_->text())));
    }

    const auto cardinal = [&](const s::CardinalSetting& setting, const QSpinBox* spin) {
        Write(st, setting, static_cast<std::uint32_t>(spin->value()));
    };
    cardinal(t::kMaxSpeed, speMaxSpeed_);
    cardinal(t::kMaxSpeedIn, speMaxSpeedIn_);
    cardinal(t::kMaxSpeedOut, speMaxSpeedOut_);
    cardinal(t::kMaxSpeedPerCon, speMaxSpeedPerCon_);
    cardinal(t::kMaxSpeedPerConIn, speMaxSpeedPerConIn_);
    cardinal(t::kMaxSpeedPerConOut, speMaxSpeedPerConOut_);
    cardinal(t::kDirectMaxSpeed, speDirectMaxSpeed_);
    cardinal(t::kDirectMaxSpeedIn, speDirectMaxSpeedIn_);
    cardinal(t::kDirectMaxSpeedOut, speDirectMaxSpeedOut_);
    Write(st, t::kMaxConnections, speMaxConnections_->value());
    Write(st, t::kMinConnections, speMinConnections_->value());
    Write(st, t::kAutoConnections, chbAutoConnections_->isChecked());
    Write(st, t::kUseDirectConnect, chbUseDirectConnect_->isChecked());
    Write(st, t::kAutoSummarySpeed, chbAuto_->isChecked());

    // The current step tells StoredIn and StoredOut which unit the shown values are in when they
    // convert them back for storage.
    Socks5SpeedUnits units;
    units.in = spePPMaxSpeedIn_->value();
    units.out = spePPMaxSpeedOut_->value();
    units.step = spePPMaxSpeedIn_->singleStep();
    Write(st, t::kSocks5MaxSpeedIn, static_cast<std::uint32_t>(units.StoredIn()));
    Write(st, t::kSocks5MaxSpeedOut, static_cast<std::uint32_t>(units.StoredOut()));
    Write(st, t::kPPSpeedBytes, rbnBytes_->isChecked());
    // checkedId gives -1 when no option is checked, which is stored as 0.
    Write(st, t::kCompatibility, std::max(0, rdgCompatibility_->checkedId()));
    Write(st, t::kUseConnectionProxy, chbUseConnectionProxy_->isChecked());
    Write(st, t::kAcceptOnlyListedProxy65, chbAcceptOnlyListedProxy65_->isChecked());
    Write(st, t::kHideMyIP, chbHideMyIP_->isChecked());
    // Entries are joined with the list separator: two entries "a" and "b" give "a", separator,
    // "b"; an empty list writes an empty string.
    std::string list;
    const ProxyListModel proxies = ProxyModelFromList();
    for (const std::string& entry : proxies.Entries()) {
        if (!list.empty()) {
            list += s::kProxyListSeparator;
        }
        list += entry;
    }
    Write(st, t::kProxy65List, list);
}

// A failed save shows the error and keeps the window open with the edits. Errors thrown by the
// host callback are only logged, and the window still closes.
void TfrmSetup::PressOK() {
    try {
        Save();
    } catch (const std::exception& e) {
        ShowFailure("Save", e);
        return;
    }
    if (request_.onSaved) {
        try {
            request_.onSaved();
        } catch (const std::exception& e) {
            Log(kClassName, e.what());
        }
    }
    close();
}

// Closes, and through WA_DeleteOnClose destroys, the visible window once another window becomes
// active, unless one of its own child dialogs is open.
void TfrmSetup::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow() &&
        childDialogs_ == 0) {
        close();
    }
}

// Copies the speed values and the two flags into SetupLimits, lets Apply adjust them, and writes
// back only the values Apply may change. applying_ is set meanwhile because each setValue emits
// valueChanged, which would call this method again.
void TfrmSetup::ApplyLimitRules() {
    if (!ready_ || applying_) {
        return;
    }
    SetupLimits l;
    l.maxSpeed = speMaxSpeed_->value();
    l.maxSpeedIn = speMaxSpeedIn_->value();
    l.maxSpeedOut = speMaxSpeedOut_->value();
    l.perCon = speMaxSpeedPerCon_->value();
    l.perConIn = speMaxSpeedPerConIn_->value();
    l.perConOut = speMaxSpeedPerConOut_->value();
    l.direct = speDirectMaxSpeed_->value();
    l.directIn = speDirectMaxSpeedIn_->value();
    l.directOut = speDirectMaxSpeedOut_->value();
    l.maxConnections = speMaxConnections_->value();
    l.autoSummary = chbAuto_->isChecked();
    l.useDirectConnect = chbUseDirectConnect_->isChecked();
    l.Apply();

    applying_ = true;
    chbUseDirectConnect_->setChecked(l.useDirectConnect);
    chbUseDirectConnect_->setEnabled(l.useDirectConnectEnabled);
    speMaxSpeed_->setValue(static_cast<int>(l.maxSpeed));
    speMaxSpeedIn_->setValue(static_cast<int>(l.maxSpeedIn));
    speMaxSpeedOut_->setValue(static_cast<int>(l.maxSpeedOut));
    speMaxSpeedPerCon_->setValue(static_cast<int>(l.perCon));
    speDirectMaxSpeed_->setValue(static_cast<int>(l.direct));
    applying_ = false;
}

// Converts the two shown speeds into the newly chosen unit. The spin's step tells which unit the
// values were shown in before the switch; the step, suffix and values are then set for the new
// unit.
void TfrmSetup::UnitChanged() {
    if (!ready_) {
        return;
    }
    Socks5SpeedUnits units;
    units.in = spePPMaxSpeedIn_->value();
    units.out = spePPMaxSpeedOut_->value();
    units.step = spePPMaxSpeedIn_->singleStep();
    if (rbnBytes_->isChecked()) {
        units.SwitchToBytes();
    } else {
        units.SwitchToKBytes();
    }
    for (QSpinBox* spin : {spePPMaxSpeedIn_, spePPMaxSpeedOut_}) {
        spin->setSingleStep(units.step);
    }
    ShowSocks5Unit(units.InBytes());
    spePPMaxSpeedIn_->setValue(static_cast<int>(units.in));
    spePPMaxSpeedOut_->setValue(static_cast<int>(units.out));
}

// Sets the suffix of both SOCKS5 speed spins to the byte or KByte unit.
void TfrmSetup::ShowSocks5Unit(bool bytes) {
    for (QSpinBox* spin : {spePPMaxSpeedIn_, spePPMaxSpeedOut_}) {
        spin->setSuffix(bytes ? kBytesPerSecond : kKBytesPerSecond);
    }
}

// Follows the auto-receive check box; called from its signal and at the end of Load.
void TfrmSetup::UpdateAutoReceive() {
    chbShowFormOnAutoReceive_->setEnabled(chbAutoReceive_->isChecked());
}

// The child counter covers only the picker call, so the window cannot close itself while the
// dialog has the focus; an error keeps the current path.
void TfrmSetup::Browse() {
    std::optional<QString> folder;
    try {
        ChildDialog child(*this);
        folder = folderPicker_(this, edtDefaultPath_->text());
    } catch (const std::exception& e) {
        ShowFailure("Browse", e);
    }
    if (folder) {
        edtDefaultPath_->setText(*folder);
    }
}

// Replaces the room JID with the built-in default.
void TfrmSetup::DefaultRoom() {
    edtRoomJID_->setText(Q(ft::kRoomJidDefault));
}

// The child scope ends right after the prompt, before SelectAccount loads anything; a cancelled
// prompt or an empty name changes nothing.
void TfrmSetup::NewAccount() {
    try {
        std::optional<QString> name;
        {
            ChildDialog child(*this);
            name = namePrompt_(this);
        }
        if (name && !name->isEmpty()) {
            SelectAccount(*name);
        }
    } catch (const std::exception& e) {
        ShowFailure("NewAccount", e);
    }
}

// Takes the store lock and deletes the account key; the lock is released whether or not the delete
// throws. Then the item is dropped, the first remaining one is selected and reloaded; with no
// items left Load returns at once.
void TfrmSetup::DeleteAccount() {
    try {
        const std::string account = S(AccountText());
        if (account.empty() || request_.settings == nullptr) {
            return;
        }
        TRegFileSettings& st = *request_.settings;
        if (!st.Lock(true)) {
            throw SettingsError("Settings lock faild");
        }
        try {
            st.DeleteKey(account);
        } catch (...) {
            st.Unlock();
            throw;
        }
        st.Unlock();
        cmbAccount_->removeItem(cmbAccount_->currentIndex());
        if (cmbAccount_->count() > 0) {
            cmbAccount_->setCurrentIndex(0);
        }
        AccountChanged();
    } catch (const std::exception& e) {
        ShowFailure("DeleteAccount", e);
    }
}

// Takes the list's entries and the row numbers of its selected items as a fresh model, so each
// edit works on what is currently shown.
ProxyListModel TfrmSetup::ProxyModelFromList() const {
    std::vector<std::string> entries;
    std::set<std::size_t> selection;
    for (int row = 0; row < ltbProxy65List_->count(); ++row) {
        const QListWidgetItem* item = ltbProxy65List_->item(row);
        entries.push_back(S(item->text()));
        if (item->isSelected()) {
            selection.insert(static_cast<std::size_t>(row));
        }
    }
    ProxyListModel model(std::move(entries));
    model.SetSelection(std::move(selection));
    return model;
}

// Rebuilds the list from the model; each selected row is added to the selection with the Select
// flag, so earlier ones stay selected and the last becomes the current item.
void TfrmSetup::ShowProxyModel(const ProxyListModel& model) {
    ltbProxy65List_->clear();
    for (const std::string& entry : model.Entries()) {
        ltbProxy65List_->addItem(Q(entry));
    }
    for (std::size_t row : model.Selection()) {
        QListWidgetItem* item = ltbProxy65List_->item(static_cast<int>(row));
        ltbProxy65List_->setCurrentItem(item, QItemSelectionModel::Select);
    }
}

// The edit is only rewritten when Add accepts the text, and then shows the text as it stands after
// Add.
void TfrmSetup::ProxyAdd() {
    ProxyListModel model = ProxyModelFromList();
    std::string text = S(edtProxy65_->text());
    if (model.Add(text)) {
        ShowProxyModel(model);
        edtProxy65_->setText(Q(text));
    }
}

// Removes the selected rows and shows the result.
void TfrmSetup::ProxyDelete() {
    ProxyListModel model = ProxyModelFromList();
    model.DeleteSelected();
    ShowProxyModel(model);
}

// The list is redrawn only when the model reports that the move took place.
void TfrmSetup::ProxyMove(bool up) {
    ProxyListModel model = ProxyModelFromList();
    if (up ? model.MoveUp() : model.MoveDown()) {
        ShowProxyModel(model);
    }
}

// Logs the failing step and error text, then opens an error box without blocking; the child
// counter stays raised until the box finishes.
void TfrmSetup::ShowFailure(const char* where, const std::exception& e) {
    Log(kClassName, std::string(where) + ": " + e.what());
    // A child of this window, so that showing it does not count as losing the
    // focus; the window stays open with the user's edits.
    auto* box = new QMessageBox(QMessageBox::Critical, Q(kTitleError), QString::fromUtf8(e.what()),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("msgError"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    ++childDialogs_;
    connect(box, &QDialog::finished, this, [this] { --childDialogs_; });
    box->open();
}

}  // namespace qfx
