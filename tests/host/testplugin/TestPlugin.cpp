/*
 * Implements a probe plug-in that writes each host callback it receives to stderr as a one-line
 * JSON event. Init keeps the host interfaces and reports the account and proxy settings. It then
 * registers a drop handler, three menu items, six stanza patterns and one malformed pattern, and
 * starts a thread that polls the host status. Clicking the in-band menu item starts a second
 * thread that sends fixed probe stanzas. HandleStanza reports which pattern each returning probe
 * came through and adds a notifier for the ibb probe. SendFiles records sessions that
 * GetSessionsJson returns, ShowSetup opens a small dialog, and Done stops both threads before
 * unregistering.
 */
#include "TestPlugin.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QString>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "util/AccountStore.h"
#include "util/Registry.h"

namespace qfx::test {

namespace {

// The same value is passed with every menu item and with the notifier.
constexpr std::int32_t kMenuValue = 71;
constexpr std::int32_t kDropValue = 5;
constexpr auto kStatusPoll = std::chrono::milliseconds(50);
constexpr const char16_t* kInBandCaption = u"Send file - in-band stream";

// Serialises Report, so lines written from the UI, watcher and prober threads never interleave.
std::mutex g_reportMutex;

// Writes one compact JSON object per stderr line after a fixed TESTPLUGIN prefix. It flushes at
// once so a reader of the stream sees each event as it happens.
void Report(const QJsonObject& o) {
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact);
    std::lock_guard lock(g_reportMutex);
    std::fprintf(stderr, "TESTPLUGIN %s\n", line.constData());
    std::fflush(stderr);
}

// Null stays a null QString instead of reaching fromUtf16.
QString Q(const char16_t* s) {
    return s == nullptr ? QString() : QString::fromUtf16(s);
}

// The probes a menu click sends: each tests one routing case (see the test).
struct Probe {
    const char* marker;
    const char* xml;  // %1: the peer's JID
};
// SendProbes sends these in this order. Each id is probe- followed by the marker, which
// HandleStanza extracts to tell the probes apart. plain-message, ibb-wrong-ns and engine-nested
// are built to miss the specific patterns; engine-nested does so by nesting x under query.
constexpr Probe kProbes[] = {
    {"engine", "<iq type='set' to='%1' id='probe-engine'><x xmlns='kvn:bs'/></iq>"},
    {"bsft", "<iq type='set' to='%1' id='probe-bsft'><x xmlns='kvn:bs:ft'/></iq>"},
    {"ibb",
     "<message to='%1' id='probe-ibb'><data xmlns='http://jabber.org/protocol/ibb' sid='s1' "
     "seq='0'>AAAA</data></message>"},
    {"iq", "<iq type='set' to='%1' id='probe-iq'><query xmlns='jabber:iq:private'/></iq>"},
    {"muc",
     "<presence to='%1' id='probe-muc'><x xmlns='http://jabber.org/protocol/muc'/></presence>"},
    {"mucuser",
     "<presence to='%1' id='probe-mucuser'><x "
     "xmlns='http://jabber.org/protocol/muc#user'/></presence>"},
    {"plain-message", "<message to='%1' id='probe-plain-message'><body>hi</body></message>"},
    {"ibb-wrong-ns",
     "<message to='%1' id='probe-ibb-wrong-ns'><data xmlns='urn:example:other'/></message>"},
    {"engine-nested",
     "<iq type='set' to='%1' id='probe-engine-nested'><query xmlns='urn:example:q'><x "
     "xmlns='kvn:bs'/></query></iq>"},
    {"end", "<iq type='set' to='%1' id='probe-end'><query xmlns='urn:example:end'/></iq>"},
};

}  // namespace

vask::IVASKPlugin* TestPlugin::Create() {
    return new TestPlugin();
}

// Init fills in each pattern's id from RegisterHandler. The names label the reports, and the ibb
// name gates the notifier in HandleStanza.
TestPlugin::TestPlugin()
    : patterns_{
          {"engine", u"/iq[]/x[@xmlns=\"kvn:bs\"]"},
          {"bsft", u"/iq[]/x[@xmlns=\"kvn:bs:ft\"]"},
          {"ibb", u"/message[]/data[@xmlns=\"http://jabber.org/protocol/ibb\"]"},
          {"iq", u"/iq[]"},
          {"muc", u"/presence[]/x[@xmlns=\"http://jabber.org/protocol/muc\"]"},
          {"mucuser", u"/presence[]/x[@xmlns=\"http://jabber.org/protocol/muc#user\"]"},
      } {}

// Releases the references held since Init, in reverse order of acquisition; each pointer is
// checked because a failed query leaves it null.
TestPlugin::~TestPlugin() {
    Report({{"event", "destroyed"}});
    if (hostV5_ != nullptr) {
        hostV5_->Release();
    }
    if (hostV2_ != nullptr) {
        hostV2_->Release();
    }
    if (host_ != nullptr) {
        host_->Release();
    }
}

