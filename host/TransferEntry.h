// What the host's transfer list shows for one transfer, from what the
// plug-in said of it (IQfxTransferNotes): the line's text, what a person
// can do with it, and the desktop notification it calls for. Plain values;
// any thread.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "plugin/transfers.h"

namespace qfx {

struct TransferEntry {
    QString name;  // the notifier's text (the file name)
    std::optional<TransferState> state;
    QString detail;  // reason of a cancel or failure
    QString path;    // the local file

    // "a.bin", "a.bin - offered", "a.bin - received", "a.bin - cancelled:
    // <reason>", "a.bin - failed: <reason>".
    QString Text() const;
    bool Final() const { return state && IsFinal(*state); }
    // Action captions, in menu order: "Open" and "Open folder" for a
    // received file, "Clear" for any finished entry.
    QStringList Actions() const;
    // Title and text of the notification a change to this state calls for;
    // none for a transfer that merely started.
    std::optional<std::pair<QString, QString>> Notification() const;
};

inline constexpr char kActionOpen[] = "Open";
inline constexpr char kActionOpenFolder[] = "Open folder";
inline constexpr char kActionClear[] = "Clear";

}  // namespace qfx
