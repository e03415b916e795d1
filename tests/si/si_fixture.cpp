/*
 * Runs in-process sides of a transfer for tests: each Side owns a settings store, a manager built
 * by Start and a ManualLoop standing in for the main thread, and all sides share one Wire.
 * Wire::Send checks the stanza parses, stamps the sender and queues it. Pump delivers queued
 * stanzas by exact "to" match and runs each side's posted work until nothing moves. RunUntil
 * alternates one scheduler round per side with a pump. A stanza for a side with no manager or that
 * is offline is bounced back as a service-unavailable error, as a server would. The remaining
 * helpers parse XML, find partial files and read and write files.
 */
#include "si/si_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <variant>

#include "plugin/SettingsNames.h"
#include "plugin/StoreLock.h"
#include "util/HexText.h"
#include "util/Xml.h"

namespace qfx::testing {

// The queue is changed under the mutex, and waiters are notified after it is released; WaitForPost
// is woken by this.
void ManualLoop::PostToMain(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(fn));
    }
    postedSignal_.notify_all();
}

// Returns true as soon as the queue is non-empty and false if atMost passes with nothing posted;
// it runs nothing itself.
bool ManualLoop::WaitForPost(std::chrono::milliseconds atMost) {
    std::unique_lock lock(mutex_);
    return postedSignal_.wait_for(lock, atMost, [this] { return !posted_.empty(); });
}

// Takes one task at a time and runs it without the lock, so a task may post more. Those are run in
// the same call, and the count includes them.
int ManualLoop::RunPosted() {
    int ran = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty()) {
                return ran;
            }
            fn = std::move(posted_.front());
            posted_.pop_front();
        }
        fn();
        ++ran;
    }
}

// ---------------------------------------------------------------- Side

namespace {
class FakeWindow final : public ISessionWindow {
  public:
    void ShowAndRaise() override {}
};
}  // namespace

// Every setting is written under the key jid + section, so two sides sharing a process keep
// separate settings.
Side::Side(std::string jidText, const IClock& clock, Wire& wire, bool scriptedSide)
    : jid(std::move(jidText)), scripted(scriptedSide), clock_(clock), wire_(wire) {
    downloads = dir.File("downloads");
    std::filesystem::create_directories(downloads);
    registry = Registry::Open(dir.File("store.sqlite3"));
    store = std::make_unique<TRegFileSettings>(registry, "\\Software\\Test\\", true);
    dispatcher = std::make_unique<MainThreadDispatcher>(loop);
    // Unlimited unless a test says otherwise, so transfers run at once.
    SetCardinal(settings::kByteStreamKey, settings::byte_stream::kDirectMaxSpeed, 0);
    SetCardinal(settings::kByteStreamKey, settings::byte_stream::kDirectMaxSpeedIn, 0);
    SetCardinal(settings::kByteStreamKey, settings::byte_stream::kDirectMaxSpeedOut, 0);
    SetString(settings::kFileTransferKey, settings::file_transfer::kDefaultPath, downloads);
    SetString(settings::kSocks5Key, settings::socks5::kProxy65List, "");
    wire_.Attach(*this);
}

// The manager is destroyed first, while the side is still attached to the wire.
Side::~Side() {
    manager.reset();
    wire_.Detach(*this);
}

// Each call builds a new manager over the same store and session list; LoadSessions then reloads
// the sessions saved in the store, which is how a restarted side finds its earlier transfer.
void Side::Start() {
    ManagerContext ctx;
    ctx.accountJid = jid;
    ctx.accountKey = jid;
    ctx.send = [this](const std::string& xml) { return wire_.Send(*this, xml); };
    ctx.sessions = &sessions;
    ctx.store = store.get();
    ctx.dispatcher = dispatcher.get();
    ctx.ui = &ui;
    ctx.presence = &presence;
    ctx.sessionEnvironment.store = store.get();
    ctx.sessionEnvironment.accountKey = jid;
    ctx.sessionEnvironment.clock = &clock_;
    ctx.sessionEnvironment.windowFactory = [this](TTransferSession&) {
        ++windowsOpened;
        return std::make_unique<FakeWindow>();
    };
    TJ96Manager::Options options;
    options.startScheduler = schedulerThread;
    options.clampPaketSize = false;  // many stories use tiny blocks
    options.blocksPerRound = blocksPerRound;
    manager = std::make_unique<TestManager>(ctx, options);
    manager->socks5 = socks5;
    manager->SetActive(true);
    manager->LoadSettings();
    manager->LoadSessions();
}

// Without tellPeer the side is marked offline during teardown, so whatever the manager or its
// posted work sends on the way out is dropped by Wire::Send. The earlier online value is then
// restored.
void Side::Stop(bool tellPeer) {
    const bool wasOnline = online;
    if (!tellPeer) {
        online = false;
    }
    manager.reset();
    loop.RunPosted();
    online = wasOnline;
}

// Only sessions in kWait are resumed; sessions in any other state are left alone.
void Side::ResumeWaiting() {
    for (TIBBSession* session : Sessions()) {
        if (session->Status() == kWait) {
            session->Resume();
        }
    }
}

