/*
 * Drives the host application through a line-based JSON protocol: each stdin line is parsed into
 * an object and dispatched by its "cmd" to a handler that finds windows, controls, contacts,
 * notifiers or transfer entries and acts on them as a person would. Each handled command is
 * answered by a "result" event that echoes its "cmd" and "id". Unprompted events (connection,
 * plug-in, roster, notifier, drop, menu click, window open and close) go through the same writer,
 * one compact JSON object per line. A "wait" is stored as a predicate in waits_ and rechecked on
 * app signals, window events and a 50 ms timer until it holds or its deadline passes. An
 * application-wide event filter records shown top-level windows in shown_, so each open and each
 * close is reported once.
 */
#include "host/Automation.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QDropEvent>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTextEdit>
#include <QUrl>

#include <cstdio>
#include <stdexcept>

#include "plugin/automation.h"
#include "util/Registry.h"
#include "util/Utf.h"

namespace qfx {

namespace {

// Used when a "wait" command has no "timeout"; it is in milliseconds and feeds a QDeadlineTimer.
constexpr int kDefaultWaitMs = 10000;
// Interval of poll_, which rechecks pending waits whose conditions have no signal of their own,
// such as session progress.
constexpr int kWaitPollMs = 50;
// One read of stdin takes at most this many bytes into a stack buffer; longer input simply arrives
// over several notifier activations.
constexpr qint64 kStdinChunk = 65536;

// Handlers throw this to fail a command, but Run catches every std::exception, so any exception
// from a handler becomes a {"ok": false, "error": what()} reply rather than escaping.
class CommandError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Returns the string under key. A missing key, a non-string value (a number, say) and an empty
// string are all reported the same way, as "missing".
QString Need(const QJsonObject& c, const char* key) {
    const QJsonValue v = c.value(QLatin1String(key));
    if (!v.isString() || v.toString().isEmpty()) {
        throw CommandError(
            QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)).toStdString());
    }
    return v.toString();
}

// Strips every '&' mnemonic marker, so "&OK" and "OK" compare equal. A doubled "&&" is removed as
// well.
QString Plain(QString text) {
    return text.remove(QLatin1Char('&'));
}

// Null gives false, so a failed qobject_cast can be passed straight in. Menus and other popups,
// tooltips, splash screens and the desktop widget are excluded, so they never appear as windows or
// open and close events.
bool IsWindowOfInterest(const QWidget* w) {
    if (w == nullptr || !w->isWindow()) {
        return false;
    }
    const Qt::WindowType type = w->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen &&
           type != Qt::Desktop;
}

// Builds the JSON description used in window lists, open and close events and answers. A message
// box contributes its text and its own default button. Otherwise the first visible push button
// marked default is used, and "default" is left out when there is none.
QJsonObject Describe(const QWidget* w) {
    QJsonObject o{{"name", w->objectName()},
                  {"class", QString::fromLatin1(w->metaObject()->className())},
                  {"title", w->windowTitle()},
                  {"modal", w->isModal()}};
    const QAbstractButton* preset = nullptr;
    if (const auto* box = qobject_cast<const QMessageBox*>(w)) {
        o.insert("text", box->text());
        preset = box->defaultButton();
    }
    if (preset == nullptr) {
        for (const QPushButton* b : w->findChildren<QPushButton*>()) {
            if (b->isDefault() && b->isVisible()) {
                preset = b;
                break;
            }
        }
    }
    // What Enter would press, so that scripts can check it is the safe one.
    if (preset != nullptr) {
        o.insert("default", Plain(preset->text()));
    }
    return o;
}

// The visible top-level windows, oldest first.
QWidgetList VisibleWindows() {
    QWidgetList out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && IsWindowOfInterest(w)) {
            out << w;
        }
    }
    return out;
}

// The visible top-level window called name (object name, else title); the
// most recently created one when several match.
QWidget* FindWindow(const QString& name) {
    // Every match overwrites found, so the last match in VisibleWindows' order is returned. Object
    // name and title are both compared exactly.
    QWidget* found = nullptr;
    for (QWidget* w : VisibleWindows()) {
        if (w->objectName() == name || w->windowTitle() == name) {
            found = w;
        }
    }
    return found;
}

// Combines the required "window" key with the lookup, so callers get either a visible window or a
// CommandError.
QWidget* NeedWindow(const QJsonObject& c) {
    const QString name = Need(c, "window");
    QWidget* w = FindWindow(name);
    if (w == nullptr) {
        throw CommandError("no visible window " + name.toStdString());
    }
    return w;
}