vask::HResult TestPlugin::QueryInterface(const vask::Iid& iid, void** out) {
    // A null out pointer is refused before any reference is taken.
    if (out == nullptr) {
        return vask::kPointer;
    }
    if (iid == vask::IID_IUnknown || iid == vask::IID_IVASKPlugin) {
        *out = static_cast<vask::IVASKPlugin*>(this);
    } else if (iid == vask::IID_IVASKMenuHandler) {
        *out = static_cast<vask::IVASKMenuHandler*>(this);
    } else if (iid == vask::IID_IVASKStanzaHandler) {
        *out = static_cast<vask::IVASKStanzaHandler*>(this);
    } else if (iid == vask::IID_IVASKDropHandler) {
        *out = static_cast<vask::IVASKDropHandler*>(this);
    } else if (iid == vask::IID_IVASKNotifierHandler) {
        *out = static_cast<vask::IVASKNotifierHandler*>(this);
    } else if (iid == vask::IID_IVASKSetupHandler) {
        *out = static_cast<vask::IVASKSetupHandler*>(this);
    } else if (iid == IID_IQfxAutomation) {
        *out = static_cast<IQfxAutomation*>(this);
    } else {
        *out = nullptr;
        return vask::kNoInterface;
    }
    // Each successful query hands out a reference that the caller must Release.
    AddRef();
    return vask::kOk;
}

std::uint32_t TestPlugin::AddRef() {
    return ++refs_;
}

std::uint32_t TestPlugin::Release() {
    const std::uint32_t left = --refs_;
    // No member may be touched after delete, so only the local copy is returned.
    if (left == 0) {
        delete this;
    }
    return left;
}

void TestPlugin::GetName(std::u16string& name) {
    name = u"BoundaryProbe";
}
void TestPlugin::GetVersion(std::u16string& version) {
    version = u"1.0";
}
void TestPlugin::GetAuthor(std::u16string& author) {
    author = u"the host's boundary test";
}

bool TestPlugin::Init(vask::IVASK* host) {
    // Recorded so that later calls can report whether they run on the same thread as Init.
    uiThread_ = std::this_thread::get_id();
    // The host pointer is kept for the plug-in's lifetime, so it takes its own reference, which
    // the destructor releases.
    host->AddRef();
    host_ = host;
    void* v5 = nullptr;
    void* v2 = nullptr;
    // Both extended interfaces are queried even when one fails, so the init report shows each one
    // separately.
    const bool hasV5 = host->QueryInterface(vask::IID_IVASKv5, &v5) == vask::kOk && v5 != nullptr;
    const bool hasV2 = host->QueryInterface(vask::IID_IVASKv2, &v2) == vask::kOk && v2 != nullptr;
    hostV5_ = static_cast<vask::IVASKv5*>(v5);
    hostV2_ = static_cast<vask::IVASKv2*>(v2);
    Report({{"event", "init"},
            {"v5", hasV5},
            {"v2", hasV2},
            {"mainWindow", host->GetMainWindow() != nullptr},
            {"status", host->GetStatus()},
            {"proxyType", host->GetProxyType()},
            {"proxyServer", QString::fromStdU16String(host->GetProxyServer())},
            {"proxyPort", QString::fromStdU16String(host->GetProxyPort())}});
    // Without both interfaces nothing is registered and no thread is started; the init report has
    // already been written.
    if (!hasV5 || !hasV2) {
        return false;
    }
    ReportAccount();
    dropId_ = hostV2_->RegisterDropHandler(this, kDropValue);
    // The menu ids are kept in this order. MenuClick treats the second one, the in-band item, as
    // the item that starts probes.
    menuIds_.push_back(host->AddMenuItem(0x61, kMenuValue, u"Send file - multi stream", this));
    menuIds_.push_back(host->AddMenuItem(0xE1, kMenuValue, kInBandCaption, this));
    menuIds_.push_back(host->AddMenuItem(0xE1, kMenuValue, u"Send file - socks5 stream", this));
    QJsonObject ids;
    for (Pattern& p : patterns_) {
        p.id = host->RegisterHandler(p.text, this);
        ids.insert(p.name, p.id);
    }
    // A malformed pattern. The id the host returns for it is reported so the refusal can be seen.
    const std::int32_t bad = host->RegisterHandler(u"iq[", this);
    Report({{"event", "registered"},
            {"drop", dropId_},
            {"menu", QJsonArray{menuIds_[0], menuIds_[1], menuIds_[2]}},
            {"patterns", ids},
            {"malformed", bad}});
    // The watcher thread is started last, after every registration.
    watcher_ = std::thread([this] { WatchStatus(); });
    return true;
}

