// The host's main window: connection state and presence choice, the roster
// (contacts with their online resources, the plug-in's items in each
// contact's context menu, files dropped onto a contact handed to the
// plug-in), and the list of the plug-in's notifier items under it (a click
// calls NotifierClick). The "Plug-in" menu opens the plug-in's settings and
// its about box.
//
// Implements IHostShell for the host object. It refers to the roster and,
// once set, the host object; both must outlive it (or SetHost(nullptr)).
//
// Object names (for automation and tests): window "frmRoster"; lblConnection,
// cmbPresence, btnConnect, treContacts, lstNotifiers; actions actSetup,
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

#include "host/ContactTree.h"
#include "host/HostObject.h"
#include "host/IHostShell.h"
#include "host/Roster.h"

namespace qfx {

class RosterWindow final : public QMainWindow, public IHostShell {
    Q_OBJECT
  public:
    explicit RosterWindow(const Roster& roster, QWidget* parent = nullptr);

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
