// The roster's contact list: one top-level item per contact (its bare JID in
// Qt::UserRole), one child per online resource (its full JID in
// Qt::UserRole). Accepts files dragged onto a contact and reports them with
// filesDropped (local paths, absolute). User-interface thread only.
#pragma once

#include <QStringList>
#include <QTreeWidget>

namespace qfx {

class ContactTree final : public QTreeWidget {
    Q_OBJECT
  public:
    explicit ContactTree(QWidget* parent = nullptr);

    // The top-level item of the contact (bare or full JID), or null.
    QTreeWidgetItem* FindContact(const QString& jid) const;

  signals:
    void filesDropped(const QString& bareJid, const QStringList& paths);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    QString ContactAt(const QPoint& pos) const;
};

}  // namespace qfx