// A visible button of window by its caption (without "&", any case), or null.
QAbstractButton* FindButton(QWidget* window, const QString& caption) {
    // The first visible match in findChildren order wins. The comparison ignores case and '&' on
    // both sides, so "cancel" finds "&Cancel".
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        if (b->isVisible() && Plain(b->text()).compare(Plain(caption), Qt::CaseInsensitive) == 0) {
            return b;
        }
    }
    return nullptr;
}

// A child control by object name, else a button by its caption.
QObject* FindControl(QWidget* window, const QString& name) {
    // Lookup order is a child widget by object name, then a QAction by object name, then a visible
    // button by caption. A name shared by a widget and an action therefore resolves to the widget.
    // The function throws instead of returning null.
    if (QWidget* w = window->findChild<QWidget*>(name)) {
        return w;
    }
    if (QAction* a = window->findChild<QAction*>(name)) {
        return a;
    }
    if (QAbstractButton* b = FindButton(window, name)) {
        return b;
    }
    throw CommandError("no control " + name.toStdString() + " in " +
                       window->objectName().toStdString());
}

// A value given as text, number or boolean, as text.
QString TextValue(const QJsonValue& v) {
    // Lets the driver send 3 or true where text is expected; they become "3" and "true" through
    // QVariant's conversion.
    return v.isString() ? v.toString() : v.toVariant().toString();
}

// One entry per contact, with the full JID of each of its resources under "resources"; a contact
// with no resources gets an empty array.
QJsonArray ContactsJson(const Roster& roster) {
    QJsonArray out;
    for (const Roster::Contact& c : roster.Contacts()) {
        QJsonArray resources;
        for (const Roster::Resource& r : c.resources) {
            resources.append(QString::fromStdString(c.FullJid(r)));
        }
        out.append(QJsonObject{{"jid", QString::fromStdString(c.bareJid)},
                               {"name", QString::fromStdString(c.name)},
                               {"inRoster", c.inRoster},
                               {"resources", resources}});
    }
    return out;
}

// The host's transfer list as a person sees it: each line's text, the
// outcome the plug-in told and what the line offers.
QJsonArray TransfersJson(const QListWidget* list) {
    // Each row's entry is decoded by RosterWindow::EntryOf. "state" is added only when the entry
    // holds one, so its absence means no state was reported for that row.
    QJsonArray out;
    for (int i = 0; i < list->count(); ++i) {
        const TransferEntry e = RosterWindow::EntryOf(list->item(i));
        QJsonObject o{{"text", list->item(i)->text()},
                      {"name", e.name},
                      {"path", e.path},
                      {"detail", e.detail},
                      {"final", e.Final()},
                      {"actions", QJsonArray::fromStringList(e.Actions())}};
        if (e.state) {
            o.insert("state", static_cast<int>(*e.state));
        }
        out.append(o);
    }
    return out;
}

// The host object may be null when no plug-in is running; the result is then an empty array rather
// than an error.
QJsonArray NotifiersJson(HostObject* host) {
    QJsonArray out;
    if (host != nullptr) {
        for (const auto& n : host->Notifiers()) {
            out.append(QJsonObject{{"id", n.id}, {"text", QString::fromStdString(n.text)}});
        }
    }
    return out;
}

}  // namespace

