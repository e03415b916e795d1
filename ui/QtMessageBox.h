// One message box window: the title of its kind, plain text of any script,
// the requested buttons with their fixed captions, centred on its screen.
// Ctrl+C copies title, text and button captions to the clipboard.
//
// Ownership: top-level, no parent. The caller decides the lifetime: the
// non-blocking boxes set WA_DeleteOnClose and free themselves when closed.
// Threads: Qt main thread only.
#pragma once

#include <QMessageBox>
#include <utility>
#include <vector>

#include "util/MessageBoxes.h"

namespace qfx {

class QtMessageBox : public QMessageBox {
    Q_OBJECT

  public:
    // An empty button set shows "OK".
    QtMessageBox(MessageKind kind, const QString& text, MessageButtons buttons);

    // The button the user pressed; None while open. Closing the box counts as
    // pressing Cancel, else No, else Abort, else OK, else the last button.
    MessageButton PressedButton() const;

    // The button Enter presses: the first one unless set.
    void SetDefault(MessageButton button);
    MessageButton DefaultButton() const;

    // What Ctrl+C puts on the clipboard.
    QString ClipboardText() const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    QAbstractButton* EscapeButton() const;

    std::vector<std::pair<QAbstractButton*, MessageButton>> buttons_;
};

}  // namespace qfx
