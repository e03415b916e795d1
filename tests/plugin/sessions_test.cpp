// The session list and the stored session format: restore rules, deletion,
// the cancelled-session message and 64-bit sizes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "plugin/RegFileSettings.h"
#include "plugin/Sessions.h"
#include "plugin/StoreLock.h"
#include "plugin/store_fixture.h"
#include "util/MessageBoxes.h"

namespace qfx {
namespace {

constexpr const char* kAccount = "alice@localhost/home";

// Session used for restored records. Resume only counts calls, so no transfer starts.
class FakeSession : public TTransferSession {
  public:
    using TTransferSession::TTransferSession;
    void Resume() override { ++resumed; }
    int resumed = 0;
};

// Message-box sink. It records each Show as a pair of kind and text, and answers every Ask with
// Ok.
class RecordingBoxes : public IMessageBoxes {
  public:
    void Show(MessageKind kind, std::string_view text, MessageButtons) override {
        shown.emplace_back(kind, std::string(text));
    }
    MessageButton Ask(MessageKind, std::string_view, MessageButtons) override {
        return MessageButton::Ok;
    }
    std::vector<std::pair<MessageKind, std::string>> shown;
};

// Factory that restore calls for each stored record. It builds a FakeSession with the fixture's
// environment, and reports limit as the current speed limit for every kind and direction.
class Factory : public IStoredSessionFactory {
  public:
    explicit Factory(SessionEnvironment env) : env_(std::move(env)) {}
    std::unique_ptr<TTransferSession> CreateStored(SessionKind kind, Direction direction,
                                                   std::uint32_t id,
                                                   const std::string& peer) override {
        return std::make_unique<FakeSession>(kind, direction, id, peer, "", env_);
    }
    std::uint32_t CurrentLimit(SessionKind, Direction) override { return limit; }
    std::uint32_t limit = 0;

  private:
    SessionEnvironment env_;
};

// Store backed by an SQLite file in a temporary folder. env_ points new sessions at that store and
// at kAccount. existingFile_ holds four bytes, so sender records pass restore's file check.
class SessionsTest : public ::testing::Test {
  protected:
    SessionsTest()
        : registry_(Registry::Open(folder_.File("store.sqlite3"))),
          store_(registry_, "\\Software\\Test\\", true) {
        env_.store = &store_;
        env_.accountKey = kAccount;
        existingFile_ = folder_.File("present.bin");
        std::ofstream(existingFile_) << "data";
    }

    // Saves a record the way a session of that kind would.
    void Store(SessionRecord r) { SaveSessionFull(store_, kAccount, r); }

    // fileSize is 4 to match the four bytes "data" written to existingFile_. The destination and
    // status are ready for saving or restoring.
    SessionRecord Record(std::uint32_t id, SessionKind kind, int status,
                         Direction dir = Direction::Send) {
        SessionRecord r;
        r.id = id;
        r.kind = kind;
        r.direction = dir;
        r.status = status;
        r.destJid = "bob@localhost/work";
        r.fileName = existingFile_;
        r.fileSize = 4;
        return r;
    }

    // Opens the session key with create set to false, under the store lock, so the check itself
    // never adds a key.
    bool KeyExists(std::uint32_t id) {
        StoreLock lock(store_);
        return store_.OpenKey(SessionKeyPath(kAccount, id), false);
    }

    // Restores only the listed kinds into list_. limit is the manager's current speed limit: 0
    // keeps the stored limit (see UnlimitedManagerKeepsTheStoredLimit), and a nonzero value caps
    // it.
    void Restore(std::vector<SessionKind> kinds, std::uint32_t limit = 0) {
        Factory factory(env_);
        factory.limit = limit;
        RestoreSessions(list_, store_, kAccount, kinds, factory);
    }

