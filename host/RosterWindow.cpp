/*
 * Builds the main window's widgets in the constructor and keeps them in step with calls from its
 * owner and the host object. RosterChanged redraws the contact tree from the roster, and the
 * Notifier* calls maintain the transfer list. Each list line keeps its notifier id, name, state,
 * detail and path in item data roles. EntryOf reads these back into a TransferEntry, and Show
 * writes one out and redraws the text. Person's actions become signals, and become calls on host_
 * only while a host is set; opening files and desktop notifications go through replaceable
 * callbacks.
 */
#include "host/RosterWindow.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "host/ContactMenu.h"
#include "plugin/vaski.h"

namespace qfx {

namespace {

// Combo entries in display order; each item's data is the status that presenceChosen emits.
struct PresenceChoice {
    const char* caption;
    int status;
};
constexpr PresenceChoice kPresenceChoices[] = {
    {"Online", vask::kStatusOnline},      {"Free for chat", vask::kStatusChat},
    {"Away", vask::kStatusAway},          {"Not available", vask::kStatusXa},
    {"Do not disturb", vask::kStatusDnd}, {"Invisible", vask::kStatusInvisible},
};

// An available presence without a show value is displayed as online.
QString ShowText(const std::string& show) {
    if (show.empty()) {
        return QStringLiteral("online");
    }
    return QString::fromStdString(show);
}

}  // namespace

RosterWindow::RosterWindow(const Roster& roster, QWidget* parent)
    : QMainWindow(parent), roster_(roster) {
    setObjectName(QStringLiteral("frmRoster"));
    setWindowTitle(QStringLiteral("qfxhost"));
    resize(360, 560);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* top = new QHBoxLayout();
    state_ = new QLabel(QStringLiteral("Offline"), central);
    state_->setObjectName(QStringLiteral("lblConnection"));
    state_->setWordWrap(true);
    presence_ = new QComboBox(central);
    presence_->setObjectName(QStringLiteral("cmbPresence"));
    // Items are added before currentIndexChanged is connected, so filling the box emits no
    // presenceChosen.
    for (const PresenceChoice& c : kPresenceChoices) {
        presence_->addItem(QString::fromUtf8(c.caption), c.status);
    }
    connect_ = new QPushButton(QStringLiteral("Connect"), central);
    connect_->setObjectName(QStringLiteral("btnConnect"));
    top->addWidget(presence_);
    top->addWidget(connect_);
    layout->addLayout(top);
    layout->addWidget(state_);

    contacts_ = new ContactTree(central);
    contacts_->setObjectName(QStringLiteral("treContacts"));
    contacts_->setColumnCount(2);
    contacts_->setHeaderLabels({QStringLiteral("Contact"), QStringLiteral("Status")});
    contacts_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    layout->addWidget(contacts_, 3);

    auto* notifierCaption = new QLabel(QStringLiteral("Transfers"), central);
    layout->addWidget(notifierCaption);
    notifiers_ = new QListWidget(central);
    notifiers_->setObjectName(QStringLiteral("lstNotifiers"));
    notifiers_->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(notifiers_, 1);
    auto* clear = new QPushButton(QStringLiteral("C&lear finished"), central);
    clear->setObjectName(QStringLiteral("btnClearTransfers"));
    layout->addWidget(clear);
    connect(clear, &QPushButton::clicked, this, &RosterWindow::ClearFinishedTransfers);
    connect(notifiers_, &QWidget::customContextMenuRequested, this,
            &RosterWindow::ShowTransferMenu);
    // A double click asks for Open, which RunTransferAction refuses when the entry does not offer
    // it.
    connect(notifiers_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        RunTransferAction(item, QString::fromLatin1(kActionOpen));
    });
    // Default callbacks; SetOpener and SetDesktopNotifier replace them.
    opener_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    notify_ = [this](const QString& title, const QString& text) { DesktopNotify(title, text); };
    setCentralWidget(central);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* quit = file->addAction(QStringLiteral("&Quit"));
    quit->setObjectName(QStringLiteral("actQuit"));
    QMenu* plugin = menuBar()->addMenu(QStringLiteral("&Plug-in"));
    setup_ = plugin->addAction(QStringLiteral("&Settings..."));
    setup_->setObjectName(QStringLiteral("actSetup"));
    about_ = plugin->addAction(QStringLiteral("&About..."));
    about_->setObjectName(QStringLiteral("actAbout"));
    // The plug-in menu stays disabled until the owner reports a plug-in.
    SetPluginAvailable(false);

