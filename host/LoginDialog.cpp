/*
 * Builds the modal login form pre-filled from a HostOptions preset and turns the edited fields
 * back into HostOptions. The constructor keeps OK disabled until the JID contains '@' and the
 * password is non-empty. Options starts from the stored preset, so every option the form does not
 * show carries over unchanged.
 */
#include "host/LoginDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>

namespace qfx {

LoginDialog::LoginDialog(const HostOptions& preset, QWidget* parent)
    : QDialog(parent), preset_(preset) {
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("Log in"));
    auto* form = new QFormLayout(this);
    jid_ = new QLineEdit(QString::fromStdString(preset.jid), this);
    jid_->setObjectName(QStringLiteral("edtJid"));
    jid_->setPlaceholderText(QStringLiteral("user@server/resource"));
    password_ = new QLineEdit(QString::fromStdString(preset.password.value_or("")), this);
    password_->setObjectName(QStringLiteral("edtPassword"));
    password_->setEchoMode(QLineEdit::Password);
    // One Server field stands for both the address and the host name. It shows the preset's IP
    // when one was given, else its host.
    server_ = new QLineEdit(
        QString::fromStdString(!preset.serverIp.empty() ? preset.serverIp : preset.serverHost),
        this);
    server_->setObjectName(QStringLiteral("edtServer"));
    server_->setPlaceholderText(QStringLiteral("the JID's server"));
    port_ = new QSpinBox(this);
    port_->setObjectName(QStringLiteral("speServerPort"));
    port_->setRange(1, 65535);
    // EffectivePort turns a preset port of 0 into the TLS default, which fits the spin box's
    // 1..65535 range.
    port_->setValue(preset.EffectivePort());
    directTls_ = new QCheckBox(QStringLiteral("TLS from the start (not STARTTLS)"), this);
    directTls_->setObjectName(QStringLiteral("chbDirectTls"));
    directTls_->setChecked(preset.directTls);
    form->addRow(QStringLiteral("Account (JID)"), jid_);
    form->addRow(QStringLiteral("Password"), password_);
    form->addRow(QStringLiteral("Server"), server_);
    form->addRow(QStringLiteral("Port"), port_);
    form->addRow(QString(), directTls_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto update = [this, buttons] {
        buttons->button(QDialogButtonBox::Ok)
            ->setEnabled(jid_->text().contains('@') && !password_->text().isEmpty());
    };
    connect(jid_, &QLineEdit::textChanged, this, update);
    connect(password_, &QLineEdit::textChanged, this, update);
    // Runs once so OK starts in the right state before any text changes.
    update();
}

HostOptions LoginDialog::Options() const {
    HostOptions o = preset_;
    o.jid = jid_->text().trimmed().toStdString();
    o.password = password_->text().toStdString();
    const std::string server = server_->text().trimmed().toStdString();
    const bool isIp =
        !server.empty() && server.find_first_not_of("0123456789.") == std::string::npos;
    o.serverIp = isIp ? server : std::string{};
    o.serverHost = isIp ? preset_.serverHost : server;
    o.port = port_->value();
    o.directTls = directTls_->isChecked();
    return o;
}

}  // namespace qfx