void TestPlugin::Done() {
    {
        // stopping_ is set under mutex_ because WatchStatus checks it under the same lock, so the
        // notify below cannot be missed.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable()) {
        // Both threads are joined before handlers are unregistered, so neither calls into the host
        // during the teardown that follows.
        watcher_.join();
    }
    if (prober_.joinable()) {
        prober_.join();
    }
    // Relies on Init having stored host_ and the pattern ids.
    for (const Pattern& p : patterns_) {
        host_->UnregisterHandler(p.id);
    }
    if (hostV2_ != nullptr) {
        hostV2_->UnregisterDropHandler(dropId_);
    }
    Report({{"event", "done"}});
}

// What the real plug-in reads for its own connections: the host's account
// store. The password is compared, never reported.
void TestPlugin::ReportAccount() {
    // The JID is converted to UTF-8 for the account store lookup.
    const std::string jid = QString::fromStdU16String(host_->GetAccountJid()).toStdString();
    QJsonObject report{{"event", "account"}, {"jid", QString::fromStdString(jid)}};
    try {
        auto registry = Registry::OpenDefault();
        const auto info = ReadHostAccount(*registry, jid);
        report.insert("found", info.has_value());
        if (info) {
            // The expected password comes from QFX_PASSWORD; if that variable is unset, the match
            // is reported as false.
            const char* expected = std::getenv("QFX_PASSWORD");
            report.insert("passwordMatches", expected != nullptr && info->password == expected);
            report.insert("serverHost", QString::fromStdString(info->serverHost));
            report.insert("serverIp", QString::fromStdString(info->serverIp));
            report.insert("serverPort", info->serverPort);
        }
    } catch (const std::exception& e) {
        // A registry or store failure becomes an error field in the same report instead of
        // propagating out of Init.
        report.insert("error", e.what());
    }
    Report(report);
}

// Runs on its own thread, as the real plug-in's senders do.
void TestPlugin::WatchStatus() {
    // Starts at -1, so the first poll reports the status unless the host itself returns -1.
    std::int32_t last = -1;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The lock is dropped around host calls, so Done can set stopping_ without waiting for
        // them.
        lock.unlock();
        const std::int32_t status = host_->GetStatus();
        if (status != last) {
            // While offline SendXml must refuse, from any thread.
            const bool sent = status == vask::kStatusOffline
                                  ? host_->SendXml(u"<message to='nobody@localhost'/>")
                                  : false;
            // sendWhileOffline holds SendXml's result while offline; in any other state it is
            // false and SendXml is not called.
            Report({{"event", "status"}, {"status", status}, {"sendWhileOffline", sent}});
            last = status;
        }
        lock.lock();
        // Sleeps up to 50 ms between polls. The predicate lets Done's notify end the wait at once
        // and ignores spurious wakeups.
        wake_.wait_for(lock, kStatusPoll, [this] { return stopping_; });
    }
}

// Runs on the prober thread. Each SendXml result is recorded in probe order, and uiThread shows
// whether the sends ran on Init's thread.
void TestPlugin::SendProbes(std::u16string jid) {
    QJsonArray results;
    const QString to = QString::fromStdU16String(jid);
    for (const Probe& p : kProbes) {
        // %1 becomes the peer JID; for example, the iq probe to bob@localhost/x is addressed
        // to='bob@localhost/x'.
        const std::u16string xml = QString::fromUtf8(p.xml).arg(to).toStdU16String();
        results.append(host_->SendXml(xml.c_str()));
    }
    Report({{"event", "probes-sent"}, {"results", results}, {"uiThread", OnUiThread()}});
}

void TestPlugin::MenuClick(std::int32_t ignored, const char16_t* jid, std::int32_t itemId) {
    Report({{"event", "menu-click"},
            {"value", ignored},
            {"jid", Q(jid)},
            {"item", itemId},
            {"uiThread", OnUiThread()}});
    // Only the second menu item, with a JID, starts probes. The size check keeps the index valid
    // when Init returned early.
    if (menuIds_.size() > 1 && itemId == menuIds_[1] && jid != nullptr) {
        // Any previous prober is joined first, because assigning to a joinable std::thread calls
        // std::terminate.
        if (prober_.joinable()) {
            prober_.join();
        }
        // The JID is copied into the lambda, so the thread does not read the caller's buffer after
        // MenuClick returns.
        prober_ = std::thread([this, to = std::u16string(jid)] { SendProbes(to); });
    }
}

