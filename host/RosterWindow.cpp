#include "host/RosterWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QVBoxLayout>

#include "host/ContactMenu.h"
#include "plugin/vaski.h"

namespace qfx {

namespace {

struct PresenceChoice {
    const char* caption;
    int status;
};
constexpr PresenceChoice kPresenceChoices[] = {
    {"Online", vask::kStatusOnline},      {"Free for chat", vask::kStatusChat},
    {"Away", vask::kStatusAway},          {"Not available", vask::kStatusXa},
    {"Do not disturb", vask::kStatusDnd}, {"Invisible", vask::kStatusInvisible},
};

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
    layout->addWidget(notifiers_, 1);
    setCentralWidget(central);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* quit = file->addAction(QStringLiteral("&Quit"));
    quit->setObjectName(QStringLiteral("actQuit"));
    QMenu* plugin = menuBar()->addMenu(QStringLiteral("&Plug-in"));
    setup_ = plugin->addAction(QStringLiteral("&Settings..."));
    setup_->setObjectName(QStringLiteral("actSetup"));
    about_ = plugin->addAction(QStringLiteral("&About..."));
    about_->setObjectName(QStringLiteral("actAbout"));
    SetPluginAvailable(false);

    connect(quit, &QAction::triggered, this, &RosterWindow::quitRequested);
    connect(setup_, &QAction::triggered, this, &RosterWindow::setupRequested);
    connect(about_, &QAction::triggered, this, &RosterWindow::aboutRequested);
    connect(connect_, &QPushButton::clicked, this, &RosterWindow::connectRequested);
    connect(presence_, &QComboBox::currentIndexChanged, this,
            [this](int index) { emit presenceChosen(presence_->itemData(index).toInt()); });
    connect(contacts_, &QWidget::customContextMenuRequested, this, &RosterWindow::ShowContactMenu);
    connect(contacts_, &ContactTree::filesDropped, this,
            [this](const QString& jid, const QStringList& paths) { DropOnContact(jid, paths); });
    connect(notifiers_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (host_ != nullptr && item != nullptr) {
            host_->ClickNotifier(item->data(Qt::UserRole).toInt());
        }
    });
}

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
    contacts_->clear();
    for (const Roster::Contact& c : roster_.Contacts()) {
        auto* item = new QTreeWidgetItem(contacts_);
        const QString bare = QString::fromStdString(c.bareJid);
        const QString name = c.name.empty() ? bare : QString::fromStdString(c.name);
        item->setText(0, c.inRoster ? name : name + QStringLiteral(" (not in roster)"));
        item->setToolTip(0, bare);
        item->setData(0, Qt::UserRole, bare);
        item->setText(1, c.resources.empty() ? QStringLiteral("offline")
                                             : ShowText(c.resources.front().show));
        for (const Roster::Resource& r : c.resources) {
            auto* child = new QTreeWidgetItem(item);
            child->setText(0, QString::fromStdString(r.name));
            child->setText(1, ShowText(r.show));
            child->setData(0, Qt::UserRole, QString::fromStdString(c.FullJid(r)));
        }
        item->setExpanded(c.resources.size() > 1);
    }
}

QMenu* RosterWindow::BuildContactMenu(const QString& jid, QWidget* parent) {
    const Roster::Contact* contact = roster_.Find(jid.toStdString());
    if (contact == nullptr) {
        return nullptr;
    }
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("mnuContact"));
    menu->setTitle(QString::fromStdString(contact->bareJid));
    const std::vector<HostObject::MenuEntry> items =
        host_ != nullptr ? host_->MenuItems() : std::vector<HostObject::MenuEntry>{};
    for (const ContactMenuChoice& choice : ContactMenu(items, *contact)) {
        const QString caption = QString::fromStdString(choice.caption);
        auto addTarget = [&](QMenu* into, const QString& text, const std::string& target) {
            QAction* action = into->addAction(text);
            const std::int32_t itemId = choice.itemId;
            const QString targetJid = QString::fromStdString(target);
            connect(action, &QAction::triggered, this, [this, itemId, caption, targetJid] {
                emit menuItemClicked(caption, targetJid);
                if (host_ != nullptr) {
                    host_->ClickMenuItem(itemId, targetJid.toStdString());
                }
            });
            return action;
        };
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
    if (menu->isEmpty()) {
        menu->addAction(QStringLiteral("(no actions)"))->setEnabled(false);
    }
    return menu;
}

bool RosterWindow::DropOnContact(const QString& bareJid, const QStringList& paths) {
    const QString target = QString::fromStdString(roster_.BestJid(bareJid.toStdString()));
    bool taken = false;
    if (host_ != nullptr && !target.isEmpty()) {
        std::vector<std::string> list;
        for (const QString& p : paths) {
            list.push_back(p.toStdString());
        }
        taken = host_->DropFiles(target.toStdString(), list);
    }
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
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(contacts_->viewport()->mapToGlobal(pos));
}

QListWidgetItem* RosterWindow::FindNotifier(int id) const {
    for (int i = 0; i < notifiers_->count(); ++i) {
        if (notifiers_->item(i)->data(Qt::UserRole).toInt() == id) {
            return notifiers_->item(i);
        }
    }
    return nullptr;
}

void RosterWindow::NotifierAdded(std::int32_t id, const std::string& text) {
    auto* item = new QListWidgetItem(QString::fromStdString(text), notifiers_);
    item->setData(Qt::UserRole, id);
    emit notifierAdded(id, item->text());
}

void RosterWindow::NotifierChanged(std::int32_t id, const std::string& text) {
    if (QListWidgetItem* item = FindNotifier(id)) {
        item->setText(QString::fromStdString(text));
        emit notifierChanged(id, item->text());
    }
}

void RosterWindow::NotifierRemoved(std::int32_t id) {
    delete FindNotifier(id);
    emit notifierRemoved(id);
}

void RosterWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    emit quitRequested();
}

}  // namespace qfx
