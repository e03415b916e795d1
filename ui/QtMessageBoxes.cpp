/*
 * Implements the core's message box calls by creating QtMessageBox windows on the QApplication's
 * thread. Calls made on that thread run directly, except CloseOwned, which is always queued. Calls
 * from other threads are queued to the application object with QMetaObject::invokeMethod. Show and
 * ShowOwned open self-deleting non-modal boxes, optionally tagged with an owner id. Ask runs a
 * modal box and hands its answer back through a shared promise. Posted bodies are wrapped in
 * Guarded so that exceptions are logged rather than thrown into Qt.
 */
#include "ui/QtMessageBoxes.h"

#include <QApplication>
#include <QThread>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "ui/QtMessageBox.h"
#include "util/DebugLog.h"
#include "util/QueuedHandoff.h"

namespace qfx {

namespace {

constexpr char kClassName[] = "QtMessageBoxes";
constexpr char kOwnerProperty[] = "qfxOwner";

QApplication* RequireApplication() {
    // The cast also fails for a bare QCoreApplication or QGuiApplication, not only when there is
    // no application, since the boxes are widgets.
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

MessageButton AskHere(MessageKind kind, const QString& text, MessageButtons buttons) noexcept {
    MessageButton pressed = MessageButton::None;
    Guarded([&] {
        QtMessageBox box(kind, text, buttons);
        // Application-modal here overrides the constructor's non-modal setting. exec then runs a
        // nested event loop until a button press or a close ends it.
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
        pressed = box.PressedButton();
    });
    // Stays None if building or running the box threw.
    return pressed;
}

// Queued to the user-interface thread, handed off so that TSan sees the order.
template <typename Fn>
void PostToMain(QApplication* app, Fn fn) {
    PostHandedOff([&] {
        QMetaObject::invokeMethod(
            app,
            [fn] {
                TakeHandoff();
                fn();
            },
            Qt::QueuedConnection);
    });
}

template <typename Fn>
void RunOnMain(QApplication* app, Fn fn) {
    // On the main thread fn runs before the caller returns, so Show has the box open by then.
    if (OnMainThread(app)) {
        fn();
    } else {
        PostToMain(app, std::move(fn));
    }
}

}  // namespace

void QtMessageBoxes::Show(MessageKind kind, std::string_view text, MessageButtons buttons) {
    Open(std::nullopt, kind, text, buttons);
}

void QtMessageBoxes::ShowOwned(std::uint64_t owner, MessageKind kind, std::string_view text,
                               MessageButtons buttons) {
    Open(owner, kind, text, buttons);
}

void QtMessageBoxes::Open(std::optional<std::uint64_t> owner, MessageKind kind,
                          std::string_view text, MessageButtons buttons) {
    QApplication* app = RequireApplication();
    // The text is converted before any posting, so the lambda holds its own copy and text need not
    // outlive the call.
    const QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    auto open = [owner, kind, qtext, buttons] {
        Guarded([&] {
            auto* box = new QtMessageBox(kind, qtext, buttons);
            box->setAttribute(Qt::WA_DeleteOnClose);
            if (owner) {
                box->setProperty(kOwnerProperty, QVariant::fromValue<qulonglong>(*owner));
            }
            box->show();
        });
    };
    RunOnMain(app, open);
}

void QtMessageBoxes::CloseOwned(std::uint64_t owner) {
    QApplication* app = RequireApplication();
    // Queued like the opening, so that a box still on its way is found.
    PostToMain(app, [owner] {
        Guarded([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QtMessageBox*>(w);
                const QVariant tag = box != nullptr ? box->property(kOwnerProperty) : QVariant();
                // Widgets that are not QtMessageBox, and boxes opened by Show without an owner,
                // give an invalid tag and are skipped.
                if (tag.isValid() && tag.toULongLong() == owner) {
                    box->close();
                }
            }
        });
    });
}

MessageButton QtMessageBoxes::Ask(MessageKind kind, std::string_view text, MessageButtons buttons) {
    QApplication* app = RequireApplication();
    const QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (OnMainThread(app)) {
        return AskHere(kind, qtext, buttons);
    }
    // A promise rather than a blocking queued call: if Qt drops the post
    // (application gone), the broken promise still releases this thread.
    auto answer = std::make_shared<std::promise<MessageButton>>();
    std::future<MessageButton> pressed = answer->get_future();
    PostHandedOff([&] {
        QMetaObject::invokeMethod(
            app,
            [answer, kind, qtext, buttons] {
                TakeHandoff();
                // AskHere is noexcept and returns None on failure, so set_value runs whenever this
                // call is delivered.
                answer->set_value(AskHere(kind, qtext, buttons));
            },
            Qt::QueuedConnection);
    });
    try {
        return pressed.get();
    } catch (const std::future_error&) {
        return MessageButton::None;
    }
}

}  // namespace qfx
