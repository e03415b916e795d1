// The delays between attempts to get a lost connection back: 1 s after the
// first failure, doubling up to a ceiling (30 s unless told otherwise); a
// successful login starts the sequence over. A plain value; one thread.
#pragma once

namespace qfx {

class ReconnectPolicy {
  public:
    static constexpr int kFirstDelayMs = 1000;
    static constexpr int kDefaultMaxDelayMs = 30000;

    explicit ReconnectPolicy(int maxDelayMs = kDefaultMaxDelayMs);

    // The delay before the next attempt; each call doubles the following one.
    int NextDelayMs();
    void Succeeded() { next_ = first_; }

  private:
    int first_;
    int max_;
    int next_;
};

}  // namespace qfx