    connect(quit, &QAction::triggered, this, &RosterWindow::quitRequested);
    connect(setup_, &QAction::triggered, this, &RosterWindow::setupRequested);
    connect(about_, &QAction::triggered, this, &RosterWindow::aboutRequested);
    connect(connect_, &QPushButton::clicked, this, &RosterWindow::connectRequested);
    // Emits the status stored with the chosen item, not its index.
    connect(presence_, &QComboBox::currentIndexChanged, this,
            [this](int index) { emit presenceChosen(presence_->itemData(index).toInt()); });
    connect(contacts_, &QWidget::customContextMenuRequested, this, &RosterWindow::ShowContactMenu);
    connect(contacts_, &ContactTree::filesDropped, this,
            [this](const QString& jid, const QStringList& paths) { DropOnContact(jid, paths); });
    // Qt::UserRole is the same role as kIdRole below, so this reads the notifier id.
    connect(notifiers_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // A finished entry has no notifier left (id 0).
        if (host_ != nullptr && item != nullptr && item->data(Qt::UserRole).toInt() != 0) {
            host_->ClickNotifier(item->data(Qt::UserRole).toInt());
        }
    });
}

RosterWindow::~RosterWindow() = default;

void RosterWindow::SetHost(HostObject* host) {
    host_ = host;
}

void RosterWindow::SetAccount(const QString& jid) {
    setWindowTitle(QStringLiteral("qfxhost - ") + jid);
}

void RosterWindow::SetConnectionState(const QString& text, bool canConnect) {
    state_->setText(text);
    connect_->setEnabled(canConnect);
}

void RosterWindow::SetPluginAvailable(bool available) {
    setup_->setEnabled(available);
    about_->setEnabled(available);
}

void RosterWindow::RosterChanged() {
    // Rebuilt from nothing on each change, so expansion and selection are not kept.
    contacts_->clear();
    for (const Roster::Contact& c : roster_.Contacts()) {
        auto* item = new QTreeWidgetItem(contacts_);
        // Top-level items carry the bare JID in UserRole and each child item the full JID;
        // ShowContactMenu hands that value to BuildContactMenu.
        const QString bare = QString::fromStdString(c.bareJid);
        const QString name = c.name.empty() ? bare : QString::fromStdString(c.name);
        item->setText(0, c.inRoster ? name : name + QStringLiteral(" (not in roster)"));
        item->setToolTip(0, bare);
        item->setData(0, Qt::UserRole, bare);
        // The status column shows the best resource, because the roster keeps resources sorted
        // best first.
        item->setText(1, c.resources.empty() ? QStringLiteral("offline")
                                             : ShowText(c.resources.front().show));
        for (const Roster::Resource& r : c.resources) {
            auto* child = new QTreeWidgetItem(item);
            child->setText(0, QString::fromStdString(r.name));
            child->setText(1, ShowText(r.show));
            child->setData(0, Qt::UserRole, QString::fromStdString(c.FullJid(r)));
        }
        // Expanded only with two or more resources; a single one is already the status shown.
        item->setExpanded(c.resources.size() > 1);
    }
}

QMenu* RosterWindow::BuildContactMenu(const QString& jid, QWidget* parent) {
    // Find takes bare or full JIDs, so a child's full JID opens the same contact's menu.
    const Roster::Contact* contact = roster_.Find(jid.toStdString());
    if (contact == nullptr) {
        return nullptr;
    }
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("mnuContact"));
    menu->setTitle(QString::fromStdString(contact->bareJid));
    // Without a host, the menu is what ContactMenu makes of an empty item list.
    const std::vector<HostObject::MenuEntry> items =
        host_ != nullptr ? host_->MenuItems() : std::vector<HostObject::MenuEntry>{};
    for (const ContactMenuChoice& choice : ContactMenu(items, *contact)) {
        const QString caption = QString::fromStdString(choice.caption);
        auto addTarget = [&](QMenu* into, const QString& text, const std::string& target) {
            QAction* action = into->addAction(text);
            const std::int32_t itemId = choice.itemId;
            const QString targetJid = QString::fromStdString(target);
            // Captures copies, because choice and target are gone by the time the action fires;
            // the signal goes out before the host is called.
            connect(action, &QAction::triggered, this, [this, itemId, caption, targetJid] {
                emit menuItemClicked(caption, targetJid);
                if (host_ != nullptr) {
                    host_->ClickMenuItem(itemId, targetJid.toStdString());
                }
            });
            return action;
        };
        // Several targets become a submenu with one action per JID, one target a direct action,
        // and none a disabled caption.
        if (choice.jids.size() > 1) {
            QMenu* sub = menu->addMenu(caption);
            for (const std::string& target : choice.jids) {
                addTarget(sub, QString::fromStdString(target), target);
            }
        } else if (choice.jids.size() == 1) {
            addTarget(menu, caption, choice.jids.front());
        } else {
            menu->addAction(caption)->setEnabled(false);
        }
    }
    // A disabled placeholder keeps an empty menu from popping up blank.
    if (menu->isEmpty()) {
        menu->addAction(QStringLiteral("(no actions)"))->setEnabled(false);
    }
    return menu;
}

