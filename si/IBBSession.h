// One in-band file transfer (stream initiation for the offer, XEP-0047 for
// the data) in one direction with one peer, with our extension: speed
// parameters, suspend, resume and resumption from the stored position.
//
// The session owns its file, its state machine, its stanza builder and three
// rate meters (its own traffic with this side's limits, its file bytes, and
// its traffic as the peer's limits see it). It has no thread and no socket:
// the manager routes its stanzas to ProcessStanza, its scheduler asks a
// sending session for one block at a time with PrepareNextBlock, and
// everything it sends goes through IIbbOwner::SendXml.
//
// Ending: Finish hands the session to IIbbOwner::SessionFinished, which
// deletes it later; from then on the session ignores everything. Its
// destructor decides by status what stays: the partial file is renamed to the
// final name only on completion (a partial file of its own,
// "<final>.<id>.!ft"; an existing final name is kept and the new file
// takes a numbered name), a resumable session keeps its stored record,
// anything else removes record and partial file. With the extension, an end
// not yet confirmed (Finishing without the close or its answer) is kept as
// resumable on both sides; a restored receiver whose partial file holds the
// whole size checks it and completes without the peer.
//
// Digests: the MD5 of the whole file is computed on a worker thread
// (TFileDigest) and comes back through the dispatcher of the environment;
// without one it is computed in place. Meanwhile the status stays what the
// window can show: a sender stays in Initialise (or Wait) and offers once the
// digest is known; a receiver shows Finishing (every byte is here) and
// answers the sender's close when the check is done. A session destroyed
// while it checks a received file keeps the partial file and its record;
// restored, it checks again.
//
// Threads: every public member takes the session's mutex, so the
// user-interface thread (stanzas, the window, the manager) and the scheduler
// thread (SendCandidate, PrepareNextBlock) may call concurrently; a sender
// reads its next block and saves its position with the lock released. Status,
// position and change flags are also readable without it (atomics of the
// base). Construction, LoadStored and destruction on the user-interface
// thread with the scheduler paused.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "plugin/TransferSession.h"
#include "si/FileDigest.h"
#include "si/FileStream.h"
#include "si/IbbOwner.h"
#include "si/IbbStanzas.h"
#include "si/SendChoice.h"
#include "util/RateMeter.h"
#include "util/XmlElement.h"

namespace qfx {

// What a session is created from.
struct TIBBSInitInfo {
    std::string fileName;  // the file to send, or the final name of the file received
    std::string fileDescription;
    std::int64_t fileSize = 0;
    std::string fileHash;         // MD5, hexadecimal; kept upper-cased
    std::string destJid;          // the peer's full JID
    std::uint32_t sessionId = 0;  // 0: random
    std::string sid;              // empty: the id as 8 hexadecimal digits
    Direction direction = Direction::Send;
};

class TIBBSession final : public TTransferSession {
  public:
    // Limits of the meter this side sends or receives with (bytes per
    // second, 0 unlimited).
    using Limits = SessionLimits;

    TIBBSession(const TIBBSInitInfo& info, IIbbOwner& owner, SessionEnvironment env);
    ~TIBBSession() override;

    // --- From the manager, user-interface thread.
    // Handles one stanza routed to this session; false when it does not parse.
    bool ProcessStanza(std::string_view xml);
    // The same for a stanza already parsed; length is its text's size.
    void ProcessElement(XmlElement root, std::size_t length) override;
    // A close that arrived during the digest check is answered after it.
    bool HoldsAnswer(std::string_view id) const override;
    void SetLimits(const Limits& limits);
    // The manager's changed global limits: takes them (a session keeps its
    // own lower limit for its direction) and tells the peer what changed.
    void ApplyManagerLimits(const Limits& limits) override;
    // The version our peer's offer carried (receiving side).
    void SetExpansion(int expansion);
    // The id of the peer's offer, for the acceptance.
    void SetOfferId(std::string id);
    // After LoadStored: takes the stored values into the session's own state.
    void Restored() override;

    // --- From the scheduler thread.
    // The session's bid for the next block: a candidate when it may send
    // now, the time its meters allow it when they hold a ready block back.
    BlockBid SendBid() override;
    // The next stanza to send (data or close), or "" for none.
    std::string PrepareNextBlock() override;

    // --- TTransferSession, the window's operations (user-interface thread).
    void Resume() override;
    void Start() override;
    void Cancel(const std::string& reason, bool keepReason) override;
    void Suspend() override;
    void SendParams(int mask) override;
    void SetFileName(const std::string& path) override;
    void SetFileDescription(const std::string& text) override;
    void SetPriority(int priority) override;
    std::uint32_t GetSpeedLimit(int kind) const override;
    void SetSpeedLimit(int kind, std::uint32_t value) override;
    std::uint32_t GlobalLimit() const override;
    std::uint32_t FileSpeed() override;
    std::uint32_t TotalSpeed() override;
    double ElapsedSeconds() const override;
    double RemainingSeconds() override;

    // Stops the transfer so that it can be resumed (Wait), or ends it where
    // there is nothing to resume.
    void Stop(const std::string& reason, bool showMessage, bool sendError) override;