// The writer receives one JSON line without a newline. When none is given, the default writes it
// to stdout, adds the newline and flushes, so a driver reading a pipe sees each event at once
// instead of after buffering.
Automation::Automation(HostApp& app, Writer writer) : app_(app), writer_(std::move(writer)) {
    if (!writer_) {
        writer_ = [](const QByteArray& line) {
            std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        };
    }
    // Filtering at application level lets eventFilter see Show and Hide for every widget,
    // including dialogs created later by the plug-in.
    qApp->installEventFilter(this);
    poll_.setInterval(kWaitPollMs);
    connect(&poll_, &QTimer::timeout, this, &Automation::CheckWaits);

    // Connection-state waits depend on app_.ConnectionState(), so they are rechecked right after
    // each change instead of on the next poll.
    connect(&app_, &HostApp::connectionChanged, this,
            [this](const QString& state, const QString& message) {
                Emit({{"event", "connection"},
                      {"state", state},
                      {"message", message},
                      {"status", app_.Client().Status()}});
                CheckWaits();
            });
    connect(&app_, &HostApp::pluginLoaded, this,
            [this](const QString& name, const QString& version, bool initialized) {
                Emit({{"event", "plugin"},
                      {"name", name},
                      {"version", version},
                      {"initialized", initialized}});
            });
    connect(&app_, &HostApp::pluginFailed, this, [this](const QString& message) {
        Emit({{"event", "plugin-error"}, {"message", message}});
    });
    // The roster event carries the whole contact list each time, and contact waits are rechecked
    // against it.
    connect(&app_, &HostApp::rosterChanged, this, [this] {
        Emit({{"event", "roster"}, {"contacts", ContactsJson(app_.Contacts())}});
        CheckWaits();
    });
    RosterWindow& w = app_.Window();
    connect(&w, &RosterWindow::notifierAdded, this, [this](int id, const QString& text) {
        Emit({{"event", "notifier-added"}, {"id", id}, {"text", text}});
        CheckWaits();
    });
    connect(&w, &RosterWindow::notifierChanged, this, [this](int id, const QString& text) {
        Emit({{"event", "notifier-changed"}, {"id", id}, {"text", text}});
        CheckWaits();
    });
    connect(&w, &RosterWindow::notifierRemoved, this, [this](int id) {
        Emit({{"event", "notifier-removed"}, {"id", id}});
        CheckWaits();
    });
    // These fields are written synchronously during the drop sent by CmdDrop, which reads them as
    // soon as sendEvent returns.
    connect(&w, &RosterWindow::filesDropped, this,
            [this](const QString& jid, const QStringList& paths, bool taken) {
                dropSeen_ = true;
                dropTaken_ = taken;
                dropTarget_ = jid;
                Emit({{"event", "dropped"},
                      {"jid", jid},
                      {"paths", QJsonArray::fromStringList(paths)},
                      {"taken", taken}});
            });
    connect(&w, &RosterWindow::menuItemClicked, this,
            [this](const QString& caption, const QString& jid) {
                Emit({{"event", "menu-clicked"}, {"caption", caption}, {"jid", jid}});
            });
}

// The filter was installed on the application object, which outlives this object, so it must be
// removed here.
Automation::~Automation() {
    qApp->removeEventFilter(this);
}

// Commands are only read after this call. ReadStdin uses stdin_ and is connected to it here, so it
// must not run before.
void Automation::ListenOnStdin() {
    stdin_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(stdin_.get(), &QSocketNotifier::activated, this, &Automation::ReadStdin);
}

// A partial line stays in pending_ until its newline arrives. For example, reading "a\nb" handles
// "a" and keeps "b" for the next read. Surrounding whitespace is trimmed and blank lines are
// skipped. A read of zero (end of input) or an error turns the notifier off and asks the
// application to quit.
void Automation::ReadStdin() {
    char buffer[kStdinChunk];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        stdin_->setEnabled(false);
        emit quitRequested();  // the driver went away
        return;
    }
    pending_.append(buffer, n);
    qsizetype end;
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QByteArray line = pending_.left(end).trimmed();
        // The line is removed from pending_ before it is handled. If handling opens a modal dialog
        // whose nested loop reads stdin again, the re-entered ReadStdin then sees only unhandled
        // input and does not run the same line twice.
        pending_.remove(0, end + 1);
        if (!line.isEmpty()) {
            HandleLine(line);  // may run a nested loop (a modal dialog)
        }
    }
}

