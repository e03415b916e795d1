// Whole in-band transfers between two managers wired back to back: bytes
// arrive identical, suspend/resume, restarts and crashes resume at the byte
// where they stopped, cancels, digest and sequence faults, pacing by the
// peer's parameters and by priority, and the faults mended on the way.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <tuple>

#include "plugin/SessionRecord.h"
#include "plugin/SettingsNames.h"
#include "plugin/StoreLock.h"
#include "si/FileStream.h"
#include "si/SiTexts.h"
#include "si/si_fixture.h"
#include "util/Hash.h"

namespace qfx::testing {
namespace {

namespace ft = settings::file_transfer;
namespace bs = settings::byte_stream;

// Two sides wired back to back, Alice sending and Bob receiving, sharing one manual clock and one
// wire. The members are declared below the helpers but built in declaration order (clock, wire, a,
// b), which matters because each Side is constructed with references to the clock and the wire.
class TransferTest : public ::testing::Test {
  protected:
    // Both managers run before every test body; a test that needs other settings stops and
    // restarts a side itself, as OneBlockPerRound does.
    void SetUp() override {
        a.Start();
        b.Start();
    }

    // A offers the file to B and B accepts; returns A's session.
    TIBBSession* Offer(const std::string& path) {
        // Start sends the offer and one Pump delivers it, so by the return B already holds a new
        // session for the file.
        TIBBSession* sender = a.manager->SendInBand(b.jid, path);
        sender->Start();
        wire.Pump();
        return sender;
    }
    TIBBSession* Accept() {
        // Accept takes the newest of B's sessions, so it must follow the Offer it answers before
        // any other offer reaches B; the test with two receives of one name relies on that order.
        TIBBSession* receiver = b.Sessions().back();
        receiver->Start();
        wire.Pump();
        return receiver;
    }
    // The final path in B's downloads folder, not the partial file's name.
    std::string Received(const std::string& name) const { return b.downloads + "/" + name; }
    // For stories that stop the sender between two particular blocks.
    void OneBlockPerRound() {
        // A is stopped before blocksPerRound changes and started after it, so the setting is in
        // place when A's manager starts again.
        a.Stop(true);
        a.blocksPerRound = 1;
        a.Start();
    }
    // LoadSettings follows the write so that A's running manager reads the new block size without
    // a restart.
    void SetPaketSize(int size) {
        a.SetInteger(settings::kFileTransferKey, ft::kPaketSize, size);
        a.manager->LoadSettings();
    }
    // Runs until the receiver has at least `bytes`.
    void RunUntilReceived(TIBBSession* receiver, std::int64_t bytes) {
        // RunUntil can return without the condition met, so the position is asserted again. An
        // ASSERT in a helper returns only from the helper, so the calling test goes on after a
        // failure here.
        wire.RunUntil([&] { return receiver->Position() >= bytes; });
        ASSERT_GE(receiver->Position(), bytes);
    }
    // A finished transfer leaves the final file equal to the source, no partial file, no live
    // session and no stored record on either side.
    void ExpectAllDone(const std::string& name, const std::string& source) {
        EXPECT_TRUE(ReadFile(Received(name)) == ReadFile(source)) << name << " differs";
        EXPECT_TRUE(PartialsOf(Received(name)).empty());
        EXPECT_TRUE(a.Sessions().empty());
        EXPECT_TRUE(b.Sessions().empty());
        EXPECT_FALSE(a.HasStoredSessions());
        EXPECT_FALSE(b.HasStoredSessions());
    }
    // The offsets of the acceptances B sent, in order.
    std::vector<std::string> AcceptedOffsets() const {
        // The list starts with a placeholder, so back() is valid even when B sent no acceptance,
        // and a comparison then fails on a readable value.
        std::vector<std::string> offsets{"(none)"};
        for (const auto& r : wire.log) {
            // An acceptance is B's iq result that carries an si element; its range offset is where
            // the sender is to start.
            if (r.from == b.jid && AttributeOf(r.xml, "iq", "type") == "result" &&
                HasElement(r.xml, "si")) {
                offsets.push_back(AttributeOf(r.xml, "range", "offset"));
            }
        }
        return offsets;
    }

