// IEventLoop on Qt's main thread: QTimer for timers, a queued call for posts
// (the wake-up of the main thread). Create and destroy it on the main thread;
// PostToMain and IsMainThread may be called from any thread.
#pragma once

#include <QObject>
#include <map>
#include <memory>

#include "util/EventLoop.h"

class QTimer;

namespace qfx {

class QtEventLoop final : public IEventLoop {
  public:
    QtEventLoop();
    ~QtEventLoop() override;

    TimerId StartTimer(int intervalMs, std::function<void()> callback) override;
    void StopTimer(TimerId id) override;
    void PostToMain(std::function<void()> fn) override;
    bool IsMainThread() const override;

  private:
    // Posts target this object: when it is gone, Qt drops what was queued.
    std::unique_ptr<QObject> target_;
    std::map<TimerId, QTimer*> timers_;
    TimerId nextId_ = 1;
};

}  // namespace qfx