// Compact JSON contains no newline, so one event is always exactly one line for the writer.
void Automation::Emit(QJsonObject event) {
    writer_(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

// The result carries the command's "cmd" and, if given, its "id", so a driver can match replies to
// requests. "ok" defaults to true unless the handler or the wait code has already set it, as a
// timeout does with false.
void Automation::Reply(const QJsonObject& command, QJsonObject result) {
    result.insert("event", "result");
    result.insert("cmd", command.value("cmd"));
    if (command.contains("id")) {
        result.insert("id", command.value("id"));
    }
    if (!result.contains("ok")) {
        result.insert("ok", true);
    }
    Emit(result);
}

void Automation::Fail(const QJsonObject& command, const QString& error) {
    Reply(command, {{"ok", false}, {"error", error}});
}

// An unparsable line, or valid JSON that is not an object (an array, say), gets a failed result
// with no "cmd" or "id" because there is no command to echo.
void Automation::HandleLine(const QByteArray& line) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (!doc.isObject()) {
        Emit({{"event", "result"},
              {"ok", false},
              {"error", QStringLiteral("not a JSON object: ") + error.errorString()}});
        return;
    }
    Run(doc.object());
}

// Every branch either replies once or throws. A throw is turned into a single failure reply, so
// each command gets exactly one result, except "wait", whose reply comes later from CheckWaits.
void Automation::Run(const QJsonObject& c) {
    const QString cmd = c.value("cmd").toString();
    try {
        if (cmd == "status") {
            Reply(c, Status());
        } else if (cmd == "windows") {
            QJsonArray list;
            for (QWidget* w : VisibleWindows()) {
                list.append(Describe(w));
            }
            Reply(c, {{"windows", list}});
        } else if (cmd == "menu") {
            Reply(c, CmdMenu(c));
        } else if (cmd == "drop") {
            Reply(c, CmdDrop(c));
        } else if (cmd == "click") {
            Reply(c, CmdClick(c));
        } else if (cmd == "set") {
            Reply(c, CmdSet(c));
        } else if (cmd == "answer") {
            Reply(c, CmdAnswer(c));
        } else if (cmd == "screenshot") {
            QWidget* window = NeedWindow(c);
            const QString path = Need(c, "path");
            // The window is rendered into an image and saved as PNG at the given path, relative to
            // the process's working directory when it is not absolute.
            if (!window->grab().save(path, "PNG")) {
                throw CommandError("cannot write " + path.toStdString());
            }
            Reply(c, {{"path", path}});
        } else if (cmd == "notifiers") {
            Reply(c, {{"notifiers", NotifiersJson(app_.Host())}});
        } else if (cmd == "notifier-click") {
            Reply(c, CmdNotifierClick(c));
        } else if (cmd == "transfers") {
            Reply(c, {{"transfers", TransfersJson(app_.Window().NotifierList())}});
        } else if (cmd == "transfer-action") {
            Reply(c, CmdTransferAction(c));
        } else if (cmd == "setup" || cmd == "about") {
            // Both actions are expected to be disabled while no plug-in runs. A disabled action is
            // reported as an error instead of being triggered silently.
            QAction* action =
                cmd == "setup" ? app_.Window().SetupAction() : app_.Window().AboutAction();
            if (!action->isEnabled()) {
                throw CommandError("no plug-in is running");
            }
            action->trigger();
            Reply(c, {});
        } else if (cmd == "settings-set") {
            Reply(c, CmdSettings(c, true));
        } else if (cmd == "settings-get") {
            Reply(c, CmdSettings(c, false));
        } else if (cmd == "sessions") {
            Reply(c, CmdSessions());
        } else if (cmd == "presence") {
            QComboBox* box = app_.Window().PresenceBox();
            // The status number is matched against the combo box's item data. A missing "status"
            // becomes -1, which is expected to match nothing and fail.
            const int index = box->findData(c.value("status").toInt(-1));
            if (index < 0) {
                throw CommandError("unknown presence status");
            }
            box->setCurrentIndex(index);
            Reply(c, {{"status", app_.Client().Status()}});
        } else if (cmd == "send") {
            // The raw "xml" string is handed to the client unchanged. A false return means nothing
            // was sent.
            const bool sent = app_.Client().Send(Need(c, "xml").toStdString());
            if (!sent) {
                throw CommandError("offline");
            }
            Reply(c, {});
        } else if (cmd == "wait") {
            // The wait is queued and its result is sent when the condition holds or times out,
            // possibly much later.
            CmdWait(c);
        } else if (cmd == "quit") {
            // The reply is written before quitting so that the driver still receives its result.
            Reply(c, {});
            emit quitRequested();
        } else {
            throw CommandError("unknown command " + cmd.toStdString());
        }
    } catch (const std::exception& e) {
        Fail(c, QString::fromStdString(e.what()));
    }
}

// A snapshot of connection, account, plug-in, menu items, notifiers, contacts and the inbound
// stanza count. Plug-in details appear only when a library is loaded, and "error" only when one is
// recorded.
QJsonObject Automation::Status() {
    QJsonArray menu;
    if (HostObject* host = app_.Host()) {
        for (const auto& m : host->MenuItems()) {
            menu.append(QJsonObject{{"id", m.id},
                                    {"mask", static_cast<qint64>(m.mask)},
                                    {"caption", QString::fromStdString(m.caption)}});
        }
    }
    QJsonObject plugin{{"running", app_.Plugin() != nullptr}};
    if (PluginLibrary* lib = app_.Library()) {
        plugin.insert("name", QString::fromStdString(lib->Name()));
        plugin.insert("version", QString::fromStdString(lib->Version()));
        plugin.insert("path", QString::fromStdString(lib->Path()));
    }
    if (!app_.PluginError().isEmpty()) {
        plugin.insert("error", app_.PluginError());
    }
    XmppClient& client = app_.Client();
    return {{"state", app_.ConnectionState()},
            {"message", app_.ConnectionMessage()},
            {"status", client.Status()},
            {"jid", QString::fromStdString(client.AccountJid())},
            {"plugin", plugin},
            {"menu", menu},
            {"notifiers", NotifiersJson(app_.Host())},
            {"contacts", ContactsJson(app_.Contacts())},
            {"stanzasIn", static_cast<qint64>(app_.StanzasIn())}};
}

// Builds a fresh contact menu with no parent. The unique_ptr deletes it on return, after trigger()
// has run synchronously. Captions are compared exactly after '&' is removed, which is stricter
// than FindButton because case matters. When several items match, the last one wins.
QJsonObject Automation::CmdMenu(const QJsonObject& c) {
    const QString jid = Need(c, "jid");
    const QString caption = Need(c, "caption");
    std::unique_ptr<QMenu> menu(app_.Window().BuildContactMenu(jid, nullptr));
    if (!menu) {
        throw CommandError("no contact " + jid.toStdString());
    }
    QAction* chosen = nullptr;
    for (QAction* a : menu->actions()) {
        if (Plain(a->text()) == Plain(caption)) {
            chosen = a;
        }
    }
    if (chosen == nullptr) {
        throw CommandError("the menu of " + jid.toStdString() + " has no item " +
                           caption.toStdString());
    }
    // For an item with a submenu of resources, an entry whose text equals the given JID is chosen,
    // else the first entry. An empty submenu yields null and is reported as disabled.
    if (QMenu* sub = chosen->menu()) {
        // One entry per resource: a full JID picks it; otherwise the first.
        QAction* pick = nullptr;
        for (QAction* a : sub->actions()) {
            if (a->text() == jid) {
                pick = a;
            }
        }
        chosen = pick != nullptr ? pick : sub->actions().value(0);
    }
    if (chosen == nullptr || !chosen->isEnabled()) {
        throw CommandError("the item " + caption.toStdString() + " is disabled (contact offline)");
    }
    chosen->trigger();
    return {};
}

// Simulates a person dragging files onto a contact: each path is made absolute against the working
// directory, the row is scrolled into view, and enter, move and drop events are sent to the
// viewport at the row's centre. An empty or missing "paths" fails before anything is sent.
QJsonObject Automation::CmdDrop(const QJsonObject& c) {
    const QString jid = Need(c, "jid");
    QList<QUrl> urls;
    for (const QJsonValue& p : c.value("paths").toArray()) {
        urls << QUrl::fromLocalFile(QFileInfo(p.toString()).absoluteFilePath());
    }
    if (urls.isEmpty()) {
        throw CommandError("\"paths\" is missing");
    }
    ContactTree* tree = app_.Window().Contacts();
    QTreeWidgetItem* item = tree->FindContact(jid);
    if (item == nullptr) {
        throw CommandError("no contact " + jid.toStdString());
    }
    tree->scrollToItem(item);
    const QPoint at = tree->visualItemRect(item).center();
    QMimeData mime;
    mime.setUrls(urls);
    QWidget* target = tree->viewport();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    // dropSeen_ is cleared only here, just before the drop, so a filesDropped signal from an
    // earlier drop cannot make this one look accepted.
    dropSeen_ = false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    if (!dropSeen_) {
        throw CommandError("the contact list did not take the drop");
    }
    return {{"jid", dropTarget_}, {"taken", dropTaken_}};
}

// click() goes through the button's normal press, release and clicked path. Actions are triggered.
// A control that is neither, such as a line edit, is rejected instead of being ignored.
QJsonObject Automation::CmdClick(const QJsonObject& c) {
    QWidget* window = NeedWindow(c);
    QObject* control = FindControl(window, Need(c, "control"));
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        if (!button->isEnabled()) {
            throw CommandError("the button is disabled");
        }
        button->click();
    } else if (auto* action = qobject_cast<QAction*>(control)) {
        if (!action->isEnabled()) {
            throw CommandError("the action is disabled");
        }
        action->trigger();
    } else {
        throw CommandError("not a button");
    }
    return {};
}

