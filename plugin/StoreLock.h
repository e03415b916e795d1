// Holds the settings store's lock for a scope. A waiting lock that times out
// throws the store's error from the constructor; a try-lock may come back
// without the lock (Held() false).
#pragma once

#include "plugin/RegFileSettings.h"

namespace qfx {

class StoreLock {
  public:
    explicit StoreLock(TRegFileSettings& store, bool wait = true)
        : store_(store), held_(store.Lock(wait)) {}
    ~StoreLock() {
        if (held_) {
            store_.Unlock();
        }
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    bool Held() const { return held_; }

  private:
    TRegFileSettings& store_;
    bool held_;
};

}  // namespace qfx
