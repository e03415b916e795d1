// TfrmSetup: the settings window of one account. Shows the values stored for
// the account, lets the user edit them, and on OK writes every value back,
// calls the request's onSaved (the plug-in rereads its settings) and closes.
// Cancel, or the window losing the focus while none of its own child dialogs
// is open, closes it without saving. A closed window deletes itself.
//
// Controls (objectName; the automation of the host finds them by these):
//   window "frmSetup", page control pgcSetup with the pages tbsConnection,
//   tbsFileTransfer, tbsInBandStream, tbsSocks5; buttons btbOK, btbCancel.
//   Connection: cmbAccount, edtUserName, edtPassword, edtServer, edtResource,
//     edtHost, speServerPort, cmbProxyType, edtProxyServer, speProxyPort,
//     edtProxyUserName, edtProxyPassword; hidden: spbNewAccount,
//     spbDeleteAccount, spbSaveAccount, chbAutoConnect, chbSendVisiblePresence,
//     chbSendInvisiblePresence, chbAutoStart, chbShowOnlyRoster.
//   FileTransfer: edtDefaultPath, btnBrowse, edtRoomJID, btnDefaultRoom,
//     edtNickName, speFTPaketSize, cmbDefaultMethod, chbAutoReceive,
//     chbShowFormOnAutoReceive, chbHideFromNotRoster, chbHideFormOnOK,
//     chbSendFileHash, chbJoinFTRoom.
//   In-band Stream: groups grbSummarySpeed (speMaxSpeed, speMaxSpeedIn,
//     speMaxSpeedOut, chbAuto), grbPerConSpeed (speMaxSpeedPerCon,
//     speMaxSpeedPerConIn, speMaxSpeedPerConOut), grbDirectSpeed
//     (speDirectMaxSpeed, speDirectMaxSpeedIn, speDirectMaxSpeedOut),
//     grbConnections (speMaxConnections, speMinConnections,
//     chbAutoConnections, chbUseDirectConnect).
//   SOCKS5: grbSocks5Speed (spePPMaxSpeedIn, spePPMaxSpeedOut, rbnBytes,
//     rbnKBytes), grbProxy65 (edtProxy65, ltbProxy65List, btnProxyAdd,
//     btnProxyDelete, btnProxyUp, btnProxyDown), chbUseConnectionProxy,
//     chbAcceptOnlyListedProxy65, chbHideMyIP, radio group rdgCompatibility
//     (rbnCompatibility0..2).
//   Every caption label is named after its control with "lbl" for the prefix
//   (lblServer for edtServer); the "Values in:" label is lblUnits.
//
// Lifetime: the request's settings store and registry must outlive the
// window. User-interface thread only. Open() may throw (store errors); slots
// catch, log and report their errors themselves.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "plugin/PluginUi.h"
#include "ui/ProxyListModel.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace qfx {

class TfrmSetup : public QWidget {
    Q_OBJECT

  public:
    // Asks for a folder, starting at `current`; nothing when cancelled.
    using FolderPicker =
        std::function<std::optional<QString>(QWidget* parent, const QString& current)>;
    // Asks for an account name; nothing when cancelled.
    using NamePrompt = std::function<std::optional<QString>(QWidget* parent)>;

    // Builds the window (step 1 of opening); Open() does the rest.
    explicit TfrmSetup(const SetupRequest& request, QWidget* owner = nullptr);
    ~TfrmSetup() override;

    // Selects the request's account and loads its values, hides the
    // connection page when the host's account store knows the password, fills
    // the connection page from the host and shows the window.
    void Open();

    // The platform dialogs, replaceable for tests.
    void SetFolderPicker(FolderPicker picker) { folderPicker_ = std::move(picker); }
    void SetNamePrompt(NamePrompt prompt) { namePrompt_ = std::move(prompt); }

    QString AccountText() const;

  public slots:
    // OK (also spbSaveAccount): writes every value, tells the plug-in,
    // closes. A store error keeps the window open and is shown.
    void PressOK();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void BuildConnectionPage(QWidget* page);
    void BuildFileTransferPage(QWidget* page);
    void BuildInBandPage(QWidget* page);
    void BuildSocks5Page(QWidget* page);

    void SelectAccount(const QString& account);
    void AccountChanged();
    void Load();
    void Save();
    void FillConnectionFromHost();

