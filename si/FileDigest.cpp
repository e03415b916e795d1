/*
 * Computes a file's MD5 hex digest, either on the calling thread or on a worker thread that posts
 * the result through a dispatcher. The stop flag is checked on each buffer refill, so the
 * destructor can end a long read early before it joins the worker.
 */
#include "si/FileDigest.h"

#include <fstream>

#include "util/DebugLog.h"
#include "util/Hash.h"

namespace qfx {

namespace {

// A file buffer that reads nothing more once told to stop, so a digest that
// nobody waits for ends at its next block.
class StoppableFileBuf final : public std::filebuf {
  public:
    explicit StoppableFileBuf(const std::atomic<bool>& stop) : stop_(stop) {}

  protected:
    int_type underflow() override {
        return stop_.load() ? traits_type::eof() : std::filebuf::underflow();
    }
    std::streamsize xsgetn(char_type* s, std::streamsize n) override {
        return stop_.load() ? 0 : std::filebuf::xsgetn(s, n);
    }

  private:
    const std::atomic<bool>& stop_;
};

std::optional<std::string> Digest(const std::string& path, const std::atomic<bool>& stop) {
    try {
        StoppableFileBuf buffer(stop);
        if (buffer.open(path, std::ios::in | std::ios::binary) == nullptr) {
            Log("TFileDigest", "Cannot open " + path);
            return std::nullopt;
        }
        std::istream in(&buffer);
        return Md5HexOfStream(in);
    } catch (const std::exception& e) {
        Log("TFileDigest", path + ": " + e.what());
        return std::nullopt;
    }
}

}  // namespace

TFileDigest::TFileDigest(MainThreadDispatcher& dispatcher, std::string path, Done done)
    : worker_([this, &dispatcher, path = std::move(path), done = std::move(done)] {
          Run(dispatcher, path, done);
      }) {}

TFileDigest::~TFileDigest() {
    // The flag is set before the join so that a long read stops at its next block instead of
    // holding up the destructor.
    stop_ = true;
    receiver_.Revoke();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void TFileDigest::Run(MainThreadDispatcher& dispatcher, const std::string& path, const Done& done) {
    std::optional<std::string> digest = Digest(path, stop_);
    // A stopped read has hashed only part of the file, so its digest is dropped rather than
    // posted.
    if (stop_.load()) {
        return;
    }
    dispatcher.Post(receiver_, [done, digest = std::move(digest)] { done(digest); });
}

std::optional<std::string> TFileDigest::Compute(const std::string& path) {
    // A flag that is never set makes this a plain synchronous digest.
    const std::atomic<bool> never{false};
    return Digest(path, never);
}

}  // namespace qfx
