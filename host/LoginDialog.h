// Asks a person for the account when the command line did not give it:
// JID, password, server host, port and the TLS choice. Modal; user-interface
// thread only.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QSpinBox>

#include "host/HostOptions.h"

namespace qfx {

class LoginDialog final : public QDialog {
    Q_OBJECT
  public:
    explicit LoginDialog(const HostOptions& preset, QWidget* parent = nullptr);
    // The preset with what the person entered.
    HostOptions Options() const;

  private:
    HostOptions preset_;
    QLineEdit* jid_;
    QLineEdit* password_;
    QLineEdit* server_;
    QSpinBox* port_;
    QCheckBox* directTls_;
};

}  // namespace qfx
