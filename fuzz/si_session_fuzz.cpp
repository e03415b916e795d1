// The stream-initiation manager and the in-band sessions, on stanzas from
// the peer and from strangers. Two sides on the in-memory wire bring a
// transfer to a chosen state of a receive and a send, with or without the
// digest and the extension; then the input's stanzas reach the chosen side,
// the transfer runs on between them, and at the end it runs to quiet.
//
// Input: one scenario byte, then stanzas separated by NUL bytes. A stanza's
// first byte picks who it comes from and what happens after it; in its text
// "$SID" becomes the session's stream id and "$TO" the addressee.
//   scenario bit 0     the fuzzed side: 0 receiver, 1 sender
//   scenario bits 1-2  0 offered, 1 accepted (the stream not yet open),
//                      2 open, 3 mid-stream
//   scenario bit 3     the sender offers a digest
//   scenario bit 4     the extension is used (else both act as standard peers)
//   stanza bits 0-1    from: the peer, a stranger, the peer's bare JID, nobody
//   stanza bit 2       a few scheduler rounds run after it
//   stanza bit 3       the clock moves on a minute, and the manager ticks
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzWorld.h"

namespace {

using qfx::testing::Side;
using qfx::testing::Wire;

constexpr std::int64_t kFileSize = 3000;

std::string Replace(std::string text, std::string_view key, const std::string& value) {
    for (std::size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += value.size()) {
        text.replace(at, key.size(), value);
    }
    return text;
}

std::string StripExpansion(std::string xml) {
    for (std::size_t at; (at = xml.find(" qfxExpansion=")) != std::string::npos;) {
        const std::size_t quote = at + 14;
        const std::size_t end = xml.find(xml[quote], quote + 1);
        xml.erase(at, end + 1 - at);
    }
    return xml;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qfx::fuzz::PrepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t scenario = data[0];
    const bool fuzzSender = scenario & 1;
    const int state = (scenario >> 1) & 3;
    const bool digest = scenario & 8;
    const bool extension = scenario & 16;

    qfx::ManualClock clock;
    Wire wire;
    Side a{"alice@localhost/home", clock, wire};
    Side b{"bob@localhost/work", clock, wire};
    qfx::fuzz::ConfigureSides(a, b, digest);
    bool holdOpen = state == 1;
    wire.filter = [&](const Wire::Record& record) {
        if (holdOpen && record.xml.find("<open") != std::string::npos) {
            return false;
        }
        if (!extension && record.xml.find("qfxExpansion") != std::string::npos) {
            // Delivered without the extension's mark, as a standard peer sends.
            Side& to = record.to == a.jid ? a : b;
            if (to.manager) {
                to.manager->HandleStanza(StripExpansion(record.xml));
            }
            return false;
        }
        return true;
    };
    a.Start();
    b.Start();

    const std::string source = a.MakeFile("src.bin", kFileSize, scenario);
    a.manager->SendInBand(b.jid, source)->Start();
    wire.Pump();
    if (state >= 1 && !b.Sessions().empty()) {
        b.Sessions().back()->Start();
        wire.Pump();
    }
    if (state == 3 && !b.Sessions().empty()) {
        // Looked up each time: the receive may end (and be deleted) first.
        const std::uint32_t id = b.Sessions().back()->Id();
        wire.RunUntil([&] {
            for (const qfx::TIBBSession* s : b.Sessions()) {
                if (s->Id() == id) {
                    return s->Position() >= 1000;
                }
            }
            return true;
        });
    }
    holdOpen = false;

    Side& target = fuzzSender ? a : b;
    Side& peer = fuzzSender ? b : a;
    const std::string sid = target.Sessions().empty() ? "none" : target.Sessions().back()->Sid();
    const std::set<std::string> before = qfx::fuzz::FilesOutsideDownloads();

    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    int stanzas = 0;
    while (!rest.empty() && ++stanzas <= 64) {
        const std::size_t end = std::min(rest.find('\0'), rest.size());
        const std::string_view chunk = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (chunk.empty()) {
            continue;
        }
        const std::uint8_t control = static_cast<std::uint8_t>(chunk[0]);
        std::string text = Replace(std::string(chunk.substr(1)), "$SID", sid);
        text = Replace(std::move(text), "$TO", target.jid);
        std::string from;
        switch (control & 3) {
            case 0:
                from = peer.jid;
                break;
            case 1:
                from = "mallory@evil.example/x";
                break;
            case 2:
                from = peer.jid.substr(0, peer.jid.find('/'));
                break;
            default:
                break;
        }
        if (!from.empty() && text.size() > 1 && text[0] == '<') {
            // Stamped after the element name, as the server does.
            const std::size_t nameEnd = text.find_first_of(" />");
            if (nameEnd != std::string::npos) {
                text.insert(nameEnd, " from='" + from + "'");
            }
        }
        target.manager->HandleStanza(text);
        wire.Pump();
        if (control & 4) {
            wire.Run(5);
        }
        if (control & 8) {
            clock.AdvanceSeconds(60);
            a.manager->Tick();
            b.manager->Tick();
            wire.Pump();
        }
        qfx::fuzz::CheckSessions(a);
        qfx::fuzz::CheckSessions(b);
    }
    wire.Run(200);
    qfx::fuzz::CheckSessions(a);
    qfx::fuzz::CheckSessions(b);
    FUZZ_CHECK(qfx::fuzz::FilesOutsideDownloads() == before);
    return 0;
}