// The setter opens the key with creation allowed and writes the value under the store lock; the
// three setters below follow the same pattern.
void Side::SetCardinal(std::string_view section, std::string_view name, std::uint32_t value) {
    StoreLock lock(*store);
    store->OpenKey(jid + std::string(section), true);
    store->WriteCardinal("", name, value);
}

void Side::SetString(std::string_view section, std::string_view name, std::string_view value) {
    StoreLock lock(*store);
    store->OpenKey(jid + std::string(section), true);
    store->WriteString("", name, value);
}

void Side::SetBool(std::string_view section, std::string_view name, bool value) {
    StoreLock lock(*store);
    store->OpenKey(jid + std::string(section), true);
    store->WriteBool("", name, value);
}

void Side::SetInteger(std::string_view section, std::string_view name, int value) {
    StoreLock lock(*store);
    store->OpenKey(jid + std::string(section), true);
    store->WriteInteger("", name, value);
}

// Entries whose object is not a TIBBSession are skipped.
std::vector<TIBBSession*> Side::Sessions() const {
    std::vector<TIBBSession*> found;
    sessions.ForEach([&](TSession& entry) {
        if (auto* s = dynamic_cast<TIBBSession*>(entry.Object())) {
            found.push_back(s);
        }
    });
    return found;
}

// An out-of-range index gives nullptr rather than throwing.
TIBBSession* Side::Session(std::size_t index) const {
    const auto all = Sessions();
    return index < all.size() ? all[index] : nullptr;
}

// A missing sessions key counts as no stored sessions, and so does a key with no subkeys.
bool Side::HasStoredSessions() {
    StoreLock lock(*store);
    if (!store->OpenKey(jid + std::string(settings::kSessionsKey), false)) {
        return false;
    }
    std::vector<std::string> keys;
    store->ListKeys(keys);
    return !keys.empty();
}

// The bytes come from mt19937 seeded with seed, so the same seed and size always give the same
// file content.
std::string Side::MakeFile(const std::string& name, std::int64_t size, unsigned seed) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::mt19937 random(seed);
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    const std::string path = dir.File(name);
    WriteFile(path, bytes);
    return path;
}

// ---------------------------------------------------------------- Wire

void Wire::Detach(Side& side) {
    sides_.erase(std::remove(sides_.begin(), sides_.end(), &side), sides_.end());
}

// The match is exact string equality, so a bare account JID or a JID differing in case finds no
// side.
Side* Wire::Find(const std::string& jid) const {
    for (Side* side : sides_) {
        if (side->jid == jid) {
            return side;
        }
    }
    return nullptr;
}

// An offline sender's stanza is dropped and false is returned. A stanza that does not parse throws
// so the test fails at the point of sending.
bool Wire::Send(Side& from, const std::string& xml) {
    if (!from.online) {
        return false;
    }
    XmlParseResult parsed = ParseXml(xml);
    if (std::holds_alternative<XmlParseError>(parsed)) {
        throw std::runtime_error("sent a stanza that does not parse: " + xml);
    }
    const std::string to = std::get<XmlDocument>(parsed).Root().Attribute("to");
    // Stamp "from" after the element name, as the server does.
    std::string stamped = xml;
    // The attribute goes before the first space, slash or '>', that is, right after the element
    // name. For example, "<iq to='x'>" becomes "<iq from=\"...\" to='x'>".
    stamped.insert(xml.find_first_of(" />"), " from=\"" + from.jid + "\"");
    // The recorded size is that of the unstamped stanza.
    Record record{from.jid, to, std::move(stamped), xml.size()};
    if (onSend) {
        onSend(record);
    }
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(record));
    }
    queued_.notify_all();
    return true;
}

// Every stanza is logged, including ones the filter then drops. A stanza for an unknown JID goes
// to unrouted, and a scripted side only collects it in its inbox.
void Wire::Deliver(Record record) {
    log.push_back(record);
    if (filter && !filter(record)) {
        return;
    }
    Side* to = Find(record.to);
    if (to == nullptr) {
        unrouted.push_back(record);
        return;
    }
    if (to->scripted) {
        to->inbox.push_back(record.xml);
        return;
    }
    if (to->manager && to->online) {
        to->manager->HandleStanza(record.xml);
        return;
    }
    // The peer is gone: the server answers for it, as a server does, unless
    // the stanza is itself an answer.
    XmlParseResult parsed = ParseXml(record.xml);
    XmlDocument& doc = std::get<XmlDocument>(parsed);
    XmlElement root = doc.Root();
    const std::string type = root.Attribute("type");
    // Error and result stanzas are never bounced, so two absent parties cannot bounce errors back
    // and forth.
    if (type == "error" || type == "result") {
        return;
    }
    // The original element is reused with addresses swapped and a cancel/service-unavailable error
    // child added.
    root.SetAttribute("type", "error");
    root.SetAttribute("from", record.to);
    root.SetAttribute("to", record.from);
    XmlElement error = root.AddChild("error");
    error.SetAttribute("type", "cancel");
    error.AddChild("service-unavailable", "urn:ietf:params:xml:ns:xmpp-stanzas");
    std::string bounced = doc.Serialize();
    const std::size_t size = bounced.size();
    std::lock_guard lock(mutex_);
    // The bounce is queued rather than delivered directly; PumpNoWait's drain loop picks it up in
    // the same pass.
    queue_.push_back(Record{record.to, record.from, std::move(bounced), size});
}