bool RosterWindow::DropOnContact(const QString& bareJid, const QStringList& paths) {
    // BestJid gives the best resource's full JID, the bare JID when the contact is offline, and an
    // empty string for an unknown contact, to which nothing is sent.
    const QString target = QString::fromStdString(roster_.BestJid(bareJid.toStdString()));
    bool taken = false;
    if (host_ != nullptr && !target.isEmpty()) {
        std::vector<std::string> list;
        for (const QString& p : paths) {
            list.push_back(p.toStdString());
        }
        taken = host_->DropFiles(target.toStdString(), list);
    }
    // The signal names the target actually used, or the dropped-on JID when there was none.
    emit filesDropped(target.isEmpty() ? bareJid : target, paths, taken);
    return taken;
}

void RosterWindow::ShowContactMenu(const QPoint& pos) {
    QTreeWidgetItem* item = contacts_->itemAt(pos);
    if (item == nullptr) {
        return;
    }
    const QString jid = item->data(0, Qt::UserRole).toString();
    QMenu* menu = BuildContactMenu(jid, this);
    if (menu == nullptr) {
        return;
    }
    // The menu frees itself once closed. The tree reports pos in viewport coordinates, so the
    // viewport does the mapping.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(contacts_->viewport()->mapToGlobal(pos));
}

// Linear scan that returns the first line whose id role equals id.
QListWidgetItem* RosterWindow::FindNotifier(int id) const {
    for (int i = 0; i < notifiers_->count(); ++i) {
        if (notifiers_->item(i)->data(Qt::UserRole).toInt() == id) {
            return notifiers_->item(i);
        }
    }
    return nullptr;
}

namespace {

// Item data roles of a transfer line; kIdRole is Qt::UserRole itself.
enum Role { kIdRole = Qt::UserRole, kNameRole, kStateRole, kDetailRole, kPathRole };

}  // namespace

TransferEntry RosterWindow::EntryOf(const QListWidgetItem* item) {
    TransferEntry e;
    if (item == nullptr) {
        return e;
    }
    e.name = item->data(kNameRole).toString();
    const QVariant state = item->data(kStateRole);
    // A line without a state role leaves the entry's state empty, as for a notifier with no
    // transfer report yet.
    if (state.isValid()) {
        e.state = static_cast<TransferState>(state.toInt());
    }
    e.detail = item->data(kDetailRole).toString();
    e.path = item->data(kPathRole).toString();
    return e;
}

void RosterWindow::Show(QListWidgetItem* item, const TransferEntry& entry) {
    item->setData(kNameRole, entry.name);
    // An entry without a state leaves any stored state in place.
    if (entry.state) {
        item->setData(kStateRole, static_cast<int>(*entry.state));
    }
    item->setData(kDetailRole, entry.detail);
    item->setData(kPathRole, entry.path);
    item->setText(entry.Text());
    item->setToolTip(entry.path);
}

void RosterWindow::NotifierAdded(std::int32_t id, const std::string& text) {
    auto* item = new QListWidgetItem(notifiers_);
    item->setData(kIdRole, id);
    TransferEntry entry;
    entry.name = QString::fromStdString(text);
    // A new line has a name only; its state comes later from NotifierTransfer.
    Show(item, entry);
    emit notifierAdded(id, item->text());
}

