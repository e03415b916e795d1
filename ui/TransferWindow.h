// TransferWindow: the session's handle on its transfer window. It owns the
// TransferForm widget (a parentless top-level window) and frees it with
// deleteLater, because it may be destroyed while Qt is inside one of the
// widget's own handlers (the user closed the window, or a button's session
// operation ended the session). Destroying it first detaches the widget from
// the session, so that the widget never calls back into a session that is
// going away.
//
// Owned by the session (TTransferSession::window_). User-interface thread
// only; needs a QApplication.
#pragma once

#include <QPointer>

#include "plugin/TransferSession.h"

namespace qfx {

class TransferForm;

class TransferWindow final : public ISessionWindow {
  public:
    explicit TransferWindow(TTransferSession& session);
    ~TransferWindow() override;
    TransferWindow(const TransferWindow&) = delete;
    TransferWindow& operator=(const TransferWindow&) = delete;

    // Starts the form's refresh, shows it and brings it to the front.
    void ShowAndRaise() override;

    // Null once the widget is gone.
    TransferForm* Form() const;

  private:
    QPointer<TransferForm> form_;
};

}  // namespace qfx