    // The clock and the wire come before the sides, which are built with references to them.
    ManualClock clock;
    Wire wire;
    Side a{"alice@localhost/home", clock, wire};
    Side b{"bob@localhost/work", clock, wire};
};

// Each size is sent with a block size chosen to hit an edge: one byte, one short of a block,
// exactly one block, one past it, and remainders such as 5000 over 1024 (four full blocks and 904
// bytes) or 100000 over 5120 (nineteen full blocks and 2720 bytes); 777 over 1 sends 777 one-byte
// blocks.
TEST_F(TransferTest, WholeFileArrivesByteIdenticalForEveryBlockSize) {
    struct Case {
        std::int64_t size;
        int paketSize;
    };
    const Case cases[] = {
        {1, 1024},    {1023, 1024}, {1024, 1024},   {1025, 1024},
        {5000, 1024}, {4097, 4096}, {100000, 5120}, {777, 1},
    };
    // n is bumped when the name is built, so names run file0 to file7 and the seeds 1 to 8,
    // keeping every file's bytes different.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", block " + std::to_string(c.paketSize));
        // The block size is reloaded before each offer, since one fixture serves all the cases in
        // turn.
        SetPaketSize(c.paketSize);
        const std::string name = "file" + std::to_string(n++) + ".bin";
        const std::string source = a.MakeFile(name, c.size, static_cast<unsigned>(n));
        Offer(source);
        ASSERT_EQ(b.Sessions().size(), 1u);
        // The receiving session already knows the final name under B's downloads folder.
        EXPECT_EQ(b.Session()->FileName(), Received(name));
        Accept();
        wire.Run();
        ExpectAllDone(name, source);
    }
}

TEST_F(TransferTest, EmptyFileArrivesAsAnEmptyFile) {
    // A zero-byte source: the transfer has no data block to send.
    const std::string source = a.MakeFile("empty.txt", 0);
    // A partial file of an older version: nobody's to touch.
    WriteFile(Received("empty.txt.!ft"), "stale bytes of an older transfer");
    // The file written above must be unchanged at the end, so the receive may neither write to nor
    // remove that exact name.
    TIBBSession* sender = Offer(source);
    ASSERT_EQ(b.Sessions().size(), 1u);
    Accept();
    // With nothing to send the sender is already in Progress right after the acceptance.
    EXPECT_EQ(sender->Status(), kProgress);
    wire.Run();
    ASSERT_TRUE(Exists(Received("empty.txt")));
    EXPECT_EQ(std::filesystem::file_size(Received("empty.txt")), 0u);
    ExpectAllDone("empty.txt", source);
    EXPECT_EQ(ReadFile(Received("empty.txt.!ft")), "stale bytes of an older transfer");
}

TEST_F(TransferTest, SequenceNumbersWrapAfter65535) {
    // Block size 1 makes one data stanza per byte, so 65539 bytes give 65539 stanzas: seq 0 to
    // 65535, then 0, 1 and 2.
    SetPaketSize(1);
    const std::int64_t size = 65536 + 3;
    const std::string source = a.MakeFile("wrap.bin", size);
    Offer(source);
    Accept();
    wire.Run();
    ExpectAllDone("wrap.bin", source);
    std::vector<std::string> seqs;
    // The log holds every stanza of the run; only A's data stanzas carry the sequence numbers.
    for (const auto& r : wire.log) {
        if (r.from == a.jid && HasElement(r.xml, "data")) {
            seqs.push_back(AttributeOf(r.xml, "data", "seq"));
        }
    }
    ASSERT_EQ(seqs.size(), static_cast<std::size_t>(size));
    // Index 65535 is the 65536th block, the last before the counter wraps to 0 at index 65536; the
    // last, index 65538, is 2.
    EXPECT_EQ(seqs[65535], "65535");
    EXPECT_EQ(seqs[65536], "0");
    EXPECT_EQ(seqs.back(), "2");
}

TEST_F(TransferTest, SuspendOnEitherSideAndResumeContinuesWhereItStopped) {
    SetPaketSize(1000);
    // The same story runs twice, once with each side suspending, on fresh files of one fixture.
    for (const bool senderSuspends : {true, false}) {
        SCOPED_TRACE(senderSuspends ? "sender suspends" : "receiver suspends");
        // Cleared so AcceptedOffsets sees only this round's acceptances.
        wire.log.clear();
        const std::string name = senderSuspends ? "s1.bin" : "s2.bin";
        const std::string source = a.MakeFile(name, 50000, senderSuspends ? 3 : 4);
        TIBBSession* sender = Offer(source);
        TIBBSession* receiver = Accept();
        // With 1000-byte blocks this means at least ten blocks have arrived.
        RunUntilReceived(receiver, 10000);

        TIBBSession* suspender = senderSuspends ? sender : receiver;
        TIBBSession* other = senderSuspends ? receiver : sender;
        // The side that suspends holds kSuspend and its peer, told by a stanza, kSuspended; this
        // difference decides which side may resume.
        suspender->Suspend();
        wire.Pump();
        EXPECT_EQ(suspender->Status(), kSuspend);
        EXPECT_EQ(other->Status(), kSuspended);

        const std::int64_t stoppedAt = receiver->Position();
        // A bounded run while suspended: the receiver's position must not move.
        wire.Run(50);
        EXPECT_EQ(receiver->Position(), stoppedAt) << "nothing moves while suspended";

        // Resuming renews the negotiation: the last acceptance must carry the position reached at
        // the suspend, so the transfer goes on from that byte.
        suspender->Resume();
        wire.Pump();
        EXPECT_EQ(sender->Status(), kProgress);
        EXPECT_EQ(receiver->Status(), kProgress);
        EXPECT_EQ(AcceptedOffsets().back(), std::to_string(stoppedAt));
        wire.Run();
        ExpectAllDone(name, source);
    }
}

TEST_F(TransferTest, SideInSuspendAnswersARenewedOfferWithSuspend) {
    // Both sides end up holding the suspend, and only the receiver's own Resume lets the transfer
    // go on.
    SetPaketSize(1000);
    const std::string source = a.MakeFile("both.bin", 300000);
    TIBBSession* sender = Offer(source);
    TIBBSession* receiver = Accept();
    RunUntilReceived(receiver, 5000);

    sender->Suspend();
    wire.Pump();
    receiver->Suspend();  // from Suspended: both sides now hold it
    wire.Pump();
    EXPECT_EQ(sender->Status(), kSuspend);
    EXPECT_EQ(receiver->Status(), kSuspend);

    sender->Resume();  // renewed offer; the receiver still holds it
    wire.Pump();
    EXPECT_EQ(receiver->Status(), kSuspend);
    // The sender's renewed offer was answered with the receiver's suspend, so the sender now waits
    // as the suspended side.
    EXPECT_EQ(sender->Status(), kSuspended);

    receiver->Resume();
    wire.Run();
    ExpectAllDone("both.bin", source);
}

TEST_F(TransferTest, RestartOfBothSidesResumesFromTheStoredPosition) {
    // A restart of both managers with a transfer a third of the way through.
    SetPaketSize(1000);
    const std::string source = a.MakeFile("restart.bin", 60000);
    Offer(source);
    RunUntilReceived(Accept(), 20000);

    // Stop(false) leaves the transfer to be resumed: the records stay in the store and the partial
    // file on disk.
    a.Stop(false);
    b.Stop(false);
    EXPECT_TRUE(a.HasStoredSessions());
    EXPECT_TRUE(b.HasStoredSessions());
    EXPECT_EQ(PartialsOf(Received("restart.bin")).size(), 1u);

    a.Start();
    b.Start();
    ASSERT_EQ(a.Sessions().size(), 1u);
    ASSERT_EQ(b.Sessions().size(), 1u);
    // Restored sessions come back waiting and offer nothing until ResumeWaiting.
    EXPECT_EQ(a.Session()->Status(), kWait);
    EXPECT_EQ(b.Session()->Status(), kWait);
    // The receiver's restored position is at least the 20000 bytes the run reached, since
    // RunUntilReceived stopped there or later.
    const std::int64_t stored = b.Session()->Position();
    EXPECT_GE(stored, 20000);

    a.ResumeWaiting();
    b.ResumeWaiting();
    wire.Run();
    // The renewed acceptance starts at the receiver's stored position, so no byte before it is
    // sent again.
    EXPECT_EQ(AcceptedOffsets().back(), std::to_string(stored));
    ExpectAllDone("restart.bin", source);
}

TEST_F(TransferTest, CrashedPeerIsWaitedForAndResumed) {
    SetPaketSize(1000);
    // One side is stopped mid-transfer while the other runs on, once for each side.
    for (const bool receiverCrashes : {true, false}) {
        SCOPED_TRACE(receiverCrashes ? "receiver crashes" : "sender crashes");
        const std::string name = receiverCrashes ? "c1.bin" : "c2.bin";
        const std::string source = a.MakeFile(name, 40000, receiverCrashes ? 7 : 8);
        Offer(source);
        RunUntilReceived(Accept(), 10000);

        Side& crashed = receiverCrashes ? b : a;
        Side& survivor = receiverCrashes ? a : b;
        // Stop(false) keeps the crashed side's record and partial file for its restart.
        crashed.Stop(false);
        wire.Run();  // the sender's next block bounces off the server
        ASSERT_EQ(survivor.Sessions().size(), 1u) << "the survivor keeps its session";
        // When the receiver vanishes the sender's next block fails and it waits; when the sender
        // vanishes nothing reaches the receiver, which stays in Progress.
        EXPECT_EQ(survivor.Session()->Status(), receiverCrashes ? kWait : kProgress);

        crashed.Start();
        ASSERT_EQ(crashed.Sessions().size(), 1u);
        EXPECT_EQ(crashed.Session()->Status(), kWait);
        // Only the restarted side resumes; the survivor's session answers the renewed negotiation
        // and the file completes.
        crashed.ResumeWaiting();
        wire.Run();
        ExpectAllDone(name, source);
    }
}

TEST_F(TransferTest, StalePartialFileIsShortenedToTheResumePosition) {
    // Three kinds of leftover partial file: a stray plain-suffix file, a partial longer than the
    // stored position, and one shorter than it.
    SetPaketSize(1000);
    // A leftover of an older version, longer than the new file: not ours.
    const std::string fresh = a.MakeFile("fresh.bin", 30000, 11);
    WriteFile(Received("fresh.bin.!ft"), std::string(100000, 'x'));
    Offer(fresh);
    Accept();
    wire.Run();
    ExpectAllDone("fresh.bin", fresh);
    // The plain-suffix leftover is still there byte for byte after the transfer.
    EXPECT_EQ(ReadFile(Received("fresh.bin.!ft")), std::string(100000, 'x'));

    // A tail written after the last stored position (a crash between a
    // write and its save), and a partial file cut shorter than the stored
    // position.
    for (const bool longer : {true, false}) {
        SCOPED_TRACE(longer ? "tail past the position" : "partial shorter");
        const std::string name = longer ? "tail.bin" : "short.bin";
        // 300000 bytes leave the transfer far from done when both sides stop at about 10000.
        const std::string source = a.MakeFile(name, 300000, longer ? 12 : 13);
        Offer(source);
        RunUntilReceived(Accept(), 10000);
        a.Stop(false);
        b.Stop(false);
        ASSERT_EQ(PartialsOf(Received(name)).size(), 1u);
        const std::string partial = PartialsOf(Received(name))[0];
        if (longer) {
            // Adds 5000 bytes past what was written; the completed file must still equal the
            // source, so nothing of that tail survives.
            WriteFile(partial, ReadFile(partial) + std::string(5000, '\x7f'));
        } else {
            // 4000 bytes is below the stored position of at least 10000, so the receiver can only
            // resume from the 4000 bytes it actually holds.
            std::filesystem::resize_file(partial, 4000);
        }
        a.Start();
        b.Start();
        a.ResumeWaiting();
        b.ResumeWaiting();
        wire.Run();
        if (!longer) {
            // Only the shorter case has an offset known here; in the longer case the offset is the
            // stored position, whatever it was.
            EXPECT_EQ(AcceptedOffsets().back(), "4000");
        }
        ExpectAllDone(name, source);
    }
}

TEST_F(TransferTest, CancelFromEitherSideEndsBothAndLeavesNoPartialFile) {
    SetPaketSize(1000);
    for (const bool senderCancels : {true, false}) {
        SCOPED_TRACE(senderCancels ? "sender cancels" : "receiver cancels");
        // Records the message boxes shown during this iteration only.
        ScopedBoxes boxes;
        const std::string name = senderCancels ? "x1.bin" : "x2.bin";
        const std::string source = a.MakeFile(name, 300000);
        TIBBSession* sender = Offer(source);
        TIBBSession* receiver = Accept();
        RunUntilReceived(receiver, 5000);
        // The partial file exists once data flows.
        ASSERT_TRUE(Exists(receiver->PartialFileName()));

        (senderCancels ? sender : receiver)->Cancel(std::string(si::kReasonCancelledByUser), false);
        wire.Run();
        EXPECT_TRUE(a.Sessions().empty());
        EXPECT_TRUE(b.Sessions().empty());
        EXPECT_TRUE(PartialsOf(Received(name)).empty());
        EXPECT_FALSE(Exists(Received(name)));
        EXPECT_FALSE(a.HasStoredSessions());
        EXPECT_FALSE(b.HasStoredSessions());
        // Only the peer is told why, in its "is cancelled" box.
        ASSERT_EQ(boxes.boxes->shown.size(), 1u);
        // The peer's box names the file and gives the reason behind kRemotePrefix; the wording and
        // the "\n\r\n\r" are compared exactly as the code shows them.
        EXPECT_EQ(boxes.boxes->shown[0].second,
                  "Transfering of a file \"" + name + "\" is cancelled\n\r\n\r" +
                      std::string(si::kRemotePrefix) + std::string(si::kReasonCancelledByUser));
    }
}

// Regression: a wrong digest ended silently on the receiver and as a
// delivery on the sender, which got a plain result to its close.
TEST_F(TransferTest, WrongDigestCancelsBothSidesWithTheReason) {
    // The source changes after its digest went out, so the bytes sent no longer match the offered
    // digest.
    ScopedBoxes boxes;
    const std::string source = a.MakeFile("digest.bin", 20000);
    Offer(source);  // the offer carries the digest of these bytes
    std::string changed = ReadFile(source);
    // XOR with 0x55 flips four bits of byte 100, so the file keeps its size but not its digest.
    changed[100] ^= 0x55;
    WriteFile(source, changed);
    TIBBSession* receiver = Accept();

    // The close held back, so that the receiver's state can be seen before
    // it answers (a round sends the last block and the close together).
    std::string heldClose;
    // The filter returns false to hold back A's first close and true for everything else.
    wire.filter = [&](const Wire::Record& r) {
        if (r.from == a.jid && HasElement(r.xml, "close") && heldClose.empty()) {
            heldClose = r.xml;
            return false;
        }
        return true;
    };
    // -1 is no status, so a run that never reaches Canceling fails on the comparison below.
    int seen = -1;
    std::string reason;
    wire.RunUntil([&] {
        seen = receiver->Status();
        reason = receiver->Reason();
        return seen == kCanceling;
    });
    wire.filter = nullptr;
    EXPECT_EQ(seen, kCanceling);
    // The receiver's reason is the digest-mismatch text for the file's short name.
    EXPECT_EQ(reason, si::DigestMismatchReason("digest.bin"));
    ASSERT_FALSE(heldClose.empty());
    // The logged close carries the from attribute; it is cut out before the stanza goes back
    // through Send from A.
    const std::string stamp = " from=\"" + a.jid + "\"";
    heldClose.erase(heldClose.find(stamp), stamp.size());
    ASSERT_TRUE(wire.Send(a, heldClose));
    wire.Run();
    EXPECT_TRUE(b.Sessions().empty());
    EXPECT_TRUE(a.Sessions().empty());
    EXPECT_TRUE(PartialsOf(Received("digest.bin")).empty());
    EXPECT_FALSE(Exists(Received("digest.bin")));
    EXPECT_FALSE(a.HasStoredSessions());
    EXPECT_FALSE(b.HasStoredSessions());

    // The close is answered with the cancel error, not a result.
    std::string closeId;
    std::string answer;
    for (const auto& r : wire.log) {
        if (r.from == a.jid && HasElement(r.xml, "close")) {
            closeId = AttributeOf(r.xml, "iq", "id");
        } else if (r.from == b.jid && !closeId.empty() &&
                   AttributeOf(r.xml, "iq", "id") == closeId) {
            answer = r.xml;
        }
    }
    EXPECT_EQ(AttributeOf(answer, "iq", "type"), "error");
    EXPECT_EQ(AttributeOf(answer, "error", "type"), "cancel");
    const std::string cancelled = "Transfering of a file \"digest.bin\" is cancelled\n\r\n\r";
    std::vector<std::string> expected{
        cancelled + si::DigestMismatchReason("digest.bin"),
        cancelled + std::string(si::kRemotePrefix) + si::DigestMismatchReason("digest.bin")};
    // Both lists are sorted, so the order in which the two sides show their boxes does not matter:
    // the failing side shows the reason, the peer the remote-prefixed one.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> shown;
    for (const auto& [kind, text] : boxes.boxes->shown) {
        shown.push_back(text);
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, expected);
}

// Regression: a completed file whose partial was gone (or could not be
// renamed) was only logged, and the record deleted.
TEST_F(TransferTest, CompletedFileThatCannotBeMovedIntoPlaceIsShownAndKept) {
    // One block per round lets the test act between the last block and the end of the transfer.
    OneBlockPerRound();
    ScopedBoxes boxes;
    const std::string source = a.MakeFile("vanish.bin", 5000);
    Offer(source);
    TIBBSession* receiver = Accept();
    // Finishing: every byte is written and only the completion remains.
    wire.RunUntil([&] { return receiver->Status() == kFinishing; });
    ASSERT_EQ(receiver->Status(), kFinishing);
    const std::string partial = receiver->PartialFileName();
    ASSERT_TRUE(Exists(partial));
    // The partial disappears at this point, so completion cannot move it to the final name.
    std::filesystem::remove(partial);
    wire.Run();
    EXPECT_TRUE(a.Sessions().empty()) << "the sender delivered everything";
    EXPECT_TRUE(b.Sessions().empty());
    EXPECT_FALSE(Exists(Received("vanish.bin")));
    bool told = false;
    for (const auto& [kind, text] : boxes.boxes->shown) {
        // A warning that the transfer is stopped (spelled "is stoped" in the text) and that names
        // the missing partial path.
        told |= kind == MessageKind::Warning && text.find("is stoped") != std::string::npos &&
                text.find(partial) != std::string::npos;
    }
    EXPECT_TRUE(told);
    // The receiver's record is kept, so a restart brings the session back waiting.
    EXPECT_TRUE(b.HasStoredSessions()) << "the record stays";
    b.Stop(false);
    b.Start();
    ASSERT_EQ(b.Sessions().size(), 1u);
    EXPECT_EQ(b.Session()->Status(), kWait);
}

// Regression: a receiver dropping between the last block and the answer to
// the close made the sender, stopped in Finishing, forget the transfer. Now
// the sender waits; the receiver, restored with the whole file, completes it
// and tells the sender, which then ends too.
TEST_F(TransferTest, ReceiverGoneWhileFinishingCompletesWhenItComesBack) {
    // The receiver drops while in Finishing, before it answers the close.
    OneBlockPerRound();
    SetPaketSize(1000);
    const std::string source = a.MakeFile("end1.bin", 8000);
    TIBBSession* sender = Offer(source);
    TIBBSession* receiver = Accept();
    wire.RunUntil([&] { return receiver->Status() == kFinishing; });
    ASSERT_EQ(receiver->Status(), kFinishing);
    // Stop(false) keeps B's record and its complete partial file.
    b.Stop(false);
    wire.Run();  // the close bounces off the server
    ASSERT_EQ(a.Sessions().size(), 1u);
    EXPECT_EQ(sender->Status(), kWait);
    EXPECT_TRUE(a.HasStoredSessions());
    // The final name appears only once the receiver has confirmed.
    EXPECT_FALSE(Exists(Received("end1.bin"))) << "unconfirmed until the receiver is back";

    // Only a restart of B, with no ResumeWaiting: the restored receiver, holding the whole file,
    // completes by itself and tells the waiting sender.
    b.Start();
    wire.Run();
    ExpectAllDone("end1.bin", source);
}

// Regression: a receiver in Finishing ignored a renewed offer, so a sender
// that came back after the last block could never close the transfer.
TEST_F(TransferTest, SenderGoneWhileFinishingResumesAndBothComplete) {
    // The sender drops after its last block; the receiver stays in Finishing and must take the
    // renewed offer.
    OneBlockPerRound();
    SetPaketSize(1000);
    const std::string source = a.MakeFile("end2.bin", 8000);
    Offer(source);
    TIBBSession* receiver = Accept();
    wire.RunUntil([&] { return receiver->Status() == kFinishing; });
    ASSERT_EQ(receiver->Status(), kFinishing);
    a.Stop(false);
    wire.Run();
    EXPECT_EQ(receiver->Status(), kFinishing);

    a.Start();
    ASSERT_EQ(a.Sessions().size(), 1u);
    EXPECT_EQ(a.Session()->Status(), kWait);
    a.ResumeWaiting();
    wire.Run();
    // The acceptance offset is 8000, the whole file, so no data block is sent again.
    EXPECT_EQ(AcceptedOffsets().back(), "8000");
    ExpectAllDone("end2.bin", source);
}

// Regression: a receiver killed after its last block came back waiting with
// a complete partial file that was never renamed.
TEST_F(TransferTest, RestoredReceiverHoldingTheWholeFileChecksAndCompletes) {
    // A receive record written straight into B's store, its partial already complete, once with
    // matching bytes and once with one changed.
    for (const bool intact : {true, false}) {
        SCOPED_TRACE(intact ? "digest matches" : "digest differs");
        ScopedBoxes boxes;
        const std::string name = intact ? "whole1.bin" : "whole2.bin";
        const std::string content = ReadFile(a.MakeFile(name, 3000, intact ? 31 : 32));
        // Distinct ids give each case its own record and its own partial file.
        const std::uint32_t id = intact ? 0x3001 : 0x3002;
        SessionRecord r;
        r.id = id;
        r.kind = SessionKind::InBand;
        r.direction = Direction::Receive;
        r.sid = "WHOLE" + std::to_string(id);
        r.destJid = a.jid;
        r.fileName = Received(name);
        r.fileSize = 3000;
        r.fileHash = Md5Hex(content);
        // Stored as still in Progress with filePos equal to fileSize, so only the digest check and
        // the rename remain.
        r.status = kProgress;
        r.expansion = 2;
        r.filePos = 3000;
        SaveSessionFull(*b.store, b.jid, r);
        std::string partial = content;
        if (!intact) {
            // Flips the lowest bit of byte 7, so the size stays 3000 but the MD5 differs.
            partial[7] ^= 1;
        }
        // The partial name is derived from the final name and the record's id.
        WriteFile(PartialOf(Received(name), id), partial);
        // A restart makes B load the hand-written record.
        b.Stop(false);
        b.Start();
        wire.Run();
        EXPECT_TRUE(b.Sessions().empty());
        EXPECT_FALSE(b.HasStoredSessions());
        EXPECT_FALSE(Exists(PartialOf(Received(name), id)));
        // The final file appears only when the digest matched; either way the partial and the
        // record are gone.
        EXPECT_EQ(Exists(Received(name)), intact);
        if (intact) {
            EXPECT_TRUE(ReadFile(Received(name)) == content);
            EXPECT_TRUE(boxes.boxes->shown.empty());
        } else {
            ASSERT_EQ(boxes.boxes->shown.size(), 1u);
            EXPECT_NE(boxes.boxes->shown[0].second.find(si::DigestMismatchReason(name)),
                      std::string::npos);
        }
    }
}

// Regression: two receives of one name shared one partial file, so the
// second truncated (or, locked out, deleted) the first one's.
TEST_F(TransferTest, TwoReceivesOfOneNameKeepApartAndBothArrive) {
    // Two receives of one final name from two folders of A, at the same time, once both completing
    // and once with the second cancelled.
    OneBlockPerRound();
    SetPaketSize(1000);
    for (const bool cancelSecond : {false, true}) {
        SCOPED_TRACE(cancelSecond ? "second cancelled" : "both complete");
        const std::string name = cancelSecond ? "twice2.bin" : "twice1.bin";
        // Two folders so that the two sources share one file name.
        std::filesystem::create_directories(a.dir.File("one"));
        std::filesystem::create_directories(a.dir.File("two"));
        const std::string first = a.MakeFile("one/" + name, 20000, 41);
        const std::string second = a.MakeFile("two/" + name, 15000, 42);
        Offer(first);
        TIBBSession* firstReceiver = Accept();
        RunUntilReceived(firstReceiver, 5000);
        // The second offer arrives while the first receive is still running.
        Offer(second);
        TIBBSession* secondReceiver = Accept();
        ASSERT_EQ(b.Sessions().size(), 2u) << "the second receive runs";
        // One final name, two partial names: neither receive can cut or remove the other's bytes.
        ASSERT_EQ(secondReceiver->FileName(), firstReceiver->FileName());
        EXPECT_NE(secondReceiver->PartialFileName(), firstReceiver->PartialFileName());
        RunUntilReceived(secondReceiver, 3000);
        if (cancelSecond) {
            secondReceiver->Cancel(std::string(si::kReasonCancelledByUser), false);
        }
        wire.Run();
        EXPECT_TRUE(a.Sessions().empty());
        EXPECT_TRUE(b.Sessions().empty());
        EXPECT_TRUE(PartialsOf(Received(name)).empty());
        // The first numbered name, for example "twice1 (1).bin" as NumberedPath builds it.
        const std::string numbered = NumberedPath(Received(name), 1);
        if (cancelSecond) {
            // With the second cancelled, the first takes the plain name and no numbered file
            // appears.
            EXPECT_TRUE(ReadFile(Received(name)) == ReadFile(first));
            EXPECT_FALSE(Exists(numbered));
        } else {
            // The second finishes first; the first takes the numbered name.
            EXPECT_TRUE(ReadFile(Received(name)) == ReadFile(second));
            EXPECT_TRUE(ReadFile(numbered) == ReadFile(first));
        }
    }
}

// Regression: a completed receive replaced a file of its name that the
// person had not chosen to replace.
TEST_F(TransferTest, ExistingFileOfTheFinalNameIsKeptAndTheNewOneNumbered) {
    ScopedBoxes boxes;
    // The plain name and its first numbered name are both taken, so the new file must go to "keep
    // (2).txt".
    WriteFile(Received("keep.txt"), "precious");
    WriteFile(Received("keep (1).txt"), "precious too");
    const std::string source = a.MakeFile("keep.txt", 3000);
    Offer(source);
    Accept();
    wire.Run();
    EXPECT_EQ(ReadFile(Received("keep.txt")), "precious");
    EXPECT_EQ(ReadFile(Received("keep (1).txt")), "precious too");
    EXPECT_TRUE(ReadFile(Received("keep (2).txt")) == ReadFile(source));
    EXPECT_TRUE(b.Sessions().empty());
    EXPECT_FALSE(b.HasStoredSessions());
    // A single information box naming the path the file actually got.
    ASSERT_EQ(boxes.boxes->shown.size(), 1u);
    EXPECT_EQ(boxes.boxes->shown[0].first, MessageKind::Information);
    EXPECT_NE(boxes.boxes->shown[0].second.find(Received("keep (2).txt")), std::string::npos);
}

// The number goes before the last extension only; a name without a dot, or whose only dot is its
// first character, gets it at the end; non-ASCII names keep their bytes.
TEST(NumberedPathTest, NumberGoesBeforeTheExtension) {
    const std::tuple<const char*, int, const char*> cases[] = {
        {"/d/a.txt", 1, "/d/a (1).txt"},           {"/d/a", 2, "/d/a (2)"},
        {"/d/a.tar.gz", 1, "/d/a.tar (1).gz"},     {"/d/.hidden", 3, "/d/.hidden (3)"},
        {"/d/отчёт.doc", 12, "/d/отчёт (12).doc"},
    };
    for (const auto& [path, n, expected] : cases) {
        EXPECT_EQ(NumberedPath(path, n), expected);
    }
}

// RenameNoReplace returns an errno value, EEXIST when the target name exists as a file or as a
// folder, and 0 after a move that leaves the source name gone.
TEST(RenameNoReplaceTest, NeverReplacesAnExistingName) {
    TempFolder dir;
    const std::string from = dir.File("from");
    const std::string to = dir.File("to");
    WriteFile(from, "new");
    WriteFile(to, "old");
    EXPECT_EQ(RenameNoReplace(from, to), EEXIST);
    EXPECT_EQ(ReadFile(to), "old");
    std::filesystem::remove(to);
    std::filesystem::create_directory(to);
    EXPECT_EQ(RenameNoReplace(from, to), EEXIST);
    std::filesystem::remove(to);
    EXPECT_EQ(RenameNoReplace(from, to), 0);
    EXPECT_EQ(ReadFile(to), "new");
    EXPECT_FALSE(Exists(from));
}

// Regression: the sender's whole-file digest ran on the user-interface
// thread inside Start, holding the session's lock, so a large file froze
// every window. Start now returns at once; the offer goes out when the
// digest comes back through the dispatcher.
TEST_F(TransferTest, SenderOffersOnceItsDigestComesBackThroughTheDispatcher) {
    // A 3 MiB source whose whole-file digest must be computed before the offer.
    const std::string source = a.MakeFile("big.bin", 3 * 1024 * 1024);
    TIBBSession* sender = a.manager->SendInBand(b.jid, source);
    sender->Start();
    // Right after Start the session is still initialising, with the digest being computed.
    EXPECT_EQ(sender->Status(), kInitialise) << "nothing offered before the digest is known";
    EXPECT_TRUE(sender->CheckingDigest());
    sender->Start();  // a second press while it computes starts nothing more
    // The Pump lets the finished digest come back, after which the session sends its offer and
    // stands in Request.
    wire.Pump();
    EXPECT_FALSE(sender->CheckingDigest());
    EXPECT_EQ(sender->Status(), kRequest);
    int offers = 0;
    for (const auto& r : wire.log) {
        if (r.from == a.jid && HasElement(r.xml, "si")) {
            ++offers;
            // The offer carries the MD5 hex of the file's bytes.
            EXPECT_EQ(AttributeOf(r.xml, "file", "hash"), Md5Hex(ReadFile(source)));
        }
    }
    // Exactly one offer, though Start was called twice.
    EXPECT_EQ(offers, 1);
    ASSERT_EQ(b.Sessions().size(), 1u);
    Accept();
    wire.Run();
    ExpectAllDone("big.bin", source);
}

TEST_F(TransferTest, SenderGoneWhileItsDigestIsComputedOffersNothing) {
    const std::string source = a.MakeFile("gone.bin", 1024 * 1024);
    TIBBSession* sender = a.manager->SendInBand(b.jid, source);
    sender->Start();
    // The session is cancelled while its digest is still being computed.
    sender->Cancel(std::string(si::kReasonCancelledByUser), false);
    wire.Pump();
    // Runs what was posted to A's loop, so a digest result arriving after the cancel is handled
    // too; still no stanza may leave A.
    a.loop.RunPosted();
    EXPECT_TRUE(a.Sessions().empty());
    EXPECT_TRUE(b.Sessions().empty());
    for (const auto& r : wire.log) {
        EXPECT_NE(r.from, a.jid) << r.xml;
    }
}

// What the two sides' "is cancelled" boxes say when a file fails the
// transfer: the failing side the reason, the peer the reason from remote.
std::vector<std::string> FileErrorBoxes(const std::string& name) {
    // The same "is cancelled" wording as the boxes, built for both sides and sorted to match
    // ShownTexts.
    const std::string cancelled = "Transfering of a file \"" + name + "\" is cancelled\n\r\n\r";
    std::vector<std::string> texts{
        cancelled + std::string(si::kReasonFileIo),
        cancelled + std::string(si::kRemotePrefix) + std::string(si::kReasonFileIo)};
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Texts of all shown boxes, sorted, so the order in which the sides show them does not matter.
std::vector<std::string> ShownTexts(const RecordingBoxes& boxes) {
    std::vector<std::string> texts;
    for (const auto& [kind, text] : boxes.shown) {
        texts.push_back(text);
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

TEST_F(TransferTest, SourceFileFailingEndsBothWithAFileErrorAndKeepsTheSource) {
    OneBlockPerRound();
    SetPaketSize(1000);
    // Each case spoils the source in one way at one moment of the transfer.
    struct Case {
        const char* what;
        const char* name;
        std::function<void(const std::string& source)> fail;
        bool afterStart;  // fails once data flows, else between offer and acceptance
    };
    const Case cases[] = {
        {"shrinks mid-transfer", "shrinks.bin",
         [](const std::string& source) { std::filesystem::resize_file(source, 8000); }, true},
        {"emptied before acceptance", "emptied.bin",
         [](const std::string& source) { std::filesystem::resize_file(source, 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedBoxes boxes;
        const std::string source = a.MakeFile(c.name, 30000);
        Offer(source);
        if (!c.afterStart) {
            c.fail(source);
        }
        TIBBSession* receiver = Accept();
        if (c.afterStart) {
            RunUntilReceived(receiver, 5000);
            c.fail(source);
        }
        wire.Run();
        EXPECT_TRUE(a.Sessions().empty());
        EXPECT_TRUE(b.Sessions().empty());
        EXPECT_TRUE(PartialsOf(Received(c.name)).empty());
        EXPECT_FALSE(Exists(Received(c.name)));
        EXPECT_FALSE(a.HasStoredSessions());
        EXPECT_FALSE(b.HasStoredSessions());
        // The source stays on disk though the transfer failed.
        EXPECT_TRUE(Exists(source));
        EXPECT_EQ(ShownTexts(*boxes.boxes), FileErrorBoxes(c.name));
    }
}

TEST_F(TransferTest, SourceFileGrownAfterTheOfferSendsWhatWasOffered) {
    SetPaketSize(1000);
    // 10500 bytes are offered, then 5000 more are appended before the acceptance.
    const std::string source = a.MakeFile("grows.bin", 10500);
    const std::string offered = ReadFile(source);
    Offer(source);
    WriteFile(source, offered + std::string(5000, 'x'));
    Accept();
    wire.Run();
    // The received file is the 10500 offered bytes: the sender stops at the size it offered.
    EXPECT_TRUE(ReadFile(Received("grows.bin")) == offered);
    EXPECT_TRUE(a.Sessions().empty());
    EXPECT_TRUE(b.Sessions().empty());
}

// A full disk, as a file-size limit in a child process (the limit must not
// reach the other tests). A full disk cancelled the transfer and threw the
// partial file away, though space can be freed: now both sides stop
// resumably with the file error, the partial stays, the source is untouched,
// and once there is room again the transfer resumes and completes.
TEST_F(TransferTest, FullDiskOnTheReceiverStopsBothResumablyAndResumesOnceFreed) {
    OneBlockPerRound();
    // The threadsafe style runs the child as a fresh run of the test binary, so the file-size
    // limit set inside it never reaches this process or other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A 256 KiB limit against a 1 MiB source; with 32768-byte blocks at most eight blocks fit
    // under it.
    constexpr rlim_t kRoomLeft = 256 * 1024;
    const std::string name = "full.bin";
    SetPaketSize(32768);
    const std::string source = a.MakeFile(name, 4 * kRoomLeft);
    const std::string bytes = ReadFile(source);
    // The child ignores SIGXFSZ, so a write past the limit fails with an error rather than killing
    // the process; it then checks both sides wait resumably with a file error, restores the limit
    // and resumes.
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            const rlim_t before = limit.rlim_cur;
            limit.rlim_cur = kRoomLeft;
            setrlimit(RLIMIT_FSIZE, &limit);
            ScopedBoxes boxes;
            TIBBSession* sender = Offer(source);
            TIBBSession* receiver = sender != nullptr ? Accept() : nullptr;
            wire.Run();
            const bool stopped =
                receiver != nullptr && a.Sessions().size() == 1 && b.Sessions().size() == 1 &&
                receiver->Status() == kWait && sender->Status() == kWait &&
                receiver->Position() > 0 && receiver->Position() <= std::int64_t{kRoomLeft} &&
                PartialsOf(Received(name)).size() == 1 && !Exists(Received(name)) &&
                ReadFile(source) == bytes && !boxes.boxes->shown.empty() &&
                boxes.boxes->shown[0].second.find(si::kReasonFileIo) != std::string::npos;
            // Space is freed; the user resumes.
            limit.rlim_cur = before;
            setrlimit(RLIMIT_FSIZE, &limit);
            if (stopped) {
                // Resumed from the receiver once the old limit is back.
                receiver->Resume();
                wire.Run();
            }
            const bool resumed = stopped && a.Sessions().empty() && b.Sessions().empty() &&
                                 ReadFile(Received(name)) == bytes &&
                                 PartialsOf(Received(name)).empty();
            if (!resumed) {
                // (The sessions may be gone: only the lists are looked at.)
                std::fprintf(stderr, "stopped %d, sessions %zu/%zu, boxes %zu\n", stopped,
                             a.Sessions().size(), b.Sessions().size(), boxes.boxes->shown.size());
            }
            // _Exit runs no destructors: remove the sides' folders here.
            for (const Side* side : {&a, &b}) {
                // Errors are ignored: a folder that cannot be removed must not change the exit
                // code.
                std::error_code ignored;
                std::filesystem::remove_all(side->dir.Path(), ignored);
            }
            std::fflush(nullptr);
            std::_Exit(resumed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(TransferTest, WrongSequenceNumberStopsBothSidesResumably) {
    // One block per round makes the dropped block the only gap.
    OneBlockPerRound();
    ScopedBoxes boxes;
    SetPaketSize(1000);
    const std::string source = a.MakeFile("seq.bin", 20000);
    TIBBSession* sender = Offer(source);
    TIBBSession* receiver = Accept();
    // Drops the data stanza with seq 5; with 1000-byte blocks, blocks 0 to 4 arrive, so the
    // receiver holds exactly 5000 bytes.
    wire.filter = [](const Wire::Record& r) { return AttributeOf(r.xml, "data", "seq") != "5"; };
    wire.Run();
    wire.filter = nullptr;
    // A wrong sequence number stops both sides resumably rather than cancelling.
    EXPECT_EQ(receiver->Status(), kWait);
    EXPECT_EQ(sender->Status(), kWait);
    EXPECT_EQ(receiver->Position(), 5000);
    // The stopped text with the wrong-block reason must be among the boxes shown.
    const std::string expected = si::StoppedMessage("seq.bin", si::kReasonWrongPaket);
    bool told = false;
    for (const auto& [kind, text] : boxes.boxes->shown) {
        told |= text == expected;
    }
    EXPECT_TRUE(told);

    // The receiver's Resume renegotiates from 5000 and the file completes.
    receiver->Resume();
    wire.Run();
    ExpectAllDone("seq.bin", source);
}

TEST_F(TransferTest, DataOutsideProgressIsIgnored) {
    SetPaketSize(1000);
    const std::string source = a.MakeFile("outside.bin", 20000);
    TIBBSession* sender = Offer(source);
    TIBBSession* receiver = b.Session();
    // The sid of B's session, used to forge a data stanza that matches it.
    const std::string sid = receiver->Sid();
    // Sends one data block with seq 0 straight from A to B, outside A's scheduler.
    const auto deliverBlock = [&] {
        ASSERT_TRUE(wire.Send(a, "<message to='" + b.jid + "' id='" + sid +
                                     "'><data xmlns='http://jabber.org/protocol/ibb' sid='" + sid +
                                     "' seq='0'>QUJD</data></message>"));
        wire.Pump();
    };
    // Drops every stanza to A, so A never learns of B's acceptance.
    const auto toSender = [&](const Wire::Record& r) { return r.to != a.jid; };

    // A block before B has accepted is ignored and creates no partial file.
    deliverBlock();  // Initialise
    EXPECT_EQ(receiver->Status(), kInitialise);
    EXPECT_TRUE(PartialsOf(Received("outside.bin")).empty());

    wire.filter = toSender;
    receiver->Start();
    wire.Pump();
    // A block while the acceptance is unanswered is ignored: the status stays Request and the
    // position 0.
    deliverBlock();  // Request
    EXPECT_EQ(receiver->Status(), kRequest);
    EXPECT_EQ(receiver->Position(), 0);

    wire.filter = nullptr;
    receiver->Start();  // nothing: already answered
    // The sender's cancel clears both sides before the fixture ends.
    sender->Cancel("done", false);
    wire.Run();
}

TEST_F(TransferTest, DataIgnoredWhileSuspended) {
    OneBlockPerRound();
    SetPaketSize(1000);
    const std::string source = a.MakeFile("paused.bin", 20000);
    Offer(source);
    TIBBSession* receiver = Accept();
    // At least three blocks have arrived before the suspend.
    RunUntilReceived(receiver, 3000);
    // The sender does not hear of the suspend and keeps sending.
    wire.filter = [&](const Wire::Record& r) { return r.to != a.jid; };
    receiver->Suspend();
    wire.Pump();
    const std::int64_t at = receiver->Position();
    // The sender, unaware of the suspend, keeps sending during the bounded run, yet the receiver's
    // position and status stay put.
    EXPECT_EQ(wire.Run(3), 3);
    EXPECT_EQ(receiver->Position(), at);
    EXPECT_EQ(receiver->Status(), kSuspend);
    wire.filter = nullptr;
}

TEST_F(TransferTest, SizesAndPositionsBeyondFourGibibytes) {
    // Sparse files: only the last bytes are real.
    constexpr std::int64_t kSize = 5LL * 1024 * 1024 * 1024 + 123;
    // Resuming at 5368708943 leaves 300 bytes, three 100-byte blocks.
    constexpr std::int64_t kResumeAt = kSize - 300;
    for (Side* side : {&a, &b}) {
        // File hashes are turned off on both sides before the 5 GiB source exists.
        side->SetBool(settings::kFileTransferKey, ft::kSendFileHash, false);
    }
    // Both stop so that the records written below are loaded by the next Start.
    a.Stop(false);
    b.Stop(false);
    const std::string source = a.dir.File("big.bin");
    WriteFile(source, "");
    // resize_file extends the empty file to kSize without writing the bytes.
    std::filesystem::resize_file(source, kSize);
    const std::string tail(300, 'T');
    {
        std::FILE* f = std::fopen(source.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        // fseeko takes an off_t, so offsets past 4 GiB reach the file.
        ASSERT_EQ(fseeko(f, kResumeAt, SEEK_SET), 0);
        std::fwrite(tail.data(), 1, tail.size(), f);
        std::fclose(f);
    }
    const std::string target = Received("big.bin");
    // The receiver's partial for id 0x2002, exactly as long as its stored position.
    WriteFile(PartialOf(target, 0x2002), "");
    std::filesystem::resize_file(PartialOf(target, 0x2002), kResumeAt);

    // Writes a whole waiting record with 100-byte blocks into a side's store under the shared sid.
    const auto store = [&](Side& side, std::uint32_t id, Direction direction,
                           const std::string& peer, const std::string& file, std::int64_t pos) {
        SessionRecord r;
        r.id = id;
        r.kind = SessionKind::InBand;
        r.direction = direction;
        r.sid = "BIGSID";
        r.destJid = peer;
        r.fileName = file;
        r.fileSize = kSize;
        r.paketSize = 100;
        r.status = kWait;
        r.expansion = 2;
        r.filePos = pos;
        SaveSessionFull(*side.store, side.jid, r);
    };
    // The sender's record stands at 0, the receiver's at kResumeAt; the acceptance decides where
    // sending starts.
    store(a, 0x1001, Direction::Send, b.jid, source, 0);
    store(b, 0x2002, Direction::Receive, a.jid, target, kResumeAt);
    a.Start();
    b.Start();
    a.ResumeWaiting();
    b.ResumeWaiting();
    wire.Run();

    bool offered = false;
    for (const auto& r : wire.log) {
        // The offer must carry the full size in decimal, 5368709243.
        offered |= AttributeOf(r.xml, "file", "size") == std::to_string(kSize);
    }
    EXPECT_TRUE(offered);
    // The acceptance carries 5368708943, so only the last 300 bytes are sent.
    EXPECT_EQ(AcceptedOffsets().back(), std::to_string(kResumeAt));
    ASSERT_TRUE(Exists(target));
    // The final file has the full size though only the tail was ever transferred.
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(target)), kSize);
    // The last 300 bytes are read back at kResumeAt and must be the tail written into the source.
    std::string last(300, '\0');
    {
        std::FILE* f = std::fopen(target.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fseeko(f, kResumeAt, SEEK_SET), 0);
        EXPECT_EQ(std::fread(last.data(), 1, last.size(), f), last.size());
        std::fclose(f);
    }
    EXPECT_EQ(last, tail);
    EXPECT_TRUE(a.Sessions().empty());
    EXPECT_TRUE(b.Sessions().empty());
}

// Stanza bytes A sends while the clock runs from `from` to `to` seconds of
// the loop, stepping 50 ms.
class PacingTest : public TransferTest {
  protected:
    // Steps t from 0 to total by 0.05: each step runs the wire, counts A's stanza bytes if from <=
    // t < to, then advances the clock 50 ms. For (3, 13, 14) that is about 200 of about 280 steps.
    std::size_t BytesSentBetween(double from, double to, double total) {
        std::size_t bytes = 0;
        for (double t = 0; t < total; t += 0.05) {
            const std::size_t before = wire.log.size();
            wire.Run();
            if (t >= from && t < to) {
                for (std::size_t i = before; i < wire.log.size(); ++i) {
                    if (wire.log[i].from == a.jid) {
                        bytes += wire.log[i].sent;
                    }
                }
            }
            clock.AdvanceSeconds(0.05);
        }
        return bytes;
    }
};

// The rate asked for is MSI times SKI when SKI is given: 1000 alone, 1000 times 0.5 and 2000 times
// 0.25, the last two both 500 bytes a second.
TEST_F(PacingTest, PeerIncomingLimitWithItsFactorIsHonoured) {
    SetPaketSize(100);
    struct Case {
        const char* params;
        double expectedRate;
    };
    const Case cases[] = {
        {"MSI='1000'", 1000},
        {"MSI='1000' SKI='0.5'", 500},
        {"MSI='2000' SKI='0.25'", 500},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        const std::string source = a.MakeFile("paced" + std::to_string(n++) + ".bin", 200000);
        TIBBSession* sender = Offer(source);
        Accept();
        ASSERT_EQ(sender->Status(), kProgress);
        // B sends A the params stanza naming the sender's sid, as the receiver would to limit its
        // incoming speed.
        ASSERT_TRUE(wire.Send(b, "<iq type='set' to='" + a.jid + "' id='" + sender->Sid() +
                                     "'><params xmlns='kvn:qfx:iq:ibb:params' sid='" +
                                     sender->Sid() + "' " + c.params + "/></iq>"));
        wire.Pump();
        // Bytes over the ten seconds from 3 to 13, after the start-up of the first three seconds.
        const double rate = static_cast<double>(BytesSentBetween(3, 13, 14)) / 10.0;
        // Within 10 percent: 450 to 550 for a rate of 500.
        EXPECT_NEAR(rate, c.expectedRate, c.expectedRate * 0.1);
        sender->Cancel("done", false);
        wire.Run();
    }
}

TEST_F(TransferTest, HighPriorityGetsAboutFourTimesTheBlocksOfLow) {
    SetPaketSize(100);
    TIBBSession* high = Offer(a.MakeFile("high.bin", 100000, 21));
    Accept();
    TIBBSession* low = Offer(a.MakeFile("low.bin", 100000, 22));
    Accept();
    high->SetPriority(kPriorityHigh);
    low->SetPriority(kPriorityLow);
    // Positions at the time the priorities were set, so only the bytes sent since count.
    const std::int64_t highStart = high->Position();
    const std::int64_t lowStart = low->Position();
    // A round sends many blocks, each to the session the choice names.
    wire.RunUntil([&] { return high->Position() - highStart >= 60000; });
    const double highBytes = static_cast<double>(high->Position() - highStart);
    const double lowBytes = static_cast<double>(low->Position() - lowStart);
    // Low must have moved, so the ratio is defined; 60000 bytes against about 15000 gives 4.
    ASSERT_GT(lowBytes, 0);
    EXPECT_NEAR(highBytes / lowBytes, 4.0, 0.4);
}

TEST_F(TransferTest, ChangedGlobalLimitsReachRunningSessionsAndTheirPeers) {
    SetPaketSize(1000);
    const std::string source = a.MakeFile("limits.bin", 50000);
    TIBBSession* sender = Offer(source);
    Accept();
    // The session's own limit in slot 4 is 500.
    sender->SetSpeedLimit(4, 500);  // below the new global limit: kept
    a.SetCardinal(settings::kByteStreamKey, bs::kDirectMaxSpeed, 6000);
    a.SetCardinal(settings::kByteStreamKey, bs::kDirectMaxSpeedOut, 4000);
    wire.log.clear();
    a.manager->LoadSettings();
    wire.Pump();
    // After the reload slot 1 follows the new direct limit of 6000, while the 500 set on the
    // session stays.
    EXPECT_EQ(sender->GetSpeedLimit(1), 6000u);
    EXPECT_EQ(sender->GetSpeedLimit(4), 500u);
    // The reload sends exactly one stanza, params to the peer with MS 6000 and no MSO; the
    // outgoing limit of 4000 becomes the sender's global limit instead.
    ASSERT_EQ(wire.log.size(), 1u);
    EXPECT_EQ(AttributeOf(wire.log[0].xml, "params", "MS"), "6000");
    EXPECT_EQ(AttributeOf(wire.log[0].xml, "params", "MSO"), "");
    EXPECT_EQ(sender->GlobalLimit(), 4000u);
}

// The stanza bytes of data blocks `side` sends while `run` runs.
std::size_t DataBytesSent(Wire& wire, const Side& side, const std::function<void()>& run,
                          std::size_t* blocks = nullptr) {
    // Counts the bytes and the number of data stanzas the side sends while run runs.
    std::size_t bytes = 0;
    std::size_t count = 0;
    // The hook captures the locals by reference, so it is removed before return; left in place it
    // would reach dead variables.
    wire.onSend = [&](const Wire::Record& r) {
        if (r.from == side.jid && HasElement(r.xml, "data")) {
            bytes += r.sent;
            ++count;
        }
    };
    run();
    wire.onSend = nullptr;
    if (blocks != nullptr) {
        *blocks = count;
    }
    return bytes;
}

// A round sent one block per 10 ms cycle, far below what the connection and
// the limits allow.
TEST_F(TransferTest, RoundSendsAsManyBlocksAsTheMetersAllow) {
    SetPaketSize(100);
    TIBBSession* sender = Offer(a.MakeFile("round.bin", 400000, 31));
    Accept();
    ASSERT_EQ(sender->Status(), kProgress);

    std::size_t blocks = 0;
    DataBytesSent(
        wire, a, [&] { a.manager->RunSchedulerRound(); }, &blocks);
    // With no limit the round stops only at its bound of kBlocksPerRound blocks.
    EXPECT_EQ(blocks, static_cast<std::size_t>(TJ96Manager::kBlocksPerRound))
        << "without limits a round sends up to its bound";

    // With a limit: one second's allowance after idle time, then what the
    // clock allows, never a block more than one that crosses the limit.
    constexpr std::uint32_t kLimit = 3000;
    // 3000 bytes a second, after two idle seconds.
    sender->SetSpeedLimit(4, kLimit);
    clock.AdvanceSeconds(2);
    std::size_t one = 0;
    const std::size_t first = DataBytesSent(
        wire, a, [&] { a.manager->RunSchedulerRound(); }, &one);
    ASSERT_GT(one, 1u);
    // The average bytes of a data stanza, used as the tolerance of one block.
    const std::size_t perBlock = first / one;
    // The first round sends the whole second's allowance and at most the one block that crosses
    // it: 3000 bytes up to 3000 plus one block.
    EXPECT_GE(first, kLimit);
    EXPECT_LT(first, kLimit + perBlock + 1);
    // At the same clock time the allowance is spent, so the next round sends nothing.
    EXPECT_EQ(DataBytesSent(wire, a, [&] { a.manager->RunSchedulerRound(); }), 0u)
        << "the meter holds it until its time";
    clock.AdvanceSeconds(0.5);
    // After half a second about 1500 bytes, within one block either way.
    const std::size_t half = DataBytesSent(wire, a, [&] { a.manager->RunSchedulerRound(); });
    EXPECT_GE(half + perBlock, kLimit / 2);
    EXPECT_LE(half, kLimit / 2 + perBlock);
    sender->Cancel("done", false);
    wire.Run();
}

TEST_F(TransferTest, PauseRequestedMidRoundEndsTheRound) {
    SetPaketSize(100);
    TIBBSession* sender = Offer(a.MakeFile("pause.bin", 100000, 32));
    Accept();
    ASSERT_EQ(sender->Status(), kProgress);
    int data = 0;
    bool paused = false;
    wire.onSend = [&](const Wire::Record& r) {
        // The third data stanza triggers the pause from inside the round.
        if (r.from == a.jid && HasElement(r.xml, "data") && ++data == 3) {
            // As the user-interface thread's pause would, from inside the round.
            a.manager->PauseScheduler();
            paused = true;
        }
    };
    a.manager->RunSchedulerRound();
    wire.onSend = nullptr;
    ASSERT_TRUE(paused);
    // data stays at 3: no block left after the pause.
    EXPECT_EQ(data, 3) << "the round went on past the pause";
    // While paused a round returns false; after ResumeScheduler it runs again.
    EXPECT_FALSE(a.manager->RunSchedulerRound()) << "no round while paused";
    a.manager->ResumeScheduler();
    EXPECT_TRUE(a.manager->RunSchedulerRound());
    sender->Cancel("done", false);
    wire.Run();
}

// The position as a side's store holds it.
std::int64_t StoredPosition(Side& side, std::uint32_t id) {
    // Reads under the store's lock; -1 means no record for this jid and id.
    StoreLock lock(*side.store);
    if (!side.store->OpenKey(SessionKeyPath(side.jid, id), false)) {
        return -1;
    }
    SessionRecord record;
    record.kind = SessionKind::InBand;
    ReadSessionValues(*side.store, record);
    return record.filePos;
}

// Writes only the position of a record, as a progress save.
void StorePosition(Side& side, std::uint32_t id, std::int64_t position) {
    SessionRecord record;
    record.kind = SessionKind::InBand;
    record.id = id;
    record.filePos = position;
    SaveSessionProgress(*side.store, side.jid, record, true);
}

// The position was stored after every block: a third of a transfer's CPU.
TEST_F(TransferTest, PositionIsStoredAtMostEveryQuarterSecondAndAtAStop) {
    // 100-byte blocks over 100000 bytes: the test reads both stores after rounds at set clock
    // times.
    SetPaketSize(100);
    TIBBSession* sender = Offer(a.MakeFile("store.bin", 100000, 33));
    TIBBSession* receiver = Accept();
    const auto stored = [&] {
        return std::pair{StoredPosition(a, sender->Id()), StoredPosition(b, receiver->Id())};
    };
    const auto round = [&] {
        a.manager->RunSchedulerRound();
        wire.Pump();
    };
    round();
    // The first round stores 100, the first block, on both sides, while the receiver already holds
    // more.
    const std::int64_t firstSaved = stored().first;
    EXPECT_EQ(firstSaved, 100) << "the first block is stored";
    EXPECT_EQ(stored().second, 100);
    EXPECT_GT(receiver->Position(), firstSaved);
    clock.AdvanceSeconds(0.2);
    // 0.2 s later, within 250 ms of the first store: nothing new is stored.
    round();
    EXPECT_EQ(stored(), std::pair(firstSaved, firstSaved)) << "not within 250 ms";
    const std::int64_t before = sender->Position();
    // 0.26 s after the first store, the first block of this round is stored on both sides: the
    // position before the round plus 100.
    clock.AdvanceSeconds(0.06);
    round();
    EXPECT_EQ(stored(), std::pair(before + 100, before + 100)) << "stored again after 250 ms";

    // A stop stores both sides' current positions, whatever the time since the last store.
    sender->Stop("stop", false, true);
    wire.Pump();
    ASSERT_EQ(receiver->Status(), kWait);
    EXPECT_EQ(stored(), std::pair(sender->Position(), receiver->Position())) << "stored at a stop";
}

// With the position stored every 250 ms, a receiver killed between two
// stores holds more in its partial file than its stored position says.
TEST_F(TransferTest, ReceiverKilledPastItsStoredPositionResumesExactly) {
    SetPaketSize(100);
    const std::string source = a.MakeFile("killed.bin", 50000, 34);
    TIBBSession* sender = Offer(source);
    TIBBSession* receiver = Accept();
    const std::uint32_t sendId = sender->Id();
    const std::uint32_t receiveId = receiver->Id();
    // Three rounds at one clock time: only the first block is stored, while the receiver holds far
    // more.
    for (int i = 0; i < 3; ++i) {
        a.manager->RunSchedulerRound();
        wire.Pump();
    }
    const std::int64_t storedA = StoredPosition(a, sendId);
    const std::int64_t storedB = StoredPosition(b, receiveId);
    const std::string partial = receiver->PartialFileName();
    ASSERT_LT(storedB, receiver->Position());

    // Killed: what the destructors store now never reaches the store.
    a.Stop(false);
    b.Stop(false);
    // Writes back the positions from before the stop, over what the stop stored, as a kill would
    // have left them.
    StorePosition(a, sendId, storedA);
    StorePosition(b, receiveId, storedB);
    // The partial holds more than the stored position says.
    ASSERT_GT(static_cast<std::int64_t>(std::filesystem::file_size(partial)), storedB);

    a.Start();
    b.Start();
    ASSERT_EQ(b.Sessions().size(), 1u);
    // The restored receiver starts from its stored position, not from the partial's length.
    EXPECT_EQ(b.Session()->Position(), storedB);
    a.ResumeWaiting();
    b.ResumeWaiting();
    wire.Run();
    // The acceptance carries the stored position, so the bytes past it are sent again and
    // overwrite the tail.
    EXPECT_EQ(AcceptedOffsets().back(), std::to_string(storedB));
    ExpectAllDone("killed.bin", source);
}

}  // namespace
}  // namespace qfx::testing