    void ApplyLimitRules();
    void UnitChanged();
    // The SOCKS5 limits' unit: bytes or units of 1024 bytes per second.
    void ShowSocks5Unit(bool bytes);
    void UpdateAutoReceive();
    void Browse();
    void DefaultRoom();
    void NewAccount();
    void DeleteAccount();

    void ProxyAdd();
    void ProxyDelete();
    void ProxyMove(bool up);
    ProxyListModel ProxyModelFromList() const;
    void ShowProxyModel(const ProxyListModel& model);

    void ShowFailure(const char* where, const std::exception& e);

    // A child dialog is open while alive: losing the focus to it is no reason
    // to close.
    class ChildDialog;

    SetupRequest request_;
    FolderPicker folderPicker_;
    NamePrompt namePrompt_;
    bool ready_ = false;     // false while the window fills its own controls
    bool applying_ = false;  // the limit rules are writing back
    int childDialogs_ = 0;

    QTabWidget* pgcSetup_ = nullptr;
    QWidget* tbsConnection_ = nullptr;
    QWidget* tbsFileTransfer_ = nullptr;
    QWidget* tbsInBandStream_ = nullptr;
    QWidget* tbsSocks5_ = nullptr;

    QComboBox* cmbAccount_ = nullptr;
    QLineEdit* edtUserName_ = nullptr;
    QLineEdit* edtPassword_ = nullptr;
    QLineEdit* edtServer_ = nullptr;
    QLineEdit* edtResource_ = nullptr;
    QLineEdit* edtHost_ = nullptr;
    QSpinBox* speServerPort_ = nullptr;
    QComboBox* cmbProxyType_ = nullptr;
    QLineEdit* edtProxyServer_ = nullptr;
    QSpinBox* speProxyPort_ = nullptr;
    QLineEdit* edtProxyUserName_ = nullptr;
    QLineEdit* edtProxyPassword_ = nullptr;
    QToolButton* spbNewAccount_ = nullptr;
    QToolButton* spbDeleteAccount_ = nullptr;
    QToolButton* spbSaveAccount_ = nullptr;

    QLineEdit* edtDefaultPath_ = nullptr;
    QLineEdit* edtRoomJID_ = nullptr;
    QLineEdit* edtNickName_ = nullptr;
    QSpinBox* speFTPaketSize_ = nullptr;
    QComboBox* cmbDefaultMethod_ = nullptr;
    QCheckBox* chbAutoReceive_ = nullptr;
    QCheckBox* chbShowFormOnAutoReceive_ = nullptr;
    QCheckBox* chbHideFromNotRoster_ = nullptr;
    QCheckBox* chbHideFormOnOK_ = nullptr;
    QCheckBox* chbSendFileHash_ = nullptr;
    QCheckBox* chbJoinFTRoom_ = nullptr;

    QSpinBox* speMaxSpeed_ = nullptr;
    QSpinBox* speMaxSpeedIn_ = nullptr;
    QSpinBox* speMaxSpeedOut_ = nullptr;
    QCheckBox* chbAuto_ = nullptr;
    QSpinBox* speMaxSpeedPerCon_ = nullptr;
    QSpinBox* speMaxSpeedPerConIn_ = nullptr;
    QSpinBox* speMaxSpeedPerConOut_ = nullptr;
    QSpinBox* speDirectMaxSpeed_ = nullptr;
    QSpinBox* speDirectMaxSpeedIn_ = nullptr;
    QSpinBox* speDirectMaxSpeedOut_ = nullptr;
    QSpinBox* speMaxConnections_ = nullptr;
    QSpinBox* speMinConnections_ = nullptr;
    QCheckBox* chbAutoConnections_ = nullptr;
    QCheckBox* chbUseDirectConnect_ = nullptr;

    QSpinBox* spePPMaxSpeedIn_ = nullptr;
    QSpinBox* spePPMaxSpeedOut_ = nullptr;
    QRadioButton* rbnBytes_ = nullptr;
    QRadioButton* rbnKBytes_ = nullptr;
    QLineEdit* edtProxy65_ = nullptr;
    QListWidget* ltbProxy65List_ = nullptr;
    QCheckBox* chbUseConnectionProxy_ = nullptr;
    QCheckBox* chbAcceptOnlyListedProxy65_ = nullptr;
    QCheckBox* chbHideMyIP_ = nullptr;
    QButtonGroup* rdgCompatibility_ = nullptr;
};

}  // namespace qfx
