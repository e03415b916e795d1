// A transfer session for the window tests: it records every operation the
// window calls, in order, as text ("SetSpeedLimit(4,2048)"), and lets the
// test set what the window reads (status, position, limits, speeds, times).
// Start moves it to startStatus; Cancel to Canceling, then runs onCancel
// (which may destroy the session). User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/TransferSession.h"

namespace qfx::testing {

class FakeTransferSession : public TTransferSession {
  public:
    static constexpr std::uint32_t kId = 0x0000ABCD;
    static constexpr const char* kPeer = "bob@localhost/desk";

    FakeTransferSession(Direction direction, SessionEnvironment env,
                        SessionKind kind = SessionKind::InBand)
        : TTransferSession(kind, direction, kId, kPeer, "", std::move(env)) {}

    std::vector<std::string> calls;
    int startStatus = kRequest;
    std::function<void()> onCancel;
    bool throwOnStart = false;

    std::uint32_t globalLimit = 4096;
    std::map<int, std::uint32_t> limits{{1, 0}, {2, 1024}, {4, 1024}};
    std::uint32_t fileSpeed = 0;
    std::uint32_t totalSpeed = 0;
    double elapsed = 0;
    double remaining = 0;
    std::string info;
    int connections = 0;
    std::uint32_t peerLimit = 0;

    // Sets the values without recording a call, as the session's own work
    // would, and raises the flag the change calls for.
    void SetFile(const std::string& path, std::int64_t size) {
        MutableRecord().fileName = path;
        MutableRecord().fileSize = size;
        MarkChanged(kChangeFile);
    }
    void SetProgress(std::int64_t pos) {
        SetPosition(pos);
        MarkChanged(kChangeProgress);
    }

    void Resume() override { calls.push_back("Resume"); }
    void Start() override {
        calls.push_back("Start");
        if (throwOnStart) {
            throw std::runtime_error("Start failed");
        }
        SetStatus(startStatus);
    }
    void Cancel(const std::string& reason, bool keepReason) override {
        calls.push_back("Cancel(" + reason + "," + (keepReason ? "true" : "false") + ")");
        SetStatus(kCanceling);
        // The hook may destroy this session, and with it onCancel.
        if (const std::function<void()> hook = onCancel) {
            hook();
        }
    }
    void Suspend() override { calls.push_back("Suspend"); }
    void SendParams(int mask) override {
        calls.push_back("SendParams(" + std::to_string(mask) + ")");
    }
    void SetFileName(const std::string& path) override {
        calls.push_back("SetFileName(" + path + ")");
        TTransferSession::SetFileName(path);
        MarkChanged(kChangeFile);
    }
    void SetFileDescription(const std::string& text) override {
        calls.push_back("SetFileDescription(" + text + ")");
        TTransferSession::SetFileDescription(text);
    }
    void SetPriority(int priority) override {
        calls.push_back("SetPriority(" + std::to_string(priority) + ")");
        TTransferSession::SetPriority(priority);
    }
    std::uint32_t GetSpeedLimit(int kind) const override {
        const auto it = limits.find(kind);
        return it == limits.end() ? 0 : it->second;
    }
    void SetSpeedLimit(int kind, std::uint32_t value) override {
        calls.push_back("SetSpeedLimit(" + std::to_string(kind) + "," + std::to_string(value) +
                        ")");
        limits[kind] = value;
        MarkChanged(kChangeLimits);
    }
    std::uint32_t GlobalLimit() const override { return globalLimit; }
    std::uint32_t FileSpeed() override { return fileSpeed; }
    std::uint32_t TotalSpeed() override { return totalSpeed; }
    double ElapsedSeconds() const override { return elapsed; }
    double RemainingSeconds() override { return remaining; }
    std::string InfoText() const override { return info; }
    int ConnectionCount() const override { return connections; }
    std::uint32_t PeerSpeedLimit() const override { return peerLimit; }
};

}  // namespace qfx::testing
