/*
 * Drives one in-band file transfer, sending or receiving, with every piece of state guarded by
 * mutex_. Incoming stanzas pass through ProcessStanza and ProcessElement to the handlers for
 * error, message, set and result, which move the status among kInitialise, kRequest, kProgress,
 * kFinishing, kWait, kSuspend, kSuspended, kCanceling and kCanceled. The scheduler takes outgoing
 * blocks through SendBid and PrepareNextBlock. File reads, writes and progress saves run with the
 * lock released, so each place that takes the lock again checks Gone() first. A TFileDigest worker
 * holds back the offer when sending and the answer to the close when receiving, DigestComputed
 * carries the flow on, and the destructor uses the final status to decide whether the stored
 * record stays for a resume.
 */
#include "si/IBBSession.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "si/FileDigest.h"
#include "si/SiProtocol.h"
#include "si/SiTexts.h"
#include "util/Base64.h"
#include "util/DebugLog.h"
#include "util/FileUtil.h"
#include "util/HexText.h"
#include "util/MessageBoxes.h"
#include "util/Text.h"
#include "util/Xml.h"

namespace qfx {

namespace {

constexpr std::string_view kClass = "TIBBSession";
// How far the numbered names go before a completion gives up.
constexpr int kMaxNumberedName = 9999;

// The meters count in 32 bits, so larger sizes are clamped: 5,000,000,000 bytes count as
// 4294967295.
std::uint32_t Bytes(std::size_t n) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX));
}