    int Expansion() const override;
    int PaketSize() const;
    bool Finished() const override { return finished_.load(); }
    std::string PartialFileName() const;
    // Whether the whole-file digest is being computed.
    bool CheckingDigest() const;

    // The position is stored at most this often while blocks move (seconds
    // of the clock), and at once when the transfer stops, is suspended or
    // reaches its end.
    static constexpr double kSaveInterval = 0.25;

  private:
    using Lock = std::unique_lock<std::mutex>;

    bool Sending() const { return GetDirection() == Direction::Send; }
    // Everything below runs with mutex_ held.
    bool Gone() const;  // finished or being destroyed: ignores everything
    bool IsActive() const;
    DateTime Now() const;
    std::string BaseName() const;
    std::string PartialPath() const;
    double ElapsedLocked() const;
    void SetFilePos(std::int64_t pos);
    void ChangeStatus(int status);
    bool SendStanza(const std::string& xml);
    void CancelLocked(const std::string& reason, bool keepReason);
    void StopLocked(const std::string& reason, bool showMessage, bool sendError);
    void FinishLocked();
    void StartLocked();
    void StartSending();
    void StartReceiving();
    void SendParamsLocked(int mask);
    // Both sides once the stream is open: counters from zero, "Progress",
    // saved, and the extension's parameters sent.
    void EnterProgress();
    void HandleError(XmlElement root);
    // lock is the caller's hold of mutex_; these may release it for a while
    // around file and store I/O.
    void HandleSet(XmlElement root, Lock& lock);
    void HandleResult(XmlElement root);
    // A data block, from a message (no iqId) or an iq (answered with a
    // result when the block is taken, with an error otherwise).
    void HandleData(XmlElement data, const std::optional<std::string>& iqId, Lock& lock);
    void AnswerData(const std::optional<std::string>& iqId, const TIbbStanzas::StandardError& error,
                    std::string_view reason);
    // Ends the stream over a block that cannot be taken: with our extension
    // a resumable fault stops (Wait) and any other cancels with the reason;
    // a standard peer gets the stream closed.
    void RefuseBlock(const std::optional<std::string>& iqId,
                     const TIbbStanzas::StandardError& error, const std::string& reason,
                     bool resumable);
    void CompleteReceiving();
    // A restored receive whose partial file holds the whole size: checked and
    // completed without the peer.
    void CompleteRestored();
    void FinishRestored();
    // The digest of the received file against the offered one: a mismatch
    // cancels with the reason kept.
    void CheckReceived(const std::optional<std::string>& digest);
    // The digest's worker is done (user-interface thread): a sender offers,
    // a receiver goes on where it waited for the check.
    void DigestComputed(std::optional<std::string> digest);
    void SendOffer();
    // Answers the peer's close (with the cancel error when the file was
    // thrown away) and ends the session.
    void AnswerClose(const std::string& id);
    // Opens (or creates) the partial file and cuts it to the position the
    // transfer resumes from; false when that cannot be done.
    bool OpenPartial();
    void SaveFullLogged();
    // The record to store now: when `now`, or when kSaveInterval has passed
    // since the last store; otherwise none. With mutex_ held.
    std::optional<SessionRecord> ProgressToSave(bool now);
    // Stores a position taken by ProgressToSave; without mutex_ held.
    void SaveProgressLogged(const std::optional<SessionRecord>& progress);
    // Stores the position if a status change asked for it; without mutex_.
    void FlushSave();
    void DeleteStoredLogged();
    void DeletePartial();
    // Gives a completed file its final name; false, with the user told and
    // the reason kept, when that cannot be done.
    bool MoveIntoPlace();

    IIbbOwner& owner_;
    const IClock& clock_;

    mutable std::mutex mutex_;
    TIbbStanzas stanzas_;  // guarded by mutex_
    // Guarded by mutex_; shared so that a block is read with the lock
    // released.
    std::shared_ptr<TFileStream> file_;
    std::string block_;            // guarded by mutex_
    bool ready_ = false;           // ready to send; guarded by mutex_
    std::uint16_t outSeq_ = 0;     // guarded by mutex_
    std::uint16_t inSeq_ = 0;      // guarded by mutex_
    std::string lastId_;           // guarded by mutex_
    std::string offerId_;          // the peer's offer iq; guarded by mutex_
    DateTime activeSince_ = 0;     // guarded by mutex_
    mutable TRateMeter ownMeter_;  // guarded by mutex_
    TRateMeter fileMeter_;         // guarded by mutex_
    TRateMeter peerMeter_;         // guarded by mutex_
    std::atomic<bool> finished_{false};
    bool destroying_ = false;  // guarded by mutex_
    // The end of the transfer is confirmed (the peer's close or its answer):
    // a Finishing session may complete at destruction. Guarded by mutex_.
    bool settled_ = false;
    // The whole-file digest being computed, or none. Guarded by mutex_;
    // destroyed without it (it waits for its worker).
    std::unique_ptr<TFileDigest> digest_;
    bool restoring_ = false;     // a restored receive being completed; mutex_
    bool closePending_ = false;  // the peer's close waits for the digest; mutex_
    DateTime lastSaved_ = 0;     // when the position was last stored; mutex_
    bool savePending_ = false;   // a status change wants it stored; mutex_
    std::string closeId_;        // guarded by mutex_
};

}  // namespace qfx