    // folder_ is declared first because registry_'s initializer calls folder_.File, and members
    // are built in declaration order.
    testing::TempFolder folder_;
    std::shared_ptr<Registry> registry_;
    TRegFileSettings store_;
    SessionEnvironment env_;
    std::string existingFile_;
    TSessions list_;
};

// The MultiStream record is outside the requested kinds, so it is not loaded, but its key is kept.
// kSuspended is restored as kSuspended, while kProgress comes back as kWait.
TEST_F(SessionsTest, RestoreKeepsOtherManagersKindsAndReadsStatusOutsideWaitAsWait) {
    Store(Record(0x10, SessionKind::InBand, kSuspended));
    Store(Record(0x11, SessionKind::Socks5, kProgress));
    Store(Record(0x12, SessionKind::MultiStream, kWait));

    Restore({SessionKind::InBand, SessionKind::Socks5});

    ASSERT_EQ(list_.Count(), 2u);
    EXPECT_EQ(list_.FindById(0x10)->Status(), kSuspended);
    EXPECT_EQ(list_.FindById(0x11)->Status(), kWait);
    EXPECT_EQ(list_.FindById(0x12), nullptr);
    EXPECT_TRUE(KeyExists(0x12));
}

// A second key under a different name repeats SessionId 0x20 with kind 1. Restore yields one
// session, not two.
TEST_F(SessionsTest, TwoKeysWithTheSameIdRestoreOnce) {
    Store(Record(0x20, SessionKind::InBand, kWait));
    {
        StoreLock lock(store_);
        ASSERT_TRUE(store_.OpenKey(std::string(kAccount) + "\\Sessions\\FFFF0000", true));
        store_.WriteInteger("", stored::kSessionKind, 1);
        store_.WriteCardinal("", stored::kSessionId, 0x20);
    }
    Restore({SessionKind::InBand});
    EXPECT_EQ(list_.Count(), 1u);
}

// Only a sender needs its file. The send record with a missing file is dropped and its key
// deleted. The receive record with a missing file is restored.
TEST_F(SessionsTest, SenderWhoseFileIsGoneIsDroppedWithItsKey) {
    SessionRecord r = Record(0x30, SessionKind::InBand, kWait);
    r.fileName = folder_.File("vanished.bin");
    Store(r);
    SessionRecord receiving = Record(0x31, SessionKind::InBand, kWait, Direction::Receive);
    receiving.fileName = folder_.File("not-yet-there.bin");
    Store(receiving);

    Restore({SessionKind::InBand});

    EXPECT_EQ(list_.FindById(0x30), nullptr);
    EXPECT_FALSE(KeyExists(0x30));
    ASSERT_NE(list_.FindById(0x31), nullptr) << "a receiver's file need not exist";
}

// A damaged record (found by fuzzing the restore path) came back with its
// position past the file's end, so the session showed more done than there is.
TEST_F(SessionsTest, RecordWithPositionOutsideTheFileIsDroppedWithItsKey) {
    // Each case is stored twice, once per direction, each time under a new id. FileSize and
    // FilePos are then overwritten as text, and the trailing control byte makes the size
    // unreadable. A record is kept, key included, only when 0 ≤ position ≤ size, as with 3000/3000
    // and 3000/1500.
    struct Case {
        const char* what;
        const char* size;  // stored FileSize text
        const char* pos;   // stored FilePos text
        bool kept;
    };
    const Case cases[] = {
        {"position past the end", "3000", "3001", false},
        {"size unreadable, position given", "3000\x05", "1500", false},
        {"negative position", "3000", "-1", false},
        {"negative size", "-5", "0", false},
        {"position at the end", "3000", "3000", true},
        {"position inside", "3000", "1500", true},
    };
    std::uint32_t id = 0x70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Direction dir : {Direction::Send, Direction::Receive}) {
            ++id;
            Store(Record(id, SessionKind::InBand, kWait, dir));
            {
                StoreLock lock(store_);
                ASSERT_TRUE(store_.OpenKey(SessionKeyPath(kAccount, id), false));
                store_.WriteString("", stored::kFileSize, c.size);
                store_.WriteString("", stored::kFilePos, c.pos);
            }
            Restore({SessionKind::InBand});
            EXPECT_EQ(list_.FindById(id) != nullptr, c.kept);
            EXPECT_EQ(KeyExists(id), c.kept);
        }
    }
}