// The casts are tried in order. QSpinBox and QDoubleSpinBox are separate classes, and any
// checkable button is tried last, after every other control type. Numeric text that does not parse
// becomes 0 for spin boxes and sliders.
QJsonObject Automation::CmdSet(const QJsonObject& c) {
    QWidget* window = NeedWindow(c);
    QObject* control = FindControl(window, Need(c, "control"));
    const QJsonValue value = c.value("value");
    const QString text = TextValue(value);
    // Only widgets are checked for being enabled here. A QAction found by name matches no branch
    // below and ends in "cannot set a value".
    if (auto* w = qobject_cast<QWidget*>(control); w != nullptr && !w->isEnabled()) {
        throw CommandError("the control is disabled");
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(text);
        // setText does not emit editingFinished, so it is emitted by hand for code that commits a
        // line edit's value only on that signal.
        emit edit->editingFinished();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
        plain->setPlainText(text);
    } else if (auto* rich = qobject_cast<QTextEdit*>(control)) {
        rich->setPlainText(text);
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        spin->setValue(text.toInt());
    } else if (auto* dspin = qobject_cast<QDoubleSpinBox*>(control)) {
        dspin->setValue(text.toDouble());
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // Exact item text is preferred. An editable combo box otherwise takes the text as its edit
        // text, and a fixed one fails.
        const int index = combo->findText(text);
        if (index >= 0) {
            combo->setCurrentIndex(index);
        } else if (combo->isEditable()) {
            combo->setEditText(text);
        } else {
            throw CommandError("the combo box has no entry " + text.toStdString());
        }
    } else if (auto* slider = qobject_cast<QSlider*>(control)) {
        slider->setValue(text.toInt());
    } else if (auto* check = qobject_cast<QAbstractButton*>(control);
               check && check->isCheckable()) {
        // A JSON boolean is used as is. Otherwise only "1" or "true" in any case means checked, so
        // "yes" or "on" unchecks. The button is clicked only when its state differs, so setting
        // the current state changes nothing.
        const bool on = value.isBool()
                            ? value.toBool()
                            : (text == "1" || text.compare("true", Qt::CaseInsensitive) == 0);
        if (check->isChecked() != on) {
            check->click();  // a person's click: toggled and clicked signals fire
        }
    } else {
        throw CommandError("cannot set a value on this control");
    }
    return {};
}