void RosterWindow::NotifierChanged(std::int32_t id, const std::string& text) {
    if (QListWidgetItem* item = FindNotifier(id)) {
        // Reads the stored entry first so only the name changes; an unknown id is ignored.
        TransferEntry entry = EntryOf(item);
        entry.name = QString::fromStdString(text);
        Show(item, entry);
        emit notifierChanged(id, item->text());
    }
}

void RosterWindow::NotifierTransfer(std::int32_t id, int state, const std::string& detail,
                                    const std::string& path) {
    QListWidgetItem* item = FindNotifier(id);
    // Unknown ids and states outside 0 to Failed are dropped without a signal.
    if (item == nullptr || state < 0 || state > static_cast<int>(TransferState::Failed)) {
        return;
    }
    TransferEntry entry = EntryOf(item);
    // Compared before overwriting, so a repeat of the same state, for example one carrying only a
    // new detail, raises no desktop notification.
    const bool changed = entry.state != static_cast<TransferState>(state);
    entry.state = static_cast<TransferState>(state);
    entry.detail = QString::fromStdString(detail);
    // An empty path keeps the one reported earlier.
    if (!path.empty()) {
        entry.path = QString::fromStdString(path);
    }
    Show(item, entry);
    emit notifierChanged(id, item->text());
    if (const auto note = entry.Notification(); note && changed && notify_) {
        notify_(note->first, note->second);
    }
}

void RosterWindow::NotifierRemoved(std::int32_t id) {
    QListWidgetItem* item = FindNotifier(id);
    // Lines not yet finished go at once. For an unknown id, delete gets a null pointer and does
    // nothing, and the signal is emitted either way.
    if (item != nullptr && EntryOf(item).Final()) {
        // Kept until cleared; nothing of the plug-in's is behind it now.
        item->setData(kIdRole, 0);
    } else {
        delete item;
    }
    emit notifierRemoved(id);
}

bool RosterWindow::RunTransferAction(QListWidgetItem* item, const QString& action) {
    // Read before the item can be deleted below; a null item is refused by the check that follows.
    const TransferEntry entry = EntryOf(item);
    if (item == nullptr || !entry.Actions().contains(action)) {
        return false;
    }
    if (action == QLatin1String(kActionClear)) {
        delete item;
    } else if (action == QLatin1String(kActionOpen)) {
        opener_(QUrl::fromLocalFile(entry.path));
    } else {
        opener_(QUrl::fromLocalFile(QFileInfo(entry.path).absolutePath()));
    }
    return true;
}

void RosterWindow::ClearFinishedTransfers() {
    // Walks backwards so that deleting a line does not shift the ones still to visit.
    for (int i = notifiers_->count() - 1; i >= 0; --i) {
        if (EntryOf(notifiers_->item(i)).Final()) {
            delete notifiers_->item(i);
        }
    }
}

void RosterWindow::ShowTransferMenu(const QPoint& pos) {
    QListWidgetItem* item = notifiers_->itemAt(pos);
    const QStringList actions = EntryOf(item).Actions();
    if (item == nullptr || actions.isEmpty()) {
        return;
    }
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("mnuTransfer"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Actions hold the row and a guarded list pointer rather than the item, which may be deleted
    // while the menu is open. The row is checked against the list's size when an action is
    // triggered.
    const QPointer<QListWidget> list(notifiers_);
    for (const QString& action : actions) {
        const int row = notifiers_->row(item);
        menu->addAction(action, this, [this, list, row, action] {
            if (list && row < list->count()) {
                RunTransferAction(list->item(row), action);
            }
        });
    }
    menu->popup(notifiers_->viewport()->mapToGlobal(pos));
}

void RosterWindow::DesktopNotify(const QString& title, const QString& text) {
    // The offscreen platform (tests, automation) has no desktop to show it on.
    if (QGuiApplication::platformName() == QLatin1String("offscreen") ||
        !QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) {
        return;
    }
    // Created on the first notification, taking the window's icon and title at that moment.
    if (!tray_) {
        tray_ = std::make_unique<QSystemTrayIcon>(windowIcon());
        tray_->setToolTip(windowTitle());
        tray_->show();
    }
    tray_->showMessage(title, text);
}

void RosterWindow::closeEvent(QCloseEvent* event) {
    // Closing never closes the window itself; the owner decides through quitRequested.
    event->ignore();
    emit quitRequested();
}

}  // namespace qfx