std::int32_t TestPlugin::HandleStanza(std::int32_t handlerId, const char16_t* xml) {
    QString name;
    // Maps the handler id back to its pattern name; an id that no pattern holds leaves the name
    // empty.
    for (const Pattern& p : patterns_) {
        if (p.id == handlerId) {
            name = QString::fromLatin1(p.name);
        }
    }
    const QString text = Q(xml);
    QString marker;
    const int at = text.indexOf(QStringLiteral("id=\"probe-"));
    const int atQuote = text.indexOf(QStringLiteral("id='probe-"));
    // When both quote styles appear, the double-quoted form is used.
    const int start = at >= 0 ? at : atQuote;
    if (start >= 0) {
        // Skips the ten characters of id='probe- or id="probe-. For id='probe-ibb', the marker
        // runs from the i up to the next quote and comes out as ibb.
        const int from = start + 10;
        const int end = text.indexOf(QRegularExpression(QStringLiteral("[\"']")), from);
        marker = text.mid(from, end - from);
    }
    // The full stanza text is reported only when it carries no probe marker, which keeps probe
    // reports short.
    Report({{"event", "stanza"},
            {"xml", marker.isEmpty() ? text : QString()},
            {"handler", handlerId},
            {"pattern", name},
            {"marker", marker},
            {"uiThread", OnUiThread()}});
    // Only the ibb probe arriving through the ibb pattern adds a notifier; NotifierClick later
    // removes it.
    if (marker == QStringLiteral("ibb") && name == QStringLiteral("ibb")) {
        const std::int32_t id = host_->AddNotifier(u"probe.bin", kMenuValue);
        hostV5_->AttachNotifier(id, this, u"probe.bin");
        Report({{"event", "notifier-added"}, {"id", id}});
    }
    // Only the probes are this plug-in's; the host answers iq requests that
    // no handler used.
    return marker.isEmpty() ? 0 : 1;
}

bool TestPlugin::SendFiles(const char16_t* jid, const char16_t* files) {
    Report({{"event", "send-files"},
            {"jid", Q(jid)},
            {"files", Q(files)},
            {"uiThread", OnUiThread()}});
    // The file list is split on '|'. An empty files string still yields one record with an empty
    // file name.
    const QStringList list = Q(files).split(QLatin1Char('|'));
    for (const QString& file : list) {
        // Each record's id is the count so far plus one, written as eight zero-padded hex digits:
        // 00000001 for the first file, 0000000a for the tenth. The other fields are fixed
        // finished-state values.
        QJsonObject s{
            {"id", QStringLiteral("%1").arg(sessions_.size() + 1, 8, 16, QLatin1Char('0'))},
            {"kind", "in-band"},
            {"direction", 0},
            {"status", 4},
            {"statusText", "Finished"},
            {"position", 0},
            {"size", 0},
            {"file", file},
            {"peer", Q(jid)},
            {"window", ""}};
        sessions_.push_back(QJsonDocument(s).toJson(QJsonDocument::Compact).toStdString());
    }
    // Every call accepts the files.
    return true;
}

void TestPlugin::NotifierClick(std::int32_t notifierId) {
    Report({{"event", "notifier-click"}, {"id", notifierId}, {"uiThread", OnUiThread()}});
    hostV5_->RemoveNotifier(notifierId, this);
}

void TestPlugin::ShowSetup() {
    // The host's main window, which may be null, becomes the dialog's parent.
    auto* owner = static_cast<QWidget*>(host_->GetMainWindow());
    auto* dialog = new QDialog(owner);
    // Fixed object names give the dialog, the nick field and the OK button stable names to look
    // them up by.
    dialog->setObjectName(QStringLiteral("frmTestSetup"));
    dialog->setWindowTitle(QStringLiteral("Probe settings"));
    // The dialog deletes itself when closed, and show() leaves it non-modal, so ShowSetup returns
    // at once.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* nick = new QLineEdit(dialog);
    nick->setObjectName(QStringLiteral("edtNickName"));
    layout->addWidget(nick);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOk"));
    layout->addWidget(buttons);
    // OK reports the entered nick before accepting the dialog.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, nick] {
        Report({{"event", "setup-ok"}, {"nick", nick->text()}});
        dialog->accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    Report({{"event", "setup"}, {"owner", owner != nullptr}});
    dialog->show();
}

// Joins the stored compact objects into one JSON array; with no sessions the result is [].
std::u16string TestPlugin::GetSessionsJson() {
    std::string json = "[";
    for (std::size_t i = 0; i < sessions_.size(); ++i) {
        json += (i == 0 ? "" : ",") + sessions_[i];
    }
    json += "]";
    return QString::fromStdString(json).toStdU16String();
}

}  // namespace qfx::test

// Exported with C linkage and default visibility, so it can be found by its unmangled name; a null
// argument is ignored.
extern "C" __attribute__((visibility("default"))) void VASKPlugin(vask::IVASKPlugin** plugin) {
    if (plugin != nullptr) {
        *plugin = qfx::test::TestPlugin::Create();
    }
}