// Presses a button in a dialog. Without a "window" key, the last visible top-level QDialog is
// chosen, and the active modal widget replaces it when there is one.
QJsonObject Automation::CmdAnswer(const QJsonObject& c) {
    const QString button = Need(c, "button");
    QWidget* box = nullptr;
    if (c.contains("window")) {
        box = NeedWindow(c);
    } else {
        // The most recent dialog (a message box is one too).
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && qobject_cast<QDialog*>(w)) {
                box = w;
            }
        }
        if (auto* modal = QApplication::activeModalWidget()) {
            box = modal;
        }
    }
    if (box == nullptr) {
        throw CommandError("no message box or dialog is open");
    }
    if (QAbstractButton* b = FindButton(box, button)) {
        // The box is described before the click because the click can close or delete it, and the
        // reply reports what was answered.
        const QJsonObject answered = Describe(box);
        b->click();
        return {{"window", answered}};
    }
    throw CommandError("no button " + button.toStdString() + " in " +
                       box->objectName().toStdString());
}

// The first entry whose decoded name matches is used. RunTransferAction returning false means the
// entry does not offer that action.
QJsonObject Automation::CmdTransferAction(const QJsonObject& c) {
    QListWidget* list = app_.Window().NotifierList();
    const QString name = Need(c, "name");
    const QString action = Need(c, "action");
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        if (RosterWindow::EntryOf(item).name == name) {
            if (!app_.Window().RunTransferAction(item, action)) {
                throw CommandError("the entry offers no " + action.toStdString());
            }
            return {};
        }
    }
    throw CommandError("no transfer entry " + name.toStdString());
}

// The notifier id is stored in each item's Qt::UserRole data. A row matches by that id or by exact
// text, and the first matching row wins. setCurrentItem does not emit itemClicked, so it is
// emitted by hand.
QJsonObject Automation::CmdNotifierClick(const QJsonObject& c) {
    QListWidget* list = app_.Window().NotifierList();
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        // "id" names the command itself; the item is "notifier".
        const bool byId = c.contains("notifier") &&
                          item->data(Qt::UserRole).toInt() == c.value("notifier").toInt();
        const bool byText = c.contains("text") && item->text() == c.value("text").toString();
        if (byId || byText) {
            const int id = item->data(Qt::UserRole).toInt();
            list->setCurrentItem(item);
            emit list->itemClicked(item);  // what a person's click emits
            return {{"notifier", id}};
        }
    }
    throw CommandError("no such notifier");
}

