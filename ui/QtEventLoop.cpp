/*
 * Runs timers and posted calls on the thread that created the object. One hidden QObject serves as
 * parent of every QTimer and as target of every queued call. Timers are looked up by the ids
 * handed out from nextId_, and callbacks and posts log exceptions instead of letting them reach
 * Qt's event loop.
 */
#include "ui/QtEventLoop.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include "util/DebugLog.h"
#include "util/QueuedHandoff.h"

namespace qfx {

QtEventLoop::QtEventLoop() : target_(std::make_unique<QObject>()) {}

QtEventLoop::~QtEventLoop() {
    for (auto& [id, timer] : timers_) {
        timer->stop();
        timer->deleteLater();
    }
}

IEventLoop::TimerId QtEventLoop::StartTimer(int intervalMs, std::function<void()> callback) {
    auto* timer = new QTimer(target_.get());
    timer->setInterval(intervalMs);
    QObject::connect(timer, &QTimer::timeout, target_.get(), [cb = std::move(callback)] {
        try {
            cb();
        } catch (const std::exception& e) {
            Log("QtEventLoop", e.what());
        }
    });
    timer->start();
    // Ids start at 1 and only grow, so a stopped id is never handed out again and StopTimer on it
    // finds nothing.
    const TimerId id = nextId_++;
    timers_[id] = timer;
    return id;
}

void QtEventLoop::StopTimer(TimerId id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) {
        return;
    }
    it->second->stop();
    it->second->deleteLater();  // the timer may be the one firing right now
    timers_.erase(it);
}

void QtEventLoop::PostToMain(std::function<void()> fn) {
    PostHandedOff([&] {
        // The call is queued even when already on the main thread, so fn runs later from the event
        // loop, never inside PostToMain.
        QMetaObject::invokeMethod(
            target_.get(),
            [fn = std::move(fn)] {
                TakeHandoff();
                try {
                    fn();
                } catch (const std::exception& e) {
                    Log("QtEventLoop", e.what());
                }
            },
            Qt::QueuedConnection);
    });
}

bool QtEventLoop::IsMainThread() const {
    // target_ was created in the constructor, so this compares against the thread that constructed
    // the loop.
    return QThread::currentThread() == target_->thread();
}

}  // namespace qfx
