// Headless automation: commands as JSON lines on standard input, one JSON
// event per line on standard output. Commands act through the same widgets
// and code paths a person uses (a drop is a real drop event on the contact,
// a menu command triggers the action of the contact's context menu, "click"
// clicks the button), so a test reads like a user's story. The commands and
// events are documented in docs/host.md ("Automation").
//
// Every command may carry "id", echoed in its result event
// {"event":"result","cmd":...,"id":...,"ok":true|false,...}. Commands run as
// they arrive, even while a plug-in's modal dialog runs its own loop (so
// "answer" can close it); "wait" answers when its condition holds or its
// timeout passes.
//
// Threads: user-interface thread only. The app must outlive this object.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "host/HostApp.h"

namespace qfx {

class Automation final : public QObject {
    Q_OBJECT
  public:
    using Writer = std::function<void(const QByteArray& line)>;

    // writer receives each event line (without the newline); default: stdout.
    explicit Automation(HostApp& app, Writer writer = {});
    ~Automation() override;

    // Starts reading standard input; end of input quits.
    void ListenOnStdin();
    // Runs one command line (public for tests).
    void HandleLine(const QByteArray& line);

  signals:
    void quitRequested();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Wait {
        QJsonObject command;
        std::function<bool(QJsonObject&)> satisfied;
        QDeadlineTimer deadline;
    };

    void Emit(QJsonObject event);
    void Reply(const QJsonObject& command, QJsonObject result);
    void Fail(const QJsonObject& command, const QString& error);
    void Run(const QJsonObject& command);
    void ReadStdin();
    void CheckWaits();
    void WindowClosed(QWidget* w);

    QJsonObject Status();
    QJsonObject CmdMenu(const QJsonObject& c);
    QJsonObject CmdDrop(const QJsonObject& c);
    QJsonObject CmdClick(const QJsonObject& c);
    QJsonObject CmdSet(const QJsonObject& c);
    QJsonObject CmdAnswer(const QJsonObject& c);
    QJsonObject CmdTransferAction(const QJsonObject& c);
    QJsonObject CmdNotifierClick(const QJsonObject& c);
    QJsonObject CmdSessions();
    QJsonObject CmdSettings(const QJsonObject& c, bool write);
    void CmdWait(const QJsonObject& c);

    HostApp& app_;
    Writer writer_;
    std::unique_ptr<QSocketNotifier> stdin_;
    QByteArray pending_;
    std::vector<Wait> waits_;
    QTimer poll_;
    QHash<QWidget*, QJsonObject> shown_;  // open windows as described when shown
    // Set while a drop command's events are delivered.
    bool dropSeen_ = false;
    bool dropTaken_ = false;
    QString dropTarget_;
};

}  // namespace qfx