// A server answers in place of a peer that has gone (crashed, logged out).
bool PeerGone(XmlElement error) {
    // Any one of these three conditions under the error element is enough.
    for (const std::string_view condition :
         {si::kCondServiceUnavailable, si::kCondRecipientUnavailable,
          si::kCondRemoteServerNotFound}) {
        if (error.Child(condition, si::kNsStanzas)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// stanzas_ takes the peer and stream id from the base class, which is built first. clock_ falls
// back to the system clock when the environment gives none.
TIBBSession::TIBBSession(const TIBBSInitInfo& info, IIbbOwner& owner, SessionEnvironment env)
    : TTransferSession(SessionKind::InBand, info.direction, info.sessionId, info.destJid, info.sid,
                       std::move(env)),
      owner_(owner),
      clock_(env_.clock != nullptr ? *env_.clock : SystemClock::Instance()),
      stanzas_(Peer(), Sid()),
      ownMeter_(clock_),
      fileMeter_(clock_),
      peerMeter_(clock_) {
    record_.fileName = info.fileName;
    record_.fileDescription = info.fileDescription;
    record_.fileSize = info.fileSize;
    // Stored in upper case so that it compares directly with TFileDigest's upper-case hexadecimal
    // digits.
    record_.fileHash = AsciiUpper(info.fileHash);
    // Only a sender fixes its block size now; a receiver takes it from the peer's open in
    // HandleSet.
    record_.paketSize = Sending() ? static_cast<std::uint16_t>(owner_.PaketSize()) : 0;
    record_.priority = kPriorityMidle;
    activeSince_ = Now();
    MarkChanged(kChangePeer | kChangeFile | kChangeLimits | kChangeProgress | kChangeStatus);
    Log(kClass, "Создание сессии " + Sid());
}

// destroying_ is set and digest_ taken under the lock, so a result that arrives later finds Gone()
// and is dropped. Resetting the digest waits for its worker.
TIBBSession::~TIBBSession() {
    std::unique_ptr<TFileDigest> digest;
    {
        Lock lock(mutex_);
        destroying_ = true;
        digest = std::move(digest_);
    }
    // Without the lock: a closing window may still call in (and is ignored),
    // and the digest's worker is waited for.
    const bool unchecked = digest != nullptr && !Sending();
    digest.reset();
    CloseWindow();
    Lock lock(mutex_);
    try {
        file_.reset();
        const int status = Status();
        // A nonzero expansion means the peer speaks our extension and the transfer can be resumed.
        const bool resumable = record_.expansion > 0;
        // Transfers that never started or were cancelled leave nothing behind. Active ones tell
        // the peer, with a stop error if resumable and an ended error if not. Paused ones keep
        // their record only when resumable. Finished ones are completed.
        switch (status) {
            case kInitialise:
            case kCanceling:
            case kCanceled:
                DeletePartial();
                DeleteStoredLogged();
                break;
            case kRequest:
            case kProgress:
                if (resumable) {
                    SendStanza(stanzas_.StopError(si::kReasonSessionStoped));
                    SaveFullLogged();
                } else {
                    SendStanza(stanzas_.EndedError(si::kReasonSessionStoped));
                    DeletePartial();
                    DeleteStoredLogged();
                }
                break;
            case kWait:
            case kSuspend:
            case kSuspended:
                if (resumable) {
                    SaveFullLogged();
                } else {
                    DeletePartial();
                    DeleteStoredLogged();
                }
                break;
            case kFinishing:
            case kFinished:
                if (unchecked || (resumable && !settled_)) {
                    // Unconfirmed: the sender's close (or its answer) has not
                    // come, or the digest was still being checked. Both sides
                    // resume; a receiver holding the whole file completes
                    // when it is restored.
                    SaveFullLogged();
                } else if (Sending() || MoveIntoPlace()) {
                    DeleteStoredLogged();
                } else {
                    // Nothing is lost: the partial file and the record stay,
                    // and a restart finds the transfer waiting.
                    ChangeStatus(kWait);
                    SaveFullLogged();
                }
                break;
            default:
                Log(kClass, "НЕ ОПРЕДЕЛЕНО ДЕЙСТВИЕ ПО ЗАВЕРШЕНИЮ. СЕССИЯ " + Sid());
                SaveFullLogged();
                break;
        }
    } catch (const std::exception& e) {
        Log(kClass, "Destroying session " + Sid() + ": " + e.what());
    }
    Log(kClass, "Завершена сессия " + Sid());
}

// ---------------------------------------------------------------- helpers

bool TIBBSession::IsActive() const {
    // These are the statuses in which the transfer is under way; SendBid offers blocks only in
    // these.
    const int status = Status();
    return status == kRequest || status == kProgress || status == kFinishing ||
           status == kCanceling;
}

DateTime TIBBSession::Now() const {
    return clock_.Now();
}

std::string TIBBSession::BaseName() const {
    return std::filesystem::path(record_.fileName).filename().string();
}

std::string TIBBSession::PartialPath() const {
    // The id keeps two receives of one name apart and lets a restored
    // session find its own again. A "<name>.!ft" of older versions cannot be
    // told apart from another transfer's, so it is never touched.
    return record_.fileName + "." + IntToHex8(record_.id) + std::string(si::kPartialSuffix);
}

std::string TIBBSession::PartialFileName() const {
    Lock lock(mutex_);
    return PartialPath();
}

int TIBBSession::Expansion() const {
    Lock lock(mutex_);
    return record_.expansion;
}

int TIBBSession::PaketSize() const {
    Lock lock(mutex_);
    return record_.paketSize;
}

bool TIBBSession::CheckingDigest() const {
    Lock lock(mutex_);
    return digest_ != nullptr;
}

// finished_ is set once by FinishLocked and destroying_ by the destructor. Every public entry
// checks this before touching the transfer, and so does every place that takes the lock again.
bool TIBBSession::Gone() const {
    return finished_.load() || destroying_;
}

void TIBBSession::SetFilePos(std::int64_t pos) {
    SetPosition(pos);
}

// Time spent in kProgress is accumulated. Entering it stamps activeSince_, and leaving it adds the
// span to timePassed: a run from 10:00 to 10:05 adds five minutes.
void TIBBSession::ChangeStatus(int status) {
    Log(kClass, "Сессии " + Sid() + " установлен статус - " + std::to_string(status));
    const int old = Status();
    const DateTime now = Now();
    if (status == kProgress && old != kProgress) {
        activeSince_ = now;
    } else if (old == kProgress && status != kProgress) {
        record_.timePassed += now - activeSince_;
        // Stopped, suspended or at the end: the position is stored at once
        // (FlushSave, once the lock is released).
        savePending_ = status != kCanceling && status != kCanceled;
    }
    SetStatus(status);
    MarkChanged(kChangeStatus);
}

// Stanza bytes are counted only once the owner has taken the stanza: as our output and as the
// peer's input.
bool TIBBSession::SendStanza(const std::string& xml) {
    if (!owner_.SendXml(xml)) {
        return false;
    }
    ownMeter_.Count(0, Bytes(xml.size()));
    peerMeter_.Count(Bytes(xml.size()), 0);
    return true;
}

void TIBBSession::SaveFullLogged() {
    try {
        SaveFull();
    } catch (const std::exception& e) {
        Log(kClass, "Saving session " + Sid() + ": " + e.what());
    }
}

void TIBBSession::DeleteStoredLogged() {
    try {
        DeleteStored();
        Log(kClass, "Удалены из реестра параметры сессии: " + Sid());
    } catch (const std::exception& e) {
        Log(kClass, "Deleting session " + Sid() + ": " + e.what());
    }
}

// The final name is tried first, then " (1)" up to " (9999)" beside it, and RenameNoReplace never
// overwrites. If "a/b.txt" and "a/b (1).txt" exist, the file becomes "a/b (2).txt" and
// record_.fileName follows it. On failure the reason is set, a warning is shown and the partial
// file stays.
bool TIBBSession::MoveIntoPlace() {
    const std::string partial = PartialPath();
    std::error_code ec;
    std::string problem;
    if (!std::filesystem::is_regular_file(partial, ec)) {
        problem = "The received file " + partial + " is missing";
    } else {
        // A file of the final name that the person did not choose stays: the
        // new one takes the first free numbered name beside it.
        std::string target = record_.fileName;
        int err = RenameNoReplace(partial, target);
        // The loop stops at the first result other than EEXIST, whether success or another error.
        for (int n = 1; err == EEXIST && n <= kMaxNumberedName; ++n) {
            target = NumberedPath(record_.fileName, n);
            err = RenameNoReplace(partial, target);
        }
        if (err == 0) {
            if (target != record_.fileName) {
                const std::string text = "The file " + record_.fileName +
                                         " already exists; the received file is saved as " + target;
                Log(kClass, text + ". Сессия " + Sid());
                ShowInformation(text);
                record_.fileName = target;
                MarkChanged(kChangeFile);
            }
            return true;
        }
        // After 9999 numbered names, err is still EEXIST.
        problem = "Cannot rename " + partial + " to " + target + ": " +
                  std::generic_category().message(err);
    }
    Log(kClass, problem + ". Сессия " + Sid());
    SetReason(problem);
    ShowOwnedWarning(Id(), si::StoppedMessage(BaseName(), problem));
    return false;
}

void TIBBSession::DeletePartial() {
    // A sender's file is the user's own file and is never deleted.
    if (Sending()) {
        return;
    }
    std::error_code ec;
    // The error-code form makes a missing file no error.
    std::filesystem::remove(PartialPath(), ec);
}

// ---------------------------------------------------------------- manager

void TIBBSession::SetLimits(const Limits& limits) {
    // record_.maxSpeed keeps the limit for the transfer's own direction; Restored applies it
    // again. The scheduler is woken because a raised limit may let a block go now.
    Lock lock(mutex_);
    ownMeter_.SetLimits(limits.total, limits.in, limits.out);
    record_.maxSpeed = Sending() ? limits.out : limits.in;
    MarkChanged(kChangeLimits);
    owner_.WakeScheduler();
}

// The manager's limit caps ours only in the transfer's own direction (the smaller out limit when
// sending, the smaller in limit when receiving); the total and the other direction are taken as
// given. mask gathers the limits that changed, and only those are sent to the peer.
void TIBBSession::ApplyManagerLimits(const Limits& limits) {
    Lock lock(mutex_);
    if (Gone()) {
        return;
    }
    const std::uint32_t total = limits.total;
    const std::uint32_t in = Sending() ? limits.in : SmallerLimit(limits.in, ownMeter_.InLimit());
    const std::uint32_t out =
        Sending() ? SmallerLimit(limits.out, ownMeter_.OutLimit()) : limits.out;
    int mask = 0;
    if (total != ownMeter_.TotalLimit()) {
        mask |= si::kParamTotal;
    }
    if (in != ownMeter_.InLimit()) {
        mask |= si::kParamIn;
    }
    if (out != ownMeter_.OutLimit()) {
        mask |= si::kParamOut;
    }
    if (mask == 0) {
        return;
    }
    ownMeter_.SetLimits(total, in, out);
    record_.maxSpeed = Sending() ? out : in;
    MarkChanged(kChangeLimits);
    SendParamsLocked(mask);
}

void TIBBSession::SetExpansion(int expansion) {
    Lock lock(mutex_);
    // Only the low byte is kept, so the value lies in 0..255.
    record_.expansion = expansion & 0xFF;
}

void TIBBSession::SetOfferId(std::string id) {
    Lock lock(mutex_);
    // offerId_ keeps the offer's iq for declining it in CancelLocked. lastId_ lets StartReceiving
    // answer the same iq with its acceptance.
    offerId_ = id;
    lastId_ = std::move(id);
}

// Called after the record is loaded from the store. The stanzas and the stored limit are set up
// again, the active time restarts, and a receiver checks whether its partial file is already
// whole.
void TIBBSession::Restored() {
    Lock lock(mutex_);
    // The stored record brought the stream id and peer of the transfer.
    stanzas_ = TIbbStanzas(Peer(), Sid());
    record_.fileHash = AsciiUpper(record_.fileHash);
    if (Sending()) {
        ownMeter_.SetLimits(ownMeter_.TotalLimit(), ownMeter_.InLimit(), record_.maxSpeed);
    } else {
        ownMeter_.SetLimits(ownMeter_.TotalLimit(), record_.maxSpeed, ownMeter_.OutLimit());
    }
    activeSince_ = Now();
    if (!Sending()) {
        CompleteRestored();
    }
}

// Completes a receive whose partial file already holds fileSize bytes or more; a longer file is
// cut to fileSize. restoring_ sends a later digest result to FinishRestored. With no digest
// running, either because none was needed or because it was computed on this thread, the transfer
// finishes here.
void TIBBSession::CompleteRestored() {
    const std::string partial = PartialPath();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(partial, ec)) {
        return;
    }
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(partial, ec));
    // A size that cannot be read leaves ec set and returns here.
    if (ec || size < record_.fileSize) {
        return;
    }
    Log(kClass, "Partial file " + partial + " holds the whole file. Сессия " + Sid());
    if (size > record_.fileSize) {
        std::filesystem::resize_file(partial, static_cast<std::uintmax_t>(record_.fileSize), ec);
    }
    SetFilePos(record_.fileSize);
    MarkChanged(kChangeProgress);
    restoring_ = true;
    CompleteReceiving();
    if (!digest_) {
        FinishRestored();
    }
}

void TIBBSession::FinishRestored() {
    // kCanceling here means CheckReceived found a digest mismatch; a peer with our extension
    // learns the reason.
    if (Status() == kCanceling) {
        if (record_.expansion > 0) {
            SendStanza(stanzas_.CancelError(Reason()));
        }
        FinishLocked();
        return;
    }
    // A sender still waiting learns that the file arrived.
    if (record_.expansion > 0) {
        SendStanza(stanzas_.Close());
    }
    // settled_ is set only on success, so that the destructor moves the file into place.
    settled_ = true;
    FinishLocked();
}

// ---------------------------------------------------------------- stanzas

bool TIBBSession::ProcessStanza(std::string_view xml) {
    XmlDocument doc;
    // An unparsable stanza is logged and leaves the transfer as it was.
    if (auto error = doc.Load(xml)) {
        Log(kClass, "Session " + Sid() + ": " + error->message);
        return false;
    }
    ProcessElement(doc.Root(), xml.size());
    return true;
}

// True while the answer to a close waits for the digest and id is that close's iq id.
bool TIBBSession::HoldsAnswer(std::string_view id) const {
    Lock lock(mutex_);
    return closePending_ && closeId_ == id;
}

void TIBBSession::ProcessElement(XmlElement root, std::size_t length) {
    Lock lock(mutex_);
    if (Gone()) {
        return;
    }
    const std::string type = root.Attribute(si::kAttrType);
    // Every stanza's id is kept in lastId_ so that the handlers can answer it.
    lastId_ = root.Attribute(si::kAttrId);
    try {
        if (type == si::kTypeError) {
            HandleError(root);
        } else if (root.LocalName() == si::kMessage) {
            if (const XmlElement data = root.Child(si::kData, si::kNsIbb)) {
                HandleData(data, std::nullopt, lock);
            }
        } else if (type == si::kTypeSet) {
            HandleSet(root, lock);
        } else if (type == si::kTypeResult) {
            HandleResult(root);
        }
    } catch (const std::exception& e) {
        Log(kClass, "Session " + Sid() + ": " + e.what());
    }
    // Counted even for stanzas the handlers ignore.
    ownMeter_.Count(Bytes(length), 0);
    peerMeter_.Count(0, Bytes(length));
    // HandleData may return after giving up the lock, as when it saw Gone() with the lock
    // released.
    if (lock.owns_lock()) {
        lock.unlock();
    }
    // The position that ChangeStatus marked for saving goes to the store after the lock is
    // released.
    FlushSave();
}

// The reason is taken from a standard <text>, then the error's own text, then its first child's
// text; when none is found it stays "not specified". A cancel type cancels, unless the server
// answers for a peer that has gone. A stop type stops with a message, and any other type stops
// when the transfer is resumable and cancels when it is not.
void TIBBSession::HandleError(XmlElement root) {
    ready_ = false;
    std::string reason(si::kReasonNotSpecified);
    const XmlElement error = root.FirstChild(si::kError);
    std::string errorType;
    if (error) {
        errorType = error.Attribute(si::kAttrType);
        // A standard peer puts its reason in <text>; peers of ours (older
        // ones too) in the text of the first child.
        if (const XmlElement text = error.Child(si::kText, si::kNsStanzas);
            text && text.HoldsOnlyText() && !text.Text().empty()) {
            reason = text.Text();
        } else if (error.HoldsOnlyText()) {
            reason = error.Text();
        } else if (const XmlElement first = error.FirstChildElement();
                   first && first.HoldsOnlyText()) {
            reason = first.Text();
        }
    }
    // The remote prefix marks a reason that came from the peer. The server's peer-gone answer and
    // an untyped error with our extension keep the bare reason.
    const std::string remote = std::string(si::kRemotePrefix) + reason;
    if (errorType == si::kErrorTypeCancel) {
        if (record_.expansion > 0 && PeerGone(error)) {
            // The server speaks for a peer that went away: wait for it to
            // come back and resume, as after a restart.
            StopLocked(reason, false, false);
            return;
        }
        Log(kClass, "ОТМЕНА СЕССИИ " + Sid() + " ПО ПРИЧИНЕ: " + reason);
        // Setting kCanceled first keeps CancelLocked from sending a cancel error back to the peer
        // that cancelled.
        ChangeStatus(kCanceled);
        CancelLocked(remote, true);
    } else if (errorType == si::kErrorTypeStop) {
        StopLocked(remote, true, false);
    } else {
        Log(kClass, "ПОЛУЧЕНО СООБЩЕНИЕ ОБ ОШИБКЕ: " + reason + ". СЕССИЯ " + Sid());
        if (record_.expansion > 0) {
            StopLocked(reason, false, false);
        } else {
            CancelLocked(remote, true);
        }
    }
}

// The order of the checks matters: an open while finishing, an open for a pending request, params,
// suspend, a renewed offer or resume, close, and last an iq-carried data block.
void TIBBSession::HandleSet(XmlElement root, Lock& lock) {
    const int status = Status();
    if (const XmlElement open = root.Child(si::kOpen, si::kNsIbb);
        open && status == kFinishing && !Sending()) {
        // The stream of a renewed offer after the whole file arrived: only
        // its close is still to come.
        SendStanza(stanzas_.Result(lastId_));
        return;
    }
    if (const XmlElement open = root.Child(si::kOpen, si::kNsIbb);
        open && status == kRequest && !Sending()) {
        Log(kClass, "Получен запрос передачи jep-47, сессия: " + Sid());
        // No block-size leaves it 0 (blocks up to our maximum); one we
        // cannot use is refused and the sender may open again.
        std::int64_t blockSize = 0;
        // "4096" gives 4096. "0", "-1" or "x" get bad-request, and a value above kMaxBlockSize
        // gets resource-constraint; in each case the status stays kRequest so the sender may open
        // again.
        if (open.HasAttribute(si::kAttrBlockSize)) {
            const auto parsed = ParseNumber<std::int64_t>(open.Attribute(si::kAttrBlockSize));
            if (!parsed || *parsed <= 0) {
                SendStanza(stanzas_.AnswerError(lastId_,
                                                {si::kErrorTypeModify, si::kCondBadRequest, {}},
                                                "block-size must be a positive number"));
                return;
            }
            if (*parsed > si::kMaxBlockSize) {
                SendStanza(stanzas_.AnswerError(
                    lastId_, {si::kErrorTypeModify, si::kCondResourceConstraint, {}},
                    "block-size above " + std::to_string(si::kMaxBlockSize)));
                return;
            }
            blockSize = *parsed;
        }
        record_.paketSize = static_cast<std::uint16_t>(blockSize);
        // OpenPartial also cuts the partial file back to the position being resumed from.
        if (!OpenPartial()) {
            CancelLocked(std::string(si::kReasonCantOpenOrCreate), true);
            return;
        }
        // Progress starts only once our result to the open has gone out.
        if (SendStanza(stanzas_.Result(lastId_))) {
            Log(kClass, "Отправлено подтверждение передачи jep-47, сессия: " + Sid());
            EnterProgress();
        }
        return;
    }
    // Attributes that are missing or unparsable keep the peer's previous limits; the factor
    // changes only when it parses.
    if (const XmlElement params = root.Child(si::kParams, si::kNsParams)) {
        std::uint32_t total = peerMeter_.TotalLimit();
        std::uint32_t in = peerMeter_.InLimit();
        std::uint32_t out = peerMeter_.OutLimit();
        total = ParseNumber<std::uint32_t>(params.Attribute(si::kAttrMaxSpeed)).value_or(total);
        in = ParseNumber<std::uint32_t>(params.Attribute(si::kAttrMaxSpeedIn)).value_or(in);
        out = ParseNumber<std::uint32_t>(params.Attribute(si::kAttrMaxSpeedOut)).value_or(out);
        peerMeter_.SetLimits(total, in, out);
        if (double factor = 0;
            TIbbStanzas::ParseFactor(params.Attribute(si::kAttrFactorIn), factor)) {
            peerMeter_.SetFactor(factor);
        }
        MarkChanged(kChangeLimits);
        return;
    }
    if (root.Child(si::kSuspend, si::kNsIbb)) {
        // kSuspended marks a pause the peer asked for; our own Suspend sets kSuspend.
        if (status == kRequest || status == kProgress || status == kWait) {
            ready_ = false;
            ChangeStatus(kSuspended);
        }
        return;
    }
    XmlElement resume = root.Child(si::kSi, si::kNsSi);
    // A sender also accepts the bytestreams resume element as a request to resume.
    if (!resume && Sending()) {
        resume = root.Child(si::kResume, si::kNsBytestreams);
    }
    if (resume && !Sending() && status == kFinishing) {
        // A renewed offer for a file we hold whole: accept from its end, so
        // the sender opens, has nothing left to send and closes.
        Log(kClass, "Отправлено подтверждение передачи jep-96, сессия: " + Sid());
        SendStanza(stanzas_.Acceptance(lastId_, record_.fileSize));
        return;
    }
    if (resume) {
        // We paused the transfer ourselves, so the peer's request to resume is answered with our
        // suspend again.
        if (status == kSuspend) {
            SendStanza(stanzas_.Suspend());
        } else if (status == kProgress || status == kWait || status == kSuspended) {
            Log(kClass, "Возобновление сессии " + Sid());
            ready_ = false;
            ChangeStatus(kWait);
            // From kWait, StartLocked makes a sender offer again and a receiver accept again.
            StartLocked();
        }
        return;
    }
    if (root.Child(si::kClose, si::kNsIbb)) {
        // Everything may have arrived without a data block saying so (an
        // empty file, or a resume from the very end).
        if (!Sending() && status == kProgress && record_.filePos >= record_.fileSize) {
            CompleteReceiving();
        }
        // DigestComputed answers later with closeId_.
        if (!Sending() && digest_) {
            // Answered once the digest says whether the file arrived.
            closeId_ = lastId_;
            closePending_ = true;
            return;
        }
        AnswerClose(lastId_);
        return;
    }
    // A standard sender may carry its blocks in iq stanzas; each wants an
    // answer, a result or an error.
    if (const XmlElement data = root.Child(si::kData, si::kNsIbb)) {
        HandleData(data, lastId_, lock);
    }
}

// settled_ records that the peer confirmed the end. A sender whose bytes all went out moves to
// kFinishing so that the destructor completes the transfer, and FinishLocked then hands the
// session back to the owner.
void TIBBSession::AnswerClose(const std::string& id) {
    const int status = Status();
    // The peer ends the transfer: a sender whose bytes all went out has
    // delivered them (the receiver completed a restored transfer).
    if (Sending() && record_.filePos >= record_.fileSize && status != kInitialise &&
        status != kRequest) {
        ChangeStatus(kFinishing);
    }
    settled_ = true;
    // A receiver that threw the file away says so, or the sender would take
    // the result for a delivery.
    if (const std::string reason = Reason();
        !Sending() && Status() == kCanceling && !reason.empty()) {
        SendStanza(stanzas_.CancelError(reason, id));
    } else {
        SendStanza(stanzas_.Result(id));
    }
    FinishLocked();
}

// Handles three kinds of result: the answer to our offer, which gives the expansion and the resume
// offset and leads us to send our open; the answer to our open, which starts the progress; and,
// while finishing or cancelling, the answer to our close or cancel, which ends the transfer.
void TIBBSession::HandleResult(XmlElement root) {
    const int status = Status();
    if (const XmlElement siElement = root.Child(si::kSi, si::kNsSi);
        siElement && status == kRequest && Sending()) {
        Log(kClass, "Получено подтверждение передачи jep-96, сессия: " + Sid());
        record_.expansion =
            ParseNumber<int>(siElement.Attribute(si::kAttrQfxExpansion)).value_or(0) & 0xFF;
        std::int64_t offset = 0;
        const XmlElement file = siElement.Child(si::kFile, si::kNsFileTransfer);
        if (file && file.HasChildElements()) {
            const XmlElement range = file.Child(si::kRange, si::kNsFileTransfer);
            if (range.HasAttribute(si::kAttrOffset)) {
                // With a 5000-byte file, an offset of 1000 resumes at 1000, while -1 or 6000
                // restart at 0 below.
                offset = ParseNumber<std::int64_t>(range.Attribute(si::kAttrOffset)).value_or(0);
            }
        }
        // Only a position inside the file can be resumed from.
        if (offset < 0 || offset > record_.fileSize) {
            offset = 0;
        }
        SetFilePos(offset);
        MarkChanged(kChangeProgress);
        if (SendStanza(stanzas_.Open(record_.paketSize))) {
            ChangeStatus(kRequest);
        }
        Log(kClass, "Отправлен запрос передачи jep-47, сессия: " + Sid());
        return;
    }
    if (status == kRequest && Sending()) {
        Log(kClass, "Получено подтверждение передачи jep-47, сессия: " + Sid());
        EnterProgress();
        // ready_ lets SendBid offer the first block.
        ready_ = true;
        return;
    }
    if (status == kFinishing || status == kCanceling) {
        settled_ = true;
        FinishLocked();
    }
}

// Both sequence counters restart at 0 for each stream that is opened. The record is saved at once,
// and the limits are sent after the change to kProgress because SendParamsLocked sends only in
// that status.
void TIBBSession::EnterProgress() {
    Log(kClass, "Расширение протокола - " + std::to_string(record_.expansion));
    outSeq_ = 0;
    inSeq_ = 0;
    ChangeStatus(kProgress);
    SaveFullLogged();
    SendParamsLocked(si::kParamTotal | si::kParamIn | si::kParamOut);
}

// An open file_ is reused. With filePos 1000, a 1500-byte partial file is cut to 1000 and a
// 1000-byte one is left as it is; a 600-byte one fails, because bytes before the position are
// missing.
bool TIBBSession::OpenPartial() {
    const std::string partial = PartialPath();
    if (!file_) {
        std::error_code ec;
        const bool existed = std::filesystem::exists(partial, ec);
        file_ = TFileStream::Open(partial, TFileStream::Mode::ReadWrite);
        if (!file_) {
            return false;
        }
        Log(kClass,
            (existed ? "Открытие файла " : "Создание файла ") + partial + " Сессия: " + Sid());
    }
    // What lies past the position we resume from belongs to an older
    // transfer: cut it off, or the digest check fails.
    const std::int64_t size = file_->Size();
    if (size < record_.filePos) {
        Log(kClass, "Partial file " + partial + " is shorter than the position to resume from");
        file_.reset();
        return false;
    }
    return size == record_.filePos || file_->Truncate(record_.filePos);
}

void TIBBSession::AnswerData(const std::optional<std::string>& iqId,
                             const TIbbStanzas::StandardError& error, std::string_view reason) {
    // Only a block carried in an iq expects an answer; a block in a message gets none.
    if (iqId) {
        SendStanza(stanzas_.AnswerError(*iqId, error, reason));
    }
}

// A peer with our extension gets a stop, when the transfer can resume from the last byte written,
// or a cancel.
void TIBBSession::RefuseBlock(const std::optional<std::string>& iqId,
                              const TIbbStanzas::StandardError& error, const std::string& reason,
                              bool resumable) {
    AnswerData(iqId, error, reason);
    if (record_.expansion > 0) {
        if (resumable) {
            StopLocked(reason, true, true);
        } else {
            CancelLocked(reason, true);
        }
        return;
    }
    // A standard peer knows neither our stop nor our cancel error: the
    // stream is closed, the standard way to end it, and the transfer is over.
    Log(kClass, "ИНИЦИАЛИЗАЦИЯ ОТМЕНЫ СЕССИИ " + Sid() + " ПО ПРИЧИНЕ: " + reason);
    ready_ = false;
    SetReason(reason);
    SendStanza(stanzas_.Close());
    ChangeStatus(kCanceling);
    FinishLocked();
}

// The checks run in order: status, open file, seq, base64, block size, then the bytes still
// expected. A missing seq counts as 0.
void TIBBSession::HandleData(XmlElement data, const std::optional<std::string>& iqId, Lock& lock) {
    if (Sending() || Status() != kProgress) {
        AnswerData(iqId, {si::kErrorTypeCancel, si::kCondUnexpectedRequest, {}},
                   "no in-band stream open");
        return;
    }
    if (!file_ && !OpenPartial()) {
        AnswerData(iqId, {si::kErrorTypeCancel, si::kCondInternalServerError, {}},
                   si::kReasonCantOpenOrCreate);
        CancelLocked(std::string(si::kReasonCantOpenOrCreate), true);
        return;
    }
    std::uint16_t seq = 0;
    if (data.HasAttribute(si::kAttrSeq)) {
        const auto value = ParseNumber<std::int64_t>(data.Attribute(si::kAttrSeq));
        if (!value) {
            // Malformed, not a lost block: the stream goes on.
            AnswerData(iqId, {si::kErrorTypeModify, si::kCondBadRequest, {}}, "seq is no number");
            return;
        }
        // The cast takes the number modulo 65536, so 65536 reads as 0.
        seq = static_cast<std::uint16_t>(*value);
    }
    if (seq != inSeq_) {
        // A lost block: our peers resume from the last byte written.
        RefuseBlock(iqId, {si::kErrorTypeCancel, si::kCondUnexpectedRequest, {}},
                    std::string(si::kReasonWrongPaket), true);
        return;
    }
    std::optional<std::string> decoded = Base64DecodeStrict(data.Text());
    if (!decoded) {
        RefuseBlock(iqId, {si::kErrorTypeCancel, si::kCondBadRequest, {}},
                    std::string(si::kReasonBadBlock), false);
        return;
    }
    block_ = std::move(*decoded);
    // The limit is the block size from the peer's open, or kMaxBlockSize when the open gave none.
    const std::size_t limit =
        record_.paketSize > 0 ? record_.paketSize : static_cast<std::size_t>(si::kMaxBlockSize);
    if (block_.size() > limit) {
        RefuseBlock(iqId, {si::kErrorTypeCancel, si::kCondBadRequest, {}},
                    std::string(si::kReasonBlockTooLarge), false);
        return;
    }
    // With fileSize 5000 and filePos 4500, a 600-byte block is refused.
    if (static_cast<std::int64_t>(block_.size()) > record_.fileSize - record_.filePos) {
        RefuseBlock(iqId, {si::kErrorTypeCancel, si::kCondNotAcceptable, {}},
                    std::string(si::kReasonMoreThanOffered), false);
        return;
    }
    // Written, and the position saved, with the lock released: only this
    // thread changes a receiving session, and the scheduler's look at it
    // need not wait for the disk or the store.
    const std::shared_ptr<TFileStream> file = file_;
    const std::int64_t pos = record_.filePos;
    lock.unlock();
    const bool written = file->WriteAt(pos, block_);
    lock.lock();
    // The session finished or began destruction during the write, and nothing more may touch it.
    if (Gone()) {
        return;
    }
    if (!written) {
        if (record_.expansion > 0) {
            // A full disk can be freed: stop resumably, keeping the partial
            // (resuming cuts off whatever this block left past the position).
            AnswerData(iqId, {si::kErrorTypeWait, si::kCondInternalServerError, {}},
                       si::kReasonFileIo);
            StopLocked(std::string(si::kReasonFileIo), true, true);
            return;
        }
        AnswerData(iqId, {si::kErrorTypeCancel, si::kCondInternalServerError, {}},
                   si::kReasonFileIo);
        CancelLocked(std::string(si::kReasonFileIo), true);
        return;
    }
    SetFilePos(pos + static_cast<std::int64_t>(block_.size()));
    fileMeter_.Count(Bytes(block_.size()), 0);
    // Not after every block: a restored receiver cuts what lies past the
    // stored position off its partial file, and the sender resumes there.
    const std::optional<SessionRecord> progress =
        ProgressToSave(record_.filePos >= record_.fileSize);
    if (progress) {
        lock.unlock();
        SaveProgressLogged(progress);
        lock.lock();
        if (Gone()) {
            return;
        }
    }
    MarkChanged(kChangeProgress);
    // inSeq_ advances only for a block that was written.
    ++inSeq_;
    if (iqId) {
        SendStanza(stanzas_.Result(*iqId));
    }
    if (record_.filePos >= record_.fileSize) {
        CompleteReceiving();
    }
}

// No digest check is made when the owner does not send digests or the offer carried none.
// Otherwise the digest runs on this thread when there is no dispatcher, or on a worker. While
// digest_ exists, Start and Resume are refused and a close is held back.
void TIBBSession::CompleteReceiving() {
    if (!owner_.SendFileHash() || record_.fileHash.empty()) {
        Log(kClass, "Файл " + BaseName() + " успешно получен. Сессия " + Sid());
        ChangeStatus(kFinishing);
        return;
    }
    // Finishing while the digest is checked: every byte is here.
    ChangeStatus(kFinishing);
    if (env_.dispatcher == nullptr) {
        CheckReceived(TFileDigest::Compute(PartialPath()));
        return;
    }
    digest_ = std::make_unique<TFileDigest>(
        *env_.dispatcher, PartialPath(),
        [this](std::optional<std::string> digest) { DigestComputed(std::move(digest)); });
}

void TIBBSession::CheckReceived(const std::optional<std::string>& digest) {
    // A file that could not be read gives nothing, which never equals the non-empty fileHash.
    if (digest != record_.fileHash) {
        Log(kClass,
            "ПРИ ПЕРЕДАЧЕ ФАЙЛА " + record_.fileName + " ПРОИЗОШЛА ОШИБКА MD5 Hash НЕ СОВПАЛ");
        // Kept for the sender, which learns it in the answer to its close,
        // and for the user's "is cancelled" box.
        SetReason(si::DigestMismatchReason(BaseName()));
        ChangeStatus(kCanceling);
        return;
    }
    Log(kClass, "Файл " + BaseName() + " успешно получен. Сессия " + Sid());
}

// A sender's digest completes its offer, which goes out only while the status is still kInitialise
// or kWait. A receiver checks the file, then either finishes a restored transfer or answers the
// close that was held back.
void TIBBSession::DigestComputed(std::optional<std::string> digest) {
    // Destroyed after the lock is released: it waits for its worker, which
    // has already handed this result over.
    std::unique_ptr<TFileDigest> done;
    Lock lock(mutex_);
    done = std::move(digest_);
    if (Gone()) {
        return;
    }
    try {
        if (Sending()) {
            if (!digest) {
                CancelLocked(std::string(si::kReasonCantOpenFile), true);
                return;
            }
            record_.fileHash = *digest;
            if (Status() == kInitialise || Status() == kWait) {
                SendOffer();
            }
            return;
        }
        CheckReceived(digest);
        if (restoring_) {
            FinishRestored();
        } else if (closePending_) {
            closePending_ = false;
            AnswerClose(closeId_);
        }
    } catch (const std::exception& e) {
        Log(kClass, "Session " + Sid() + ": " + e.what());
    }
}

// ---------------------------------------------------------------- scheduler

BlockBid TIBBSession::SendBid() {
    // An empty bid means there is nothing to send. When a meter holds the session back, the bid
    // carries the later of the two times at which sending is allowed; otherwise it carries a
    // candidate with the out slot sum and the priority.
    Lock lock(mutex_);
    if (Gone() || !Sending() || !ready_ || !IsActive()) {
        return {};
    }
    if (!ownMeter_.MaySend() || !peerMeter_.MayReceive()) {
        return {std::nullopt, std::max(ownMeter_.SendAllowedAt(), peerMeter_.ReceiveAllowedAt())};
    }
    return {SendCandidate{ownMeter_.SlotSum(TRateMeter::Kind::Out), record_.priority},
            std::nullopt};
}

// Returns a copy of the record to save after the lock is released, at most once per kSaveInterval
// unless now is true. A clock that went back saves at once and restarts the interval.
std::optional<SessionRecord> TIBBSession::ProgressToSave(bool now) {
    const DateTime at = Now();
    if (!now && at >= lastSaved_ && at - lastSaved_ < Seconds(kSaveInterval)) {
        return std::nullopt;
    }
    lastSaved_ = at;
    return record_;
}

void TIBBSession::SaveProgressLogged(const std::optional<SessionRecord>& progress) {
    // Without a store there is nowhere to save.
    if (!progress || env_.store == nullptr) {
        return;
    }
    try {
        SaveSessionProgress(*env_.store, env_.accountKey, *progress, false);
    } catch (const std::exception& e) {
        Log(kClass, "Saving position of session " + Sid() + ": " + e.what());
    }
}

void TIBBSession::FlushSave() {
    std::optional<SessionRecord> progress;
    {
        Lock lock(mutex_);
        if (savePending_ && !Gone()) {
            progress = ProgressToSave(true);
        }
        savePending_ = false;
    }
    SaveProgressLogged(progress);
}

std::string TIBBSession::PrepareNextBlock() {
    Lock lock(mutex_);
    if (Gone() || !Sending()) {
        return {};
    }
    std::string result;
    std::optional<SessionRecord> progress;
    // While ready_ is false, SendBid offers nothing more until this block is done.
    ready_ = false;
    bool close = Status() == kFinishing;
    if (Status() == kProgress) {
        // Only the bytes offered are sent: a file that grew since is cut at
        // the offered size, one that shrank fails below rather than closing
        // a transfer the receiver cannot complete.
        const std::int64_t pos = record_.filePos;
        // With fileSize 10000, pos 9000 and paketSize 4096, the block is 1000 bytes.
        const std::int64_t left = std::max<std::int64_t>(record_.fileSize - pos, 0);
        // block_ is reused as the buffer between blocks.
        std::string block = std::move(block_);
        block.resize(static_cast<std::size_t>(std::min<std::int64_t>(record_.paketSize, left)));
        std::shared_ptr<TFileStream> file = file_;
        const std::string path = record_.fileName;
        // The file is read without the lock, so that the window's calls do
        // not wait for the disk.
        lock.unlock();
        if (!file) {
            Log(kClass, "Открытие файла " + path + " Сессия: " + Sid());
            file = TFileStream::Open(path, TFileStream::Mode::Read);
        }
        const std::int64_t n =
            !file ? -1 : (left == 0 ? 0 : file->ReadAt(pos, block.data(), block.size()));
        lock.lock();
        // A resume that moved the position shows up as filePos differing from pos.
        if (Gone() || Status() != kProgress || record_.filePos != pos) {
            // Stopped, suspended or resumed meanwhile: this block is not sent.
            block_ = std::move(block);
            return {};
        }
        if (!file_) {
            // A file opened here is kept for the following blocks.
            file_ = file;
        }
        if (n > 0) {
            block.resize(static_cast<std::size_t>(n));
            result = stanzas_.Data(outSeq_, block);
            SetFilePos(pos + n);
            fileMeter_.Count(0, Bytes(block.size()));
            if (record_.filePos >= record_.fileSize) {
                ChangeStatus(kFinishing);
            }
            // The position is saved at once when the status has left kProgress.
            progress = ProgressToSave(Status() != kProgress);
            ++outSeq_;
            // After the last block the status is kFinishing and ready_ is true, so the next call,
            // with close set, sends the close.
            ready_ = true;
        } else if (n == 0 && record_.filePos >= record_.fileSize) {
            // Nothing (more) to read, and nothing more was offered: an empty
            // file goes straight to the close.
            ChangeStatus(kFinishing);
            close = true;
        } else {
            CancelLocked(std::string(si::kReasonFileIo), true);
        }
        block_ = std::move(block);
        MarkChanged(kChangeProgress);
    }
    if (close) {
        Log(kClass, "Передача файла " + BaseName() + " завершена. Сессия " + Sid());
        result = stanzas_.Close();
    }
    if (!result.empty()) {
        ownMeter_.Count(0, Bytes(result.size()));
        peerMeter_.Count(Bytes(result.size()), 0);
    }
    lock.unlock();
    // The position goes to the store without the lock too.
    SaveProgressLogged(progress);
    return result;
}

// ---------------------------------------------------------------- operations

void TIBBSession::Start() {
    Lock lock(mutex_);
    if (!Gone()) {
        StartLocked();
    }
}

void TIBBSession::StartLocked() {
    const int status = Status();
    // A transfer starts only from kInitialise or kWait, and not while a digest is being computed.
    if ((status != kInitialise && status != kWait) || digest_) {
        return;
    }
    Log(kClass, "Запуск сессии " + Sid());
    if (Sending()) {
        StartSending();
    } else {
        StartReceiving();
    }
}

// The file is opened again for every start, with a shared lock. When digests are sent and none is
// known, one is computed; on a worker, the offer waits for DigestComputed.
void TIBBSession::StartSending() {
    file_.reset();
    std::error_code ec;
    if (std::filesystem::is_regular_file(record_.fileName, ec)) {
        file_ = TFileStream::Open(record_.fileName, TFileStream::Mode::Read);
    }
    if (!file_) {
        CancelLocked(std::string(si::kReasonCantOpenFile), true);
        return;
    }
    Log(kClass, "Открытие файла " + record_.fileName + " Сессия: " + Sid());
    if (owner_.SendFileHash() && record_.fileHash.empty()) {
        if (env_.dispatcher == nullptr) {
            const std::optional<std::string> digest = TFileDigest::Compute(record_.fileName);
            if (!digest) {
                CancelLocked(std::string(si::kReasonCantOpenFile), true);
                return;
            }
            record_.fileHash = *digest;
        } else {
            // The offer goes out once the digest is known.
            digest_ = std::make_unique<TFileDigest>(
                *env_.dispatcher, record_.fileName,
                [this](std::optional<std::string> digest) { DigestComputed(std::move(digest)); });
            return;
        }
    }
    SendOffer();
}

// The size of the open file replaces the size in the record, and its modification time is recorded
// for the offer. The status becomes kRequest only if the offer went out.
void TIBBSession::SendOffer() {
    const bool withHash = owner_.SendFileHash();
    const std::int64_t size = file_ ? file_->Size() : -1;
    if (size < 0) {
        CancelLocked(std::string(si::kReasonCantOpenFile), true);
        return;
    }
    if (size != record_.fileSize) {
        record_.fileSize = size;
        MarkChanged(kChangeFile);
    }
    record_.fileDateTime = file_->Modified();
    Log(kClass, "Отправлен запрос передачи jep-96, сессия: " + Sid());
    TIbbStanzas::OfferFile offer;
    offer.name = BaseName();
    offer.size = record_.fileSize;
    offer.withHash = withHash;
    offer.hash = record_.fileHash;
    offer.description = record_.fileDescription;
    if (SendStanza(stanzas_.Offer(offer))) {
        ChangeStatus(kRequest);
    }
}

void TIBBSession::StartReceiving() {
    Log(kClass, "Отправлено подтверждение передачи jep-96, сессия: " + Sid());
    // Ask only for what the partial file really holds: the stored position
    // may be ahead of it (the file was removed) or behind it (a crash between
    // a write and its save; the tail is cut off when the stream opens).
    const std::int64_t have =
        file_ ? std::max<std::int64_t>(file_->Size(), 0) : qfx::FileSize(PartialPath());
    if (record_.filePos > have) {
        SetFilePos(have);
        MarkChanged(kChangeProgress);
    }
    // On the first start, lastId_ is the offer's iq id, given through SetOfferId.
    if (SendStanza(stanzas_.Acceptance(lastId_, record_.filePos))) {
        ChangeStatus(kRequest);
    }
}

void TIBBSession::Cancel(const std::string& reason, bool keepReason) {
    Lock lock(mutex_);
    if (!Gone()) {
        CancelLocked(reason, keepReason);
    }
}

void TIBBSession::CancelLocked(const std::string& reason, bool keepReason) {
    ready_ = false;
    // keepReason false leaves no reason, while the log still names it.
    SetReason(keepReason ? reason : std::string());
    const int status = Status();
    if (status != kCanceling && status != kCanceled) {
        Log(kClass, "ИНИЦИАЛИЗАЦИЯ ОТМЕНЫ СЕССИИ " + Sid() + " ПО ПРИЧИНЕ: " + reason);
        if (status == kInitialise && !Sending()) {
            // Declining the offer: its own iq gets the refusal XEP-0095 gives.
            SendStanza(stanzas_.AnswerError(
                offerId_, {si::kErrorTypeCancel, si::kCondForbidden, si::kCodeForbidden}, reason));
        } else if (status != kInitialise) {
            // (A sender that has not offered yet has nobody to tell.)
            SendStanza(stanzas_.CancelError(reason));
        }
        ChangeStatus(kCanceling);
    }
    // The owner is told in every case; FinishLocked acts only once.
    FinishLocked();
}

void TIBBSession::Stop(const std::string& reason, bool showMessage, bool sendError) {
    {
        Lock lock(mutex_);
        if (!Gone()) {
            StopLocked(reason, showMessage, sendError);
        }
    }
    // The position marked for saving by ChangeStatus is stored after the lock is released.
    FlushSave();
}

// With a sender and our extension, kFinishing waits to resume; otherwise it finishes. Request,
// progress and wait move to kWait, and a warning is shown only when asked and the status was not
// already kWait. A cancel already under way is left alone, and kInitialise, kSuspend, kSuspended
// and kFinished finish.
void TIBBSession::StopLocked(const std::string& reason, bool showMessage, bool sendError) {
    if (sendError) {
        SendStanza(stanzas_.StopError(reason));
    }
    const int status = Status();
    if (status == kFinishing) {
        if (Sending() && record_.expansion > 0) {
            // The receiver may not have the close: it cannot be known
            // whether the file arrived, so the transfer waits to resume.
            Log(kClass, "ИНИЦИАЛИЗАЦИЯ ОСТАНОВА СЕССИИ " + Sid() + " ПО ПРИЧИНЕ " + reason);
            ready_ = false;
            ChangeStatus(kWait);
        } else {
            // A receiver holding the whole, checked file: complete it.
            settled_ = true;
            FinishLocked();
        }
        return;
    }
    switch (status) {
        case kRequest:
        case kProgress:
        case kWait:
            Log(kClass, "ИНИЦИАЛИЗАЦИЯ ОСТАНОВА СЕССИИ " + Sid() + " ПО ПРИЧИНЕ " + reason);
            if (showMessage && status != kWait) {
                ShowOwnedWarning(Id(), si::StoppedMessage(BaseName(), reason));
            }
            ready_ = false;
            ChangeStatus(kWait);
            break;
        case kCanceling:
        case kCanceled:
            break;
        default:
            FinishLocked();
            break;
    }
}

void TIBBSession::FinishLocked() {
    // exchange makes the owner hear of the end once, however many paths call this.
    if (finished_.exchange(true)) {
        return;
    }
    ready_ = false;
    owner_.SessionFinished(*this);
}

void TIBBSession::Resume() {
    Lock lock(mutex_);
    if (Gone()) {
        return;
    }
    const int status = Status();
    // Only a waiting or self-suspended transfer resumes, and not while a digest runs.
    if ((status != kWait && status != kSuspend) || digest_) {
        return;
    }
    Log(kClass, "Возобновление сессии " + Sid());
    if (Sending()) {
        ChangeStatus(kWait);
        StartLocked();
    } else if (SendStanza(stanzas_.Resume())) {
        ChangeStatus(kWait);
    }
}

void TIBBSession::Suspend() {
    {
        Lock lock(mutex_);
        const int status = Status();
        // Only a peer with our extension understands suspend.
        if (Gone() || (status != kProgress && status != kSuspended) || record_.expansion == 0) {
            return;
        }
        Log(kClass, "Останов сессии " + Sid());
        ready_ = false;
        SendStanza(stanzas_.Suspend());
        ChangeStatus(kSuspend);
    }
    FlushSave();
}

void TIBBSession::SendParams(int mask) {
    Lock lock(mutex_);
    if (!Gone()) {
        SendParamsLocked(mask);
    }
}

void TIBBSession::SendParamsLocked(int mask) {
    // Only a peer with our extension gets params, and only during progress.
    if (record_.expansion == 0 || mask == 0 || Status() != kProgress) {
        return;
    }
    TIbbStanzas::Limits limits;
    limits.total = ownMeter_.TotalLimit();
    limits.in = ownMeter_.InLimit();
    limits.out = ownMeter_.OutLimit();
    limits.factor = ownMeter_.Factor();
    SendStanza(stanzas_.Params(mask, limits));
    Log(kClass, "Отпарвлены параметры сессии " + Sid());
}

void TIBBSession::SetFileName(const std::string& path) {
    Lock lock(mutex_);
    // Only before the transfer starts. A sender takes the size from the new file.
    if (Gone() || Status() != kInitialise) {
        return;
    }
    record_.fileName = path;
    if (Sending()) {
        record_.fileSize = qfx::FileSize(path);
    }
    MarkChanged(kChangeFile);
}

void TIBBSession::SetFileDescription(const std::string& text) {
    Lock lock(mutex_);
    if (!Gone() && Status() == kInitialise) {
        record_.fileDescription = text;
    }
}

void TIBBSession::SetPriority(int priority) {
    Lock lock(mutex_);
    record_.priority = priority;
}

std::uint32_t TIBBSession::GetSpeedLimit(int kind) const {
    Lock lock(mutex_);
    switch (kind) {
        case si::kParamTotal:
            return ownMeter_.TotalLimit();
        case si::kParamIn:
            // The in limit is reported as the effective one from the meter.
            return ownMeter_.EffectiveInLimit();
        case si::kParamOut:
            return ownMeter_.OutLimit();
        default:
            return 0;
    }
}

void TIBBSession::SetSpeedLimit(int kind, std::uint32_t value) {
    Lock lock(mutex_);
    std::uint32_t total = ownMeter_.TotalLimit();
    std::uint32_t in = ownMeter_.InLimit();
    std::uint32_t out = ownMeter_.OutLimit();
    switch (kind) {
        case si::kParamTotal:
            total = value;
            break;
        case si::kParamIn:
            in = value;
            break;
        case si::kParamOut:
            out = value;
            break;
        default:
            // An unknown kind leaves every limit as it was.
            return;
    }
    ownMeter_.SetLimits(total, in, out);
    record_.maxSpeed = Sending() ? out : in;
    MarkChanged(kChangeLimits);
    owner_.WakeScheduler();
}

std::uint32_t TIBBSession::GlobalLimit() const {
    return owner_.GetLimit(Sending() ? 256 : 128);
}

std::uint32_t TIBBSession::FileSpeed() {
    Lock lock(mutex_);
    return static_cast<std::uint32_t>(fileMeter_.Speed(TRateMeter::Kind::Total));
}

std::uint32_t TIBBSession::TotalSpeed() {
    Lock lock(mutex_);
    return static_cast<std::uint32_t>(ownMeter_.Speed(TRateMeter::Kind::Total));
}

// The stored time plus the current run when in kProgress.
double TIBBSession::ElapsedLocked() const {
    DateTime elapsed = record_.timePassed;
    if (Status() == kProgress) {
        elapsed += Now() - activeSince_;
    }
    return ToSeconds(elapsed);
}

double TIBBSession::ElapsedSeconds() const {
    Lock lock(mutex_);
    return ElapsedLocked();
}

// 6000 bytes left at 2000 bytes a second gives 3 seconds. With no measured speed the average so
// far is used: 4000 bytes done in 20 seconds with 6000 left gives 30. With nothing done yet the
// result is 0.
double TIBBSession::RemainingSeconds() {
    Lock lock(mutex_);
    const double left = static_cast<double>(record_.fileSize - record_.filePos);
    if (const auto speed = fileMeter_.Speed(TRateMeter::Kind::Total); speed != 0) {
        return left / static_cast<double>(speed);
    }
    if (record_.filePos < 1) {
        return 0;
    }
    return left * ElapsedLocked() / static_cast<double>(record_.filePos);
}

}  // namespace qfx
