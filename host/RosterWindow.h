// The host's main window: connection state and presence choice, the roster
// (contacts with their online resources, the plug-in's items in each
// contact's context menu, files dropped onto a contact handed to the
// plug-in), and the transfer list under it: the plug-in's notifier items (a
// click calls NotifierClick) and, when the plug-in tells outcomes
// (IQfxTransferNotes), finished transfers kept with their outcome until the
// person clears them, a received file offering "Open" and "Open folder"
// (context menu, double click opens). Offers and outcomes also raise a
// desktop notification where the platform has a tray (none offscreen). The
// "Plug-in" menu opens the plug-in's settings and its about box.
//
// Implements IHostShell for the host object. It refers to the roster and,
// once set, the host object; both must outlive it (or SetHost(nullptr)).
//
// Object names (for automation and tests): window "frmRoster"; lblConnection,
// cmbPresence, btnConnect, treContacts, lstNotifiers, btnClearTransfers;
// actions actSetup,
// actAbout, actQuit.
//
// User-interface thread only.
#pragma once

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QUrl>
#include <functional>
#include <memory>

#include "host/ContactTree.h"
#include "host/HostObject.h"
#include "host/IHostShell.h"
#include "host/Roster.h"
#include "host/TransferEntry.h"

class QSystemTrayIcon;

namespace qfx {

class RosterWindow final : public QMainWindow, public IHostShell {
    Q_OBJECT
  public:
    explicit RosterWindow(const Roster& roster, QWidget* parent = nullptr);
    ~RosterWindow() override;

    void SetHost(HostObject* host);
    void SetAccount(const QString& jid);
    // The state line; "Connect" (try again now) only while not connected.
    void SetConnectionState(const QString& text, bool canConnect);
    void SetPluginAvailable(bool available);
    // Rebuilds the contact list from the roster.
    void RosterChanged();

    // The context menu of a contact (bare or full JID), as a person opens
    // it; null for an unknown contact. The caller owns the menu.
    QMenu* BuildContactMenu(const QString& jid, QWidget* parent);
    // What a drop onto the contact does: SendFiles to its best resource.
    // Returns whether the plug-in took the files.
    bool DropOnContact(const QString& bareJid, const QStringList& paths);

    QComboBox* PresenceBox() const { return presence_; }
    ContactTree* Contacts() const { return contacts_; }
    QListWidget* NotifierList() const { return notifiers_; }
    QAction* SetupAction() const { return setup_; }
    QAction* AboutAction() const { return about_; }

    // IHostShell.
    void* MainWindow() override { return static_cast<QWidget*>(this); }
    void MenuItemsChanged() override {}
    void NotifierAdded(std::int32_t id, const std::string& text) override;
    void NotifierChanged(std::int32_t id, const std::string& text) override;
    void NotifierRemoved(std::int32_t id) override;
    void NotifierTransfer(std::int32_t id, int state, const std::string& detail,
                          const std::string& path) override;

    // The entry a list line stands for.
    static TransferEntry EntryOf(const QListWidgetItem* item);
    // Runs one of EntryOf(item).Actions(); false when it offers no such one.
    bool RunTransferAction(QListWidgetItem* item, const QString& action);
    // Removes every finished entry.
    void ClearFinishedTransfers();

    // Replaceable for tests: what opens a file or folder, and what shows a
    // desktop notification.
    using Opener = std::function<void(const QUrl&)>;
    using Notifier = std::function<void(const QString& title, const QString& text)>;
    void SetOpener(Opener opener) { opener_ = std::move(opener); }
    void SetDesktopNotifier(Notifier notifier) { notify_ = std::move(notifier); }

  signals:
    void setupRequested();
    void aboutRequested();
    void connectRequested();
    void presenceChosen(int status);
    void quitRequested();
    void notifierAdded(int id, const QString& text);
    void notifierChanged(int id, const QString& text);
    void notifierRemoved(int id);
    void menuItemClicked(const QString& caption, const QString& jid);
    void filesDropped(const QString& jid, const QStringList& paths, bool taken);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void ShowContactMenu(const QPoint& pos);
    QListWidgetItem* FindNotifier(int id) const;
    void ShowTransferMenu(const QPoint& pos);
    void Show(QListWidgetItem* item, const TransferEntry& entry);
    void DesktopNotify(const QString& title, const QString& text);

    Opener opener_;
    Notifier notify_;
    std::unique_ptr<QSystemTrayIcon> tray_;

    const Roster& roster_;
    HostObject* host_ = nullptr;
    QLabel* state_;
    QComboBox* presence_;
    QPushButton* connect_;
    ContactTree* contacts_;
    QListWidget* notifiers_;
    QAction* setup_;
    QAction* about_;
};

}  // namespace qfx