// Asks the plug-in for its automation interface through QueryInterface and releases it once the
// JSON string is copied out. Session waits call this on every check, and a CommandError thrown
// there becomes a failed reply through CheckWaits' catch.
QJsonObject Automation::CmdSessions() {
    vask::IVASKPlugin* plugin = app_.Plugin();
    void* out = nullptr;
    if (plugin == nullptr || plugin->QueryInterface(IID_IQfxAutomation, &out) != vask::kOk ||
        out == nullptr) {
        throw CommandError("not supported by plug-in");
    }
    auto* automation = static_cast<IQfxAutomation*>(out);
    const std::string json = ToUtf8(automation->GetSessionsJson());
    automation->Release();
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    if (!doc.isArray()) {
        throw CommandError("the plug-in's session list is not a JSON array");
    }
    return {{"sessions", doc.array()}};
}

// "name" may be absent and is then an empty string, since QJsonValue::toString gives an empty
// string for a non-string. Writes always store text. Reads report binary data as base64 with
// "kind" set to "binary".
QJsonObject Automation::CmdSettings(const QJsonObject& c, bool write) {
    const std::string key = Need(c, "key").toStdString();
    const std::string name = c.value("name").toString().toStdString();
    auto registry = Registry::OpenDefault();
    if (write) {
        const QString text = TextValue(c.value("value"));
        registry->WriteValue(key, name, Registry::ValueKind::Text, text.toStdString());
        return {};
    }
    const auto value = registry->ReadValue(key, name);
    if (!value) {
        return {{"exists", false}};
    }
    return {{"exists", true},
            {"value", value->kind == Registry::ValueKind::Text
                          ? QString::fromStdString(value->data)
                          : QString::fromLatin1(QByteArray::fromStdString(value->data).toBase64())},
            {"kind", value->kind == Registry::ValueKind::Text ? "text" : "binary"}};
}

// Builds a predicate for the "for" condition, paired with the command and a deadline from
// "timeout" in milliseconds. The predicate fills out with details, which become the reply. An
// unknown condition throws before anything is queued.
void Automation::CmdWait(const QJsonObject& c) {
    const QString what = Need(c, "for");
    Wait wait{c, {}, QDeadlineTimer(c.value("timeout").toInt(kDefaultWaitMs))};
    HostApp& app = app_;
    // The condition name is compared directly with the app's connection-state string, so these
    // four names must match the strings HostApp uses.
    if (what == "online" || what == "offline" || what == "connecting" || what == "auth-failed") {
        wait.satisfied = [&app, what](QJsonObject& out) {
            out.insert("status", app.Client().Status());
            out.insert("message", app.ConnectionMessage());
            return app.ConnectionState() == what;
        };
    } else if (what == "window" || what == "window-closed") {
        const QString name = Need(c, "name");
        const bool open = what == "window";
        // Handles both directions: "window" holds once FindWindow sees a visible match, and
        // "window-closed" holds once none is left.
        wait.satisfied = [name, open](QJsonObject& out) {
            QWidget* w = FindWindow(name);
            if (w != nullptr) {
                out.insert("window", Describe(w));
            }
            return (w != nullptr) == open;
        };
    } else if (what == "notifier" || what == "notifier-removed") {
        const QString text = c.value("text").toString();
        const int id = c.value("notifier").toInt(-1);  // "id" is the command's
        const bool present = what == "notifier";
        // Text is a substring match and id an exact one; either filter may be left out. With
        // neither, any notifier matches. When several match, the last one written into out is
        // reported.
        wait.satisfied = [&app, text, id, present](QJsonObject& out) {
            bool found = false;
            if (HostObject* host = app.Host()) {
                for (const auto& n : host->Notifiers()) {
                    const QString t = QString::fromStdString(n.text);
                    if ((id < 0 || n.id == id) && (text.isEmpty() || t.contains(text))) {
                        out.insert("notifier", QJsonObject{{"id", n.id}, {"text", t}});
                        found = true;
                    }
                }
            }
            return found == present;
        };
    } else if (what == "contact") {
        const QString jid = Need(c, "jid");
        const bool online = c.value("online").toBool(true);
        wait.satisfied = [&app, jid, online](QJsonObject& out) {
            const Roster::Contact* contact = app.Contacts().Find(jid.toStdString());
            bool isOnline = false;
            if (contact != nullptr) {
                for (const auto& r : contact->resources) {
                    const QString full = QString::fromStdString(contact->FullJid(r));
                    // A bare JID is online if the contact has any resource. A full JID such as
                    // a@b/phone is online only when one resource forms exactly that JID. A contact
                    // not in the roster counts as offline.
                    isOnline = isOnline || !jid.contains('/') || full == jid;
                }
                out.insert("best",
                           QString::fromStdString(app.Contacts().BestJid(jid.toStdString())));
            }
            return isOnline == online;
        };
    } else if (what == "session") {
        // "match": fields equal; "atLeast": numeric fields at least that
        // (a position passes a given value between two polls); "absent":
        // holds while no session matches (an in-band session ends by
        // leaving the list).
        const QJsonObject match = c.value("match").toObject();
        const QJsonObject atLeast = c.value("atLeast").toObject();
        const bool absent = c.value("absent").toBool(false);
        // The first session meeting every "match" and "atLeast" entry decides. Empty objects match
        // any session, so absent with no filters holds only while the list is empty. "atLeast"
        // needs a JSON number: {"position":1000} passes for 1500 but fails for the string "1500".
        wait.satisfied = [this, match, atLeast, absent](QJsonObject& out) {
            const QJsonArray sessions = CmdSessions().value("sessions").toArray();
            for (const QJsonValue& s : sessions) {
                const QJsonObject session = s.toObject();
                bool all = true;
                for (auto it = match.begin(); it != match.end(); ++it) {
                    all = all && session.value(it.key()) == it.value();
                }
                for (auto it = atLeast.begin(); it != atLeast.end(); ++it) {
                    const QJsonValue v = session.value(it.key());
                    all = all && v.isDouble() && v.toDouble() >= it.value().toDouble();
                }
                if (all) {
                    out.insert("session", session);
                    return !absent;
                }
            }
            return absent;
        };
    } else {
        throw CommandError("unknown condition " + what.toStdString());
    }
    // The condition is checked at once, so one that already holds replies without waiting for a
    // poll. The timer starts only if the wait is still pending.
    waits_.push_back(std::move(wait));
    CheckWaits();
    if (!waits_.empty()) {
        poll_.start();
    }
}