// Both masks are loaded as their AND: 0b1011 & 0b0110 = 0b0010.
TEST_F(SessionsTest, MultiStreamMasksAreAndedOnLoad) {
    SessionRecord r = Record(0x40, SessionKind::MultiStream, kWait);
    r.sendMask = 0b1011;
    r.receiveMask = 0b0110;
    Store(r);
    Restore({SessionKind::MultiStream});
    const SessionRecord& loaded = list_.FindById(0x40)->Object()->Record();
    EXPECT_EQ(loaded.sendMask, 0b0010u);
    EXPECT_EQ(loaded.receiveMask, 0b0010u);
}

// A size of 5,000,000,000 and a position of 2^32 + 17 both survive a round trip past 32 bits. The
// stored limit of 4096 and the manager's 2048 give the smaller, 2048. The loaded session has
// kChangeStatus set.
TEST_F(SessionsTest, LoadKeepsSizesBeyondTwoGibibytesAndTakesTheSmallerLimit) {
    SessionRecord r = Record(0x50, SessionKind::InBand, kSuspend);
    r.fileSize = 5'000'000'000LL;
    r.filePos = 4'294'967'296LL + 17;
    r.maxSpeed = 4096;
    r.fileHash = "0123456789ABCDEF0123456789ABCDEF";
    r.priority = kPriorityHigh;
    Store(r);
    Restore({SessionKind::InBand}, 2048);
    const TTransferSession* s = list_.FindById(0x50)->Object();
    EXPECT_EQ(s->Record().fileSize, 5'000'000'000LL);
    EXPECT_EQ(s->Position(), 4'294'967'296LL + 17);
    EXPECT_EQ(s->Record().maxSpeed, 2048u);
    EXPECT_EQ(s->Record().fileHash, r.fileHash);
    EXPECT_EQ(s->Record().priority, kPriorityHigh);
    EXPECT_NE(s->PeekChanges() & kChangeStatus, 0);
}

// A manager limit of 0 does not cap the speed, so the stored 4096 is kept.
TEST_F(SessionsTest, UnlimitedManagerKeepsTheStoredLimit) {
    SessionRecord r = Record(0x51, SessionKind::Socks5, kWait);
    r.maxSpeed = 4096;
    Store(r);
    Restore({SessionKind::Socks5}, 0);
    EXPECT_EQ(list_.FindById(0x51)->Object()->Record().maxSpeed, 4096u);
}

// Id, size and status are rewritten as strings and are read as if absent. The session is still
// found as 0x60 through its key name, and its status reads as kWait.
TEST_F(SessionsTest, ValuesOfTheWrongTypeReadAsAbsent) {
    Store(Record(0x60, SessionKind::InBand, kWait));
    {
        StoreLock lock(store_);
        ASSERT_TRUE(store_.OpenKey(SessionKeyPath(kAccount, 0x60), false));
        store_.WriteString("", stored::kSessionId, "not a number");
        store_.WriteString("", stored::kFileSize, "many");
        store_.WriteString("", stored::kSessionStatus, "x");
    }
    Restore({SessionKind::InBand});
    TSession* entry = list_.FindById(0x60);
    ASSERT_NE(entry, nullptr) << "the key name still names the session";
    EXPECT_EQ(entry->Status(), kWait);
}

// After SaveFull, the position and file name change in memory. While the store is already locked,
// SaveProgress(false) returns false. After Unlock it writes FilePos "99" and leaves the stored
// file name unchanged.
TEST_F(SessionsTest, ProgressSaveWritesOnlyThePositionAndSkipsWhenTheStoreIsBusy) {
    auto session = std::make_unique<FakeSession>(SessionKind::InBand, Direction::Send, 0x70,
                                                 "bob@localhost/w", "", env_);
    session->MutableRecord().fileName = existingFile_;
    session->MutableRecord().status = kWait;
    session->SaveFull();
    session->MutableRecord().filePos = 99;
    session->MutableRecord().fileName = "changed";

    ASSERT_TRUE(store_.Lock(false));
    EXPECT_FALSE(session->SaveProgress(false));
    store_.Unlock();
    EXPECT_TRUE(session->SaveProgress(false));

    StoreLock lock(store_);
    ASSERT_TRUE(store_.OpenKey(SessionKeyPath(kAccount, 0x70), false));
    EXPECT_EQ(store_.ReadString("", stored::kFilePos, ""), "99");
    EXPECT_EQ(store_.ReadString("", stored::kFileName, ""), existingFile_);
}

// Deleting id 42, which is absent, fails and changes nothing. After deleting id 2, index 1 holds
// id 3, index 2 is past the end and gives nullptr, and Delete at index 5 fails.
TEST_F(SessionsTest, ListFindsAndDeletesById) {
    for (std::uint32_t id : {1u, 2u, 3u}) {
        list_.Add(SessionKind::InBand)
            .SetObject(std::make_unique<FakeSession>(SessionKind::InBand, Direction::Send, id, "p",
                                                     "", env_));
    }
    EXPECT_FALSE(list_.DeleteById(42));
    EXPECT_EQ(list_.Count(), 3u);
    EXPECT_TRUE(list_.DeleteById(2));
    EXPECT_EQ(list_.FindById(2), nullptr);
    EXPECT_EQ(list_.Get(1)->Id(), 3u);
    EXPECT_EQ(list_.Get(2), nullptr);
    EXPECT_FALSE(list_.Delete(5));
}

// Id 0 makes the session pick a random nonzero id. Its stream id is that id as eight upper-case
// hex digits.
TEST_F(SessionsTest, NewSessionTakesARandomIdAndItsHexAsStreamId) {
    FakeSession s(SessionKind::InBand, Direction::Send, 0, "p", "", env_);
    EXPECT_NE(s.Id(), 0u);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", s.Id());
    EXPECT_EQ(s.Sid(), hex);
}

// Deleting a session in kCanceled or kCanceling with a non-empty reason shows one Error box: the
// file's base name, "\n\r\n\r", then the reason. An empty reason or kFinished shows nothing. Each
// case reuses id 7 and deletes it again.
TEST_F(SessionsTest, DeletingACancelledSessionWithAReasonShowsWhy) {
    auto boxes = std::make_shared<RecordingBoxes>();
    SetMessageBoxes(boxes);
    struct Case {
        int status;
        const char* reason;
        bool shown;
    };
    const Case cases[] = {{kCanceled, "REMOUTE user: gone", true},
                          {kCanceling, "File I/O error", true},
                          {kCanceled, "", false},
                          {kFinished, "ignored", false}};
    for (const Case& c : cases) {
        boxes->shown.clear();
        auto s =
            std::make_unique<FakeSession>(SessionKind::InBand, Direction::Send, 7, "p", "", env_);
        s->MutableRecord().fileName = "/tmp/dir/report.pdf";
        s->SetStatus(c.status);
        s->SetReason(c.reason);
        list_.Add(SessionKind::InBand).SetObject(std::move(s));
        list_.DeleteById(7);
        ASSERT_EQ(boxes->shown.size(), c.shown ? 1u : 0u) << c.status << c.reason;
        if (c.shown) {
            EXPECT_EQ(boxes->shown[0].first, MessageKind::Error);
            EXPECT_EQ(boxes->shown[0].second,
                      "Transfering of a file \"report.pdf\" is cancelled"
                      "\n\r\n\r" +
                          std::string(c.reason));
        }
    }
    // Clears the global message boxes so later tests do not write into this recorder.
    SetMessageBoxes(nullptr);
}

}  // namespace
}  // namespace qfx
