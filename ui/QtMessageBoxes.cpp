#include "ui/QtMessageBoxes.h"

#include <QApplication>
#include <QThread>
#include <exception>
#include <stdexcept>

#include "ui/QtMessageBox.h"
#include "util/DebugLog.h"

namespace qfx {

namespace {

constexpr char kClassName[] = "QtMessageBoxes";

QApplication* RequireApplication() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        throw std::runtime_error("no QApplication for message boxes");
    }
    return app;
}

bool OnMainThread(const QApplication* app) {
    return QThread::currentThread() == app->thread();
}

// Runs inside posted calls: nothing may escape into Qt's event loop.
template <typename Fn>
void Guarded(Fn&& fn) noexcept {
    try {
        fn();
    } catch (const std::exception& e) {
        Log(kClassName, e.what());
    } catch (...) {
        Log(kClassName, "unknown failure");
    }
}

}  // namespace

void QtMessageBoxes::Show(MessageKind kind, std::string_view text, MessageButtons buttons) {
    QApplication* app = RequireApplication();
    const QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    auto open = [kind, qtext, buttons] {
        Guarded([&] {
            auto* box = new QtMessageBox(kind, qtext, buttons);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->show();
        });
    };
    if (OnMainThread(app)) {
        open();
    } else {
        QMetaObject::invokeMethod(app, open, Qt::QueuedConnection);
    }
}

MessageButton QtMessageBoxes::Ask(MessageKind kind, std::string_view text, MessageButtons buttons) {
    QApplication* app = RequireApplication();
    const QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    MessageButton pressed = MessageButton::None;
    auto ask = [&] {
        Guarded([&] {
            QtMessageBox box(kind, qtext, buttons);
            box.setWindowModality(Qt::ApplicationModal);
            box.exec();
            pressed = box.PressedButton();
        });
    };
    if (OnMainThread(app)) {
        ask();
    } else {
        QMetaObject::invokeMethod(app, ask, Qt::BlockingQueuedConnection);
    }
    return pressed;
}

}  // namespace qfx
