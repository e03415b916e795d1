/*
 * Turns what the plug-in said of one transfer into what the list shows: Text builds the line from
 * the name, a word for the state and, for a cancel or failure, the reason, while Actions and
 * Notification build on the state and on Text. An entry without a state shows only its name and
 * calls for no notification.
 */
#include "host/TransferEntry.h"

namespace qfx {

namespace {

// Active has no word, so an active transfer's line is the bare name, just like one without a
// state.
QString Word(TransferState state) {
    switch (state) {
        case TransferState::Offered:
            return QStringLiteral("offered");
        case TransferState::Active:
            break;
        case TransferState::Received:
            return QStringLiteral("received");
        case TransferState::Sent:
            return QStringLiteral("sent");
        case TransferState::Cancelled:
            return QStringLiteral("cancelled");
        case TransferState::Failed:
            return QStringLiteral("failed");
    }
    return {};
}

}  // namespace

QString TransferEntry::Text() const {
    const QString word = state ? Word(*state) : QString();
    if (word.isEmpty()) {
        return name;
    }
    QString text = name + QStringLiteral(" - ") + word;
    // The reason is added only for a cancel or failure; simplified() turns runs of whitespace,
    // line breaks included, into single spaces and trims the ends, so the entry stays on one row.
    if (!detail.isEmpty() &&
        (state == TransferState::Cancelled || state == TransferState::Failed)) {
        // Reasons may hold line breaks ("REMOUTE user: \n\r...").
        text += QStringLiteral(": ") + detail.simplified();
    }
    return text;
}

QStringList TransferEntry::Actions() const {
    QStringList actions;
    // The open actions need a local path; a received entry without one offers only Clear.
    if (state == TransferState::Received && !path.isEmpty()) {
        actions << QString::fromLatin1(kActionOpen) << QString::fromLatin1(kActionOpenFolder);
    }
    if (Final()) {
        actions << QString::fromLatin1(kActionClear);
    }
    return actions;
}

// Example: "a.bin" failed with detail "timeout" gives ("Transfer ended", "a.bin - failed:
// timeout").
std::optional<std::pair<QString, QString>> TransferEntry::Notification() const {
    if (!state) {
        return std::nullopt;
    }
    switch (*state) {
        case TransferState::Offered:
            return std::pair{QStringLiteral("Incoming file"), name};
        case TransferState::Active:
            return std::nullopt;
        case TransferState::Received:
        case TransferState::Sent:
            return std::pair{QStringLiteral("Transfer finished"), Text()};
        case TransferState::Cancelled:
        case TransferState::Failed:
            return std::pair{QStringLiteral("Transfer ended"), Text()};
    }
    return std::nullopt;
}

}  // namespace qfx
