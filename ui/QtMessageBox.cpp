/*
 * Builds a QMessageBox from a message kind, plain text and a button set, and remembers each added
 * Qt button beside the MessageButton it stands for. That pairing in buttons_ lets PressedButton,
 * SetDefault, DefaultButton and EscapeButton translate between Qt widgets and the core's button
 * values. The Copy key sequence is turned into a text dump of the box, and each show re-centres
 * the window on its screen.
 */
#include "ui/QtMessageBox.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>

namespace qfx {

namespace {

const QString kSeparator = QStringLiteral("---------------------------\n");
const QString kCaptionGap = QStringLiteral("   ");

QMessageBox::Icon IconOf(MessageKind kind) {
    switch (kind) {
        case MessageKind::Information:
            return QMessageBox::Information;
        case MessageKind::Warning:
            return QMessageBox::Warning;
        case MessageKind::Error:
            return QMessageBox::Critical;
        case MessageKind::Confirmation:
            return QMessageBox::Question;
        case MessageKind::Custom:
            break;
    }
    // Custom falls through to a box without an icon.
    return QMessageBox::NoIcon;
}

QMessageBox::ButtonRole RoleOf(MessageButton button) {
    switch (button) {
        case MessageButton::Yes:
        case MessageButton::YesToAll:
        case MessageButton::All:
            return QMessageBox::YesRole;
        case MessageButton::No:
        case MessageButton::NoToAll:
            return QMessageBox::NoRole;
        case MessageButton::Cancel:
        case MessageButton::Abort:
            return QMessageBox::RejectRole;
        case MessageButton::Help:
            return QMessageBox::HelpRole;
        case MessageButton::Ok:
        case MessageButton::Retry:
        case MessageButton::Ignore:
        case MessageButton::None:
            break;
    }
    // Ok, Retry, Ignore and None all share the accept role.
    return QMessageBox::AcceptRole;
}

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "N&o to All" -> "No to All"; "&&" stays a literal "&".
QString WithoutMnemonic(const QString& caption) {
    QString out;
    // For "N&o", the '&' at 1 is skipped and 'o' is copied. "&&" skips the first '&' and copies
    // the second. A trailing '&' has nothing after it and is copied as is.
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&' && i + 1 < caption.size()) {
            ++i;
        }
        out += caption[i];
    }
    return out;
}

}  // namespace

QtMessageBox::QtMessageBox(MessageKind kind, const QString& text, MessageButtons buttons) {
    setWindowTitle(FromUtf8(MessageTitle(kind)));
    setIcon(IconOf(kind));
    // Error texts may hold "<" from peers or files: never interpret them.
    setTextFormat(Qt::PlainText);
    setText(text);
    setWindowModality(Qt::NonModal);
    if (buttons == 0) {
        buttons = static_cast<MessageButtons>(MessageButton::Ok);
    }
    // Buttons are added in kMessageButtonOrder's order, not the caller's, so the first of them
    // there becomes the Enter default.
    for (const MessageButton b : kMessageButtonOrder) {
        if (HasButton(buttons, b)) {
            QPushButton* pb = addButton(FromUtf8(ButtonCaption(b)), RoleOf(b));
            buttons_.emplace_back(pb, b);
        }
    }
    setDefaultButton(qobject_cast<QPushButton*>(buttons_.front().first));
    setEscapeButton(EscapeButton());
}

// Qt finds no escape button when two share a role (Cancel and Abort, No and
// "No to All") and then refuses to close the box at all; so name one always.
QAbstractButton* QtMessageBox::EscapeButton() const {
    // Example: a box with No and Abort closes as No. One with only Yes and Retry matches nothing
    // here and closes as whichever of the two was added last.
    static constexpr MessageButton kPreference[] = {MessageButton::Cancel, MessageButton::No,
                                                    MessageButton::Abort, MessageButton::Ok};
    for (const MessageButton wanted : kPreference) {
        for (const auto& [widget, id] : buttons_) {
            if (id == wanted) {
                return widget;
            }
        }
    }
    return buttons_.back().first;
}

MessageButton QtMessageBox::PressedButton() const {
    const QAbstractButton* clicked = clickedButton();
    for (const auto& [widget, id] : buttons_) {
        if (widget == clicked) {
            return id;
        }
    }
    // Before any click clickedButton gives no widget, which reads as None.
    return MessageButton::None;
}

void QtMessageBox::SetDefault(MessageButton button) {
    // A button that is not on the box leaves the current default unchanged.
    for (const auto& [widget, id] : buttons_) {
        if (id == button) {
            setDefaultButton(qobject_cast<QPushButton*>(widget));
        }
    }
}

MessageButton QtMessageBox::DefaultButton() const {
    const QAbstractButton* current = defaultButton();
    for (const auto& [widget, id] : buttons_) {
        if (widget == current) {
            return id;
        }
    }
    return MessageButton::None;
}

QString QtMessageBox::ClipboardText() const {
    QString captions;
    for (const auto& entry : buttons_) {
        captions += WithoutMnemonic(entry.first->text()) + kCaptionGap;
    }
    // With captions OK and Cancel this gives title, text and "OK   Cancel   ", each followed by a
    // newline and then a separator line, and with a separator before the title.
    return kSeparator + windowTitle() + u'\n' + kSeparator + text() + u'\n' + kSeparator +
           captions + u'\n' + kSeparator;
}

void QtMessageBox::keyPressEvent(QKeyEvent* event) {
    // Only the Copy sequence is taken. Every other key, including Escape and Enter, goes to
    // QMessageBox.
    if (event->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(ClipboardText());
        event->accept();
        return;
    }
    QMessageBox::keyPressEvent(event);
}

void QtMessageBox::showEvent(QShowEvent* event) {
    // Runs after the base class has shown the box so its frame has a size. availableGeometry
    // leaves out screen areas such as task bars.
    QMessageBox::showEvent(event);
    if (const QScreen* s = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
}

}  // namespace qfx
