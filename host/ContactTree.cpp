/*
 * Implements the contact list's file drops. A drag is accepted on entry if it carries local file
 * URLs, and while moving only if a contact is also under the cursor; the drop sends the contact's
 * bare JID and the absolute paths through filesDropped.
 */
#include "host/ContactTree.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace qfx {

namespace {

QStringList LocalPaths(const QMimeData* mime) {
    QStringList paths;
    if (mime == nullptr || !mime->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) {
            paths << QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
        }
    }
    return paths;
}

}  // namespace

ContactTree::ContactTree(QWidget* parent) : QTreeWidget(parent) {
    setAcceptDrops(true);
    // Drops on an item view arrive at its viewport, so the viewport must accept them too.
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DropOnly);
    setContextMenuPolicy(Qt::CustomContextMenu);
}

QTreeWidgetItem* ContactTree::FindContact(const QString& jid) const {
    // Compares only the part before the first slash, ignoring case: "A@d/res" matches an item
    // holding "a@d".
    const QString bare = jid.section('/', 0, 0).toLower();
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = topLevelItem(i);
        if (item->data(0, Qt::UserRole).toString().toLower() == bare) {
            return item;
        }
    }
    return nullptr;
}

QString ContactTree::ContactAt(const QPoint& pos) const {
    QTreeWidgetItem* item = itemAt(pos);
    // A hit on a resource row climbs to its contact row, so a drop there goes to the bare JID.
    while (item != nullptr && item->parent() != nullptr) {
        item = item->parent();
    }
    return item == nullptr ? QString() : item->data(0, Qt::UserRole).toString();
}

void ContactTree::dragEnterEvent(QDragEnterEvent* event) {
    if (!LocalPaths(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void ContactTree::dragMoveEvent(QDragMoveEvent* event) {
    if (!ContactAt(event->position().toPoint()).isEmpty() &&
        !LocalPaths(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void ContactTree::dropEvent(QDropEvent* event) {
    const QString contact = ContactAt(event->position().toPoint());
    const QStringList paths = LocalPaths(event->mimeData());
    if (contact.isEmpty() || paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit filesDropped(contact, paths);
}

}  // namespace qfx
