/*
 * Creates a session's form, passes it the session's hide-on-OK setting, and on destruction
 * detaches it from the session before scheduling its deletion.
 */
#include "ui/TransferWindow.h"

#include "ui/TransferForm.h"

namespace qfx {

TransferWindow::TransferWindow(TTransferSession& session) : form_(new TransferForm(session)) {
    form_->SetOwner(this);
    form_->SetHideOnOK(session.Environment().hideFormOnOK);
}

TransferWindow::~TransferWindow() {
    if (form_) {
        form_->SessionGone();
        form_->deleteLater();
    }
}

void TransferWindow::ShowAndRaise() {
    if (!form_) {
        return;
    }
    form_->Start();
    // This checks again after Start, because QPointer turns null if the widget was destroyed, and
    // a form without a session is not shown.
    if (form_ && form_->HasSession()) {
        form_->show();
        form_->raise();
        form_->activateWindow();
    }
}

TransferForm* TransferWindow::Form() const {
    return form_.data();
}

}  // namespace qfx