// Satisfied waits are replied to, expired ones get ok false with "timeout", and the rest stay
// queued. The condition is tested before the deadline, so a condition that holds exactly at expiry
// still succeeds. A predicate that throws fails its command and is dropped. The timer stops once
// nothing is left.
void Automation::CheckWaits() {
    // A satisfied wait's reply may run code that adds or checks waits.
    std::vector<Wait> waits = std::move(waits_);
    waits_.clear();
    std::vector<Wait> still;
    for (Wait& w : waits) {
        QJsonObject out;
        bool done = false;
        try {
            done = w.satisfied(out);
        } catch (const std::exception& e) {
            Fail(w.command, QString::fromStdString(e.what()));
            continue;
        }
        if (done) {
            Reply(w.command, out);
        } else if (w.deadline.hasExpired()) {
            out.insert("ok", false);
            out.insert("error", QStringLiteral("timeout"));
            Reply(w.command, out);
        } else {
            still.push_back(std::move(w));
        }
    }
    // waits_ was emptied above, so anything in it now was queued during a reply and is kept along
    // with the unfinished waits.
    for (Wait& w : waits_) {  // added while replying
        still.push_back(std::move(w));
    }
    waits_ = std::move(still);
    if (waits_.empty()) {
        poll_.stop();
    }
}

// Only windows recorded in shown_ are reported, so repeated calls for one widget (a hide followed
// by its destruction, say) emit a single close. The event reuses the description taken when the
// window was shown, because the widget may already be half destroyed.
void Automation::WindowClosed(QWidget* w) {
    const auto it = shown_.find(w);
    if (it == shown_.end()) {
        return;
    }
    QJsonObject e = it.value();
    shown_.erase(it);
    e.insert("event", "window-closed");
    Emit(e);
    // The waits are rechecked from the event loop rather than inside this event or destroyed
    // handler.
    QTimer::singleShot(0, this, &Automation::CheckWaits);
}

// Events are never consumed; the base implementation decides. A window reports opened on its first
// Show while not in shown_, so repeated Show events do not duplicate it. Hide and destruction both
// lead to WindowClosed.
bool Automation::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (IsWindowOfInterest(w)) {
            const bool show = event->type() == QEvent::Show;
            if (show && !shown_.contains(w)) {
                const QJsonObject description = Describe(w);
                shown_.insert(w, description);
                // A window deleted while shown gets no hide event.
                connect(w, &QObject::destroyed, this, [this, w] { WindowClosed(w); });
                QJsonObject e = description;
                e.insert("event", "window-opened");
                Emit(e);
                QTimer::singleShot(0, this, &Automation::CheckWaits);
            } else if (!show) {
                WindowClosed(w);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace qfx