// The queue is drained and then every side's posted work is run, repeating until a whole pass
// moves nothing. Work that sends adds to the queue, and delivery can post work, so one drain is
// not enough. The return value counts delivered stanzas, bounces included.
int Wire::PumpNoWait() {
    int delivered = 0;
    for (;;) {
        bool moved = false;
        for (;;) {
            Record record;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) {
                    break;
                }
                record = std::move(queue_.front());
                queue_.pop_front();
            }
            Deliver(std::move(record));
            ++delivered;
            moved = true;
        }
        for (Side* side : sides_) {
            moved |= side->loop.RunPosted() > 0;
        }
        if (!moved) {
            return delivered;
        }
    }
}

// A session checking its digest finishes by posting to its side's loop. After the wire goes quiet,
// Pump waits for that post and pumps again. If several sides are checking, only the last one found
// is waited on per pass.
int Wire::Pump() {
    int delivered = PumpNoWait();
    for (;;) {
        Side* checking = nullptr;
        for (Side* side : sides_) {
            for (TIBBSession* session : side->Sessions()) {
                if (session->CheckingDigest()) {
                    checking = side;
                }
            }
        }
        // Bounded only so that a broken digest fails the test, not hangs it.
        if (checking == nullptr || !checking->loop.WaitForPost(std::chrono::seconds(60))) {
            return delivered;
        }
        delivered += PumpNoWait();
    }
}

// Waits up to atMost for anything to be queued; it does not deliver it.
void Wire::WaitForTraffic(std::chrono::milliseconds atMost) {
    std::unique_lock lock(mutex_);
    queued_.wait_for(lock, atMost, [this] { return !queue_.empty(); });
}

// Pumps first, then repeats a scheduler round on every side that has a manager, followed by
// another pump. It stops when done holds, when maxRounds repeats have run, or when no side's round
// reported work. The return value counts repeats in which some round ran: if nothing is ready at
// the first try, it returns 0.
int Wire::RunUntil(const std::function<bool()>& done, int maxRounds) {
    int sent = 0;
    Pump();
    while (sent < maxRounds && !(done && done())) {
        bool any = false;
        for (Side* side : sides_) {
            if (side->manager && side->manager->RunSchedulerRound()) {
                any = true;
            }
        }
        Pump();
        if (!any) {
            break;
        }
        ++sent;
    }
    return sent;
}

// Runs until the sides stop reporting work or maxRounds is reached.
int Wire::Run(int maxRounds) {
    return RunUntil(nullptr, maxRounds);
}

// ---------------------------------------------------------------- helpers

namespace {

// Depth-first and pre-order by local name: the element itself is checked first, then each child
// subtree in order. The first match wins.
XmlElement FindElement(XmlElement element, std::string_view name) {
    if (!element) {
        return {};
    }
    if (element.LocalName() == name) {
        return element;
    }
    for (const XmlElement child : element.Children()) {
        if (const XmlElement found = FindElement(child, name)) {
            return found;
        }
    }
    return {};
}

}  // namespace

// XML that does not parse gives an empty string.
std::string AttributeOf(const std::string& xml, std::string_view element, std::string_view name) {
    XmlParseResult parsed = ParseXml(xml);
    if (std::holds_alternative<XmlParseError>(parsed)) {
        return {};
    }
    return FindElement(std::get<XmlDocument>(parsed).Root(), element).Attribute(name);
}

// XML that does not parse counts as not having the element.
bool HasElement(const std::string& xml, std::string_view element) {
    XmlParseResult parsed = ParseXml(xml);
    if (std::holds_alternative<XmlParseError>(parsed)) {
        return false;
    }
    return static_cast<bool>(FindElement(std::get<XmlDocument>(parsed).Root(), element));
}

std::string PartialOf(const std::string& finalPath, std::uint32_t id) {
    return finalPath + "." + IntToHex8(id) + ".!ft";
}

std::vector<std::string> PartialsOf(const std::string& finalPath) {
    const std::filesystem::path path(finalPath);
    // The final file name has its regex metacharacters escaped, so "f.bin" matches only literally.
    // It must then be followed by "." plus eight uppercase hex digits and ".!ft".
    const std::regex own(std::regex_replace(path.filename().string(),
                                            std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                         R"(\.[0-9A-F]{8}\.!ft)");
    std::vector<std::string> found;
    std::error_code ec;
    // If the directory cannot be read, the error code leaves the iterator at its end, and the
    // result is empty.
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
        if (std::regex_match(entry.path().filename().string(), own)) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // Any existing file is truncated, so the result holds exactly these bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) {
    std::error_code ec;
    // A filesystem error counts as the file not existing.
    return std::filesystem::exists(path, ec);
}

}  // namespace qfx::testing
