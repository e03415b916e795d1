// Writes the seed corpora of the fuzz targets from real traffic: transfers
// on the in-memory wire (the stanzas the plug-in sends and answers on a
// server) and the records a transfer stored when it was cut.
// Usage: fuzz_seeds CORPUS_DIR (the folders corpus/<target> are filled).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "fuzz/FuzzWorld.h"
#include "plugin/SettingsNames.h"

namespace {

using qfx::testing::Side;
using qfx::testing::Wire;
namespace fs = std::filesystem;

// Creates the folder if needed and overwrites any earlier seed of the same name.
void Put(const fs::path& dir, const std::string& name, const std::string& bytes) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

std::string Replace(std::string text, const std::string& key, const std::string& value) {
    // An empty key would match at every position, so the text is returned unchanged.
    if (key.empty()) {
        return text;
    }
    // The search resumes after the inserted value, so a value containing the key is not replaced
    // again: Replace("aXa", "a", "ab") gives "abXab".
    for (std::size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += value.size()) {
        text.replace(at, key.size(), value);
    }
    return text;
}

// The stanza as the fuzzed side gets it, before "from" is stamped again.
std::string Unstamped(std::string xml, const std::string& from) {
    // Only the double-quoted form is removed.
    return Replace(std::move(xml), " from=\"" + from + "\"", "");
}

// One side's stored sessions as restore_fuzz records (all in slot 5).
std::string StoredRecords(Side& side) {
    std::string out;
    const std::string sessions =
        "\\Software\\Test\\" + side.jid + std::string(qfx::settings::kSessionsKey);
    // Indices 0 to 20 follow the order of the stored names that open restore_fuzz's name table;
    // values with names not listed are skipped.
    static const std::map<std::string, int> names = {
        {"SessionId", 0},    {"SessionKind", 1},    {"SessionType", 2},     {"Sid", 3},
        {"DestJid", 4},      {"FileName", 5},       {"FileDescription", 6}, {"FileSize", 7},
        {"FileDateTime", 8}, {"PaketSize", 9},      {"MaxSpeed", 10},       {"Priority", 11},
        {"FileHash", 12},    {"SessionStatus", 13}, {"TimePassed", 14},     {"DateCreate", 15},
        {"Expansion", 16},   {"FilePos", 17},       {"BasePos", 18},        {"SendMask", 19},
        {"ReceiveMask", 20}};
    for (const std::string& key : side.registry->ListKeys(sessions)) {
        const std::string path = sessions + "\\" + key;
        for (const std::string& name : side.registry->ListValues(path)) {
            const auto value = side.registry->ReadValue(path, name);
            const auto found = names.find(name);
            if (!value || found == names.end()) {
                continue;
            }
            // Paths under the side's folder become $DIR, which restore_fuzz turns back into its
            // own side's folder.
            const std::string data = Replace(value->data, side.dir.Path(), "$DIR");
            const bool binary = value->kind == qfx::Registry::ValueKind::Binary;
            // Key byte 5 selects stored session 0000ABCD in restore_fuzz, so every record,
            // whatever key it came from, lands in that one session.
            out += static_cast<char>(5);
            out += static_cast<char>(found->second);
            // The length field has seven bits, so values are cut to 127 bytes, and the length byte
            // matches the bytes appended.
            out += static_cast<char>((binary ? 0x80 : 0) | std::min<std::size_t>(data.size(), 127));
            out += data.substr(0, 127);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_seeds CORPUS_DIR\n";
        return 2;
    }
    const fs::path corpus = argv[1];
    // Gives the run its private temporary root and TMPDIR before any side is built.
    qfx::fuzz::PrepareProcess();

    for (const bool digest : {true, false}) {
        qfx::ManualClock clock;
        Wire wire;
        Side a{"alice@localhost/home", clock, wire};
        Side b{"bob@localhost/work", clock, wire};
        qfx::fuzz::ConfigureSides(a, b, digest);
        a.Start();
        b.Start();
        const std::string source = a.MakeFile("src.bin", 3000, 3);
        a.manager->SendInBand(b.jid, source)->Start();
        wire.Pump();
        b.Sessions().back()->Start();
        // Stops at half of the 3000-byte file, so the records stored below describe a transfer cut
        // mid-way.
        wire.RunUntil([&] { return b.Sessions().back()->Position() >= 1500; });
        const std::string sid = b.Sessions().back()->Sid();
        if (!digest) {
            // Cut mid-way: the stored records restore_fuzz starts from.
            Put(corpus / "restore_fuzz", "receiver", StoredRecords(b));
            Put(corpus / "restore_fuzz", "sender", StoredRecords(a));
        }
        // Then lets the transfer finish, so the log holds the whole exchange.
        wire.Run();

        std::map<std::string, int> kinds;  // a few stanzas of each kind
        int n = 0;
        for (const Wire::Record& record : wire.log) {
            const std::string xml = Unstamped(record.xml, record.from);
            // The first 40 characters stand for a stanza's kind; at most two of each kind become
            // seeds.
            const std::string kind = xml.substr(0, 40);
            if (++kinds[kind] > 2) {
                continue;
            }
            const std::string tag = (digest ? "d" : "n") + std::to_string(n++);
            // xml_fuzz gets the stanza as logged, its from attribute included.
            Put(corpus / "xml_fuzz", tag, record.xml);
            const bool toSender = record.to == a.jid;
            const std::string text = Replace(Replace(xml, sid, "$SID"), record.to, "$TO");
            // Every state, with and without the extension, from the peer and
            // from a stranger.
            for (int state = 0; state < 4; ++state) {
                const char scenario =
                    static_cast<char>((toSender ? 1 : 0) | state << 1 | (digest ? 8 : 0) | 16);
                Put(corpus / "si_session_fuzz", tag + "s" + std::to_string(state),
                    std::string(1, scenario) + '\x04' + text + '\0' + '\x09' + text);
            }
        }
    }
    for (const auto& [name, text] :
         std::map<std::string, std::string>{{"plain", "a.txt"},
                                            {"dotdot", "../../etc/passwd"},
                                            {"windows", "C:\\Users\\x\\a b.exe"},
                                            {"bidi", "report\xe2\x80\xaegpj.exe"},
                                            {"dots", ".."},
                                            {"long", std::string(300, 'n') + ".tar.gz"}}) {
        // Each name becomes one offered_name_fuzz seed, named by its key.
        Put(corpus / "offered_name_fuzz", name, text);
    }
    std::cout << "seeds written to " << corpus << "\n";
    return 0;
}
