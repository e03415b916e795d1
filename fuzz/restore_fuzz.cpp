// What is read back at start: stored session records and settings values,
// written by an older version, another program or a damaged disk. The
// input's values go into one side's store, the side starts (settings, then
// sessions), resumes what waits, talks to a live peer until quiet, and
// starts once more; sessions keep their invariants and nothing is written
// outside the download folder.
//
// Input: records of [key][name][kind and length][value bytes]:
//   key   low 3 bits: 0-3 the settings sections FileTransfer, ByteStream,
//         SOCKS5, Connection; 4-7 the stored sessions 00000001, 0000ABCD,
//         FFFFFFFF and "bogus"
//   name  an index into the names below
//   kind  bit 7 binary (else text); bits 0-6 the value's length
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzWorld.h"
#include "plugin/SessionRecord.h"
#include "plugin/SettingsNames.h"

namespace {

using qfx::testing::Side;
using qfx::testing::Wire;
namespace settings = qfx::settings;
namespace stored = qfx::stored;

constexpr std::string_view kStoreRoot = "\\Software\\Test\\";

constexpr std::string_view kSections[] = {settings::kFileTransferKey, settings::kByteStreamKey,
                                          settings::kSocks5Key, settings::kConnectionKey};
constexpr std::string_view kSessionKeys[] = {"00000001", "0000ABCD", "FFFFFFFF", "bogus"};

constexpr std::string_view kNames[] = {
    stored::kSessionId,
    stored::kSessionKind,
    stored::kSessionType,
    stored::kSid,
    stored::kDestJid,
    stored::kFileName,
    stored::kFileDescription,
    stored::kFileSize,
    stored::kFileDateTime,
    stored::kPaketSize,
    stored::kMaxSpeed,
    stored::kPriority,
    stored::kFileHash,
    stored::kSessionStatus,
    stored::kTimePassed,
    stored::kDateCreate,
    stored::kExpansion,
    stored::kFilePos,
    stored::kBasePos,
    stored::kSendMask,
    stored::kReceiveMask,
    settings::file_transfer::kDefaultPath,
    settings::file_transfer::kPaketSize,
    settings::file_transfer::kSendFileHash,
    settings::file_transfer::kAutoReceive,
    settings::file_transfer::kDefaultMethod,
    settings::byte_stream::kMaxSpeed,
    settings::byte_stream::kMaxSpeedIn,
    settings::byte_stream::kMaxSpeedOut,
    settings::byte_stream::kDirectMaxSpeed,
    settings::byte_stream::kDirectMaxSpeedIn,
    settings::byte_stream::kDirectMaxSpeedOut,
    settings::socks5::kProxy65List,
    settings::socks5::kAcceptOnlyListedProxy65,
    settings::socks5::kHideMyIP,
    settings::socks5::kPPSpeedBytes,
    settings::socks5::kUseConnectionProxy,
};

void Check(const Side& a, const Side& b) {
    qfx::fuzz::CheckSessions(a);
    qfx::fuzz::CheckSessions(b);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qfx::fuzz::PrepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qfx::ManualClock clock;
    Wire wire;
    // b is restored from the input; a is the peer its records name.
    Side a{"alice@localhost/home", clock, wire};
    Side b{"bob@localhost/work", clock, wire};
    // The file the seeds' records send (same bytes, so the stored digest holds).
    b.MakeFile("src.bin", 3000, 3);

    int records = 0;
    for (std::size_t at = 0; at + 3 <= size && ++records <= 256;) {
        const std::uint8_t key = data[at] & 7;
        const std::string_view name = kNames[data[at + 1] % std::size(kNames)];
        const bool binary = data[at + 2] & 0x80;
        const std::size_t length = std::min<std::size_t>(data[at + 2] & 0x7f, size - at - 3);
        std::string value(reinterpret_cast<const char*>(data) + at + 3, length);
        at += 3 + length;
        // "$DIR" stands for b's own folder, which holds its download folder
        // and the file it sends.
        for (std::size_t p; (p = value.find("$DIR")) != std::string::npos;) {
            value.replace(p, 4, b.dir.Path());
        }
        const std::string path = std::string(kStoreRoot) + b.jid +
                                 (key < 4 ? std::string(kSections[key])
                                          : std::string(settings::kSessionsKey) + "\\" +
                                                std::string(kSessionKeys[key - 4]));
        b.registry->WriteValue(
            path, name, binary ? qfx::Registry::ValueKind::Binary : qfx::Registry::ValueKind::Text,
            value);
    }
    const std::set<std::string> before = qfx::fuzz::FilesOutsideDownloads();

    a.Start();
    b.Start();
    Check(a, b);
    b.ResumeWaiting();
    wire.Run(100);
    Check(a, b);
    // Peers that were talking come back to each other after a restart.
    b.Stop(false);
    b.Start();
    b.ResumeWaiting();
    a.ResumeWaiting();
    wire.Run(100);
    Check(a, b);
    FUZZ_CHECK(qfx::fuzz::FilesOutsideDownloads() == before);
    return 0;
}
