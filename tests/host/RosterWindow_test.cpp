/*
 * Tests RosterWindow wired to a real Roster and HostObject; only the plug-in side is fake. SetUp
 * gives the roster one contact, bob, with two resources, and shows the window. The tests cover
 * files dropped on a contact, the per-resource context menu, clicking a notifier entry, and the
 * transfer outcomes that stay listed until cleared.
 */
#include "host/RosterWindow.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

namespace qfx {
namespace {

class NullConnection final : public IHostConnection {
  public:
    bool Send(std::string) override { return true; }
    std::int32_t Status() const override { return vask::kStatusOnline; }
    std::string AccountJid() const override { return "alice@localhost/pc"; }
};

class Handlers final : public vask::IVASKMenuHandler, public vask::IVASKDropHandler {
  public:
    vask::HResult QueryInterface(const vask::Iid&, void** out) override {
        *out = nullptr;
        return vask::kNoInterface;
    }
    // Both return 1 without counting, because this object is a fixture member that the host never
    // owns.
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    void MenuClick(std::int32_t, const char16_t* jid, std::int32_t id) override {
        clicks.emplace_back(QString::fromStdU16String(jid), id);
    }
    bool SendFiles(const char16_t* jid, const char16_t* files) override {
        drops.emplace_back(QString::fromStdU16String(jid), QString::fromStdU16String(files));
        return true;
    }

    std::vector<std::pair<QString, std::int32_t>> clicks;
    std::vector<std::pair<QString, QString>> drops;
};

// The window against a real roster and host object; only the plug-in is fake.
class RosterWindowTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (QApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "host_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);  // lives for the whole test program
        }
    }

    void SetUp() override {
        // The roster result adds bob. The presences give the desk resource priority 5 and the
        // phone resource none.
        Apply(R"(<iq type="result"><query xmlns="jabber:iq:roster">
                   <item jid="bob@localhost" subscription="both"/></query></iq>)");
        Apply(R"(<presence from="bob@localhost/desk"><priority>5</priority></presence>)");
        Apply(R"(<presence from="bob@localhost/phone"/>)");
        window.SetHost(&host);
        // RosterChanged fills the tree with bob. Showing the window gives rows geometry, which
        // visualItemRect and the drop positions need.
        window.RosterChanged();
        window.show();
    }

    void Apply(const char* xml) {
        pugi::xml_document doc;
        doc.load_string(xml);
        roster.Apply(doc.document_element(), "alice@localhost/pc");
    }

    Roster roster;
    NullConnection connection;
    ProxySettings proxy;
    Handlers plugin;  // outlives the host object, which releases it
    RosterWindow window{roster};
    // The window is the host's shell, so it must be constructed before the host; the member order
    // ensures that.
    HostObject host{connection, window, proxy};
};

TEST_F(RosterWindowTest, FilesDroppedOnAContactReachSendFilesForItsBestResource) {
    host.RegisterDropHandler(&plugin, 5);
    ContactTree* tree = window.Contacts();
    QTreeWidgetItem* bob = tree->FindContact("bob@localhost");
    ASSERT_NE(bob, nullptr);
    // This is the centre of bob's row in viewport coordinates, where the drop is aimed.
    const QPoint at = tree->visualItemRect(bob).center();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/tmp/one.txt"), QUrl::fromLocalFile("/tmp/two words.bin")});
    // As a drag does: the widget takes the drag on entering, then the drop.
    auto dropAt = [&](QPoint pos) {
        QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree->viewport(), &enter);
        QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree->viewport(), &drop);
        return drop.isAccepted();
    };
    EXPECT_TRUE(dropAt(at));
    ASSERT_EQ(plugin.drops.size(), 1u);
    // The desk resource is chosen because its priority of 5 beats the phone's, which sent none.
    EXPECT_EQ(plugin.drops[0].first, "bob@localhost/desk");
    EXPECT_EQ(plugin.drops[0].second, "/tmp/one.txt|/tmp/two words.bin");

    // Dropped beside every contact: nothing is sent.
    EXPECT_FALSE(dropAt(QPoint(at.x(), tree->viewport()->height() - 2)));
    EXPECT_EQ(plugin.drops.size(), 1u);
}

TEST_F(RosterWindowTest, TheContextMenuOffersOneEntryPerResourceForPerResourceItems) {
    const auto inBand = host.AddMenuItem(0xE1, 71, u"Send file - in-band stream", &plugin);
    // The menu has no parent, so the unique_ptr owns it.
    std::unique_ptr<QMenu> menu(window.BuildContactMenu("bob@localhost", nullptr));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    QMenu* perResource = menu->actions()[0]->menu();
    ASSERT_NE(perResource, nullptr);
    ASSERT_EQ(perResource->actions().size(), 2);
    // Bob's submenu has one entry per resource, and the phone is the second of the two.
    EXPECT_EQ(perResource->actions()[1]->text(), "bob@localhost/phone");
    perResource->actions()[1]->trigger();
    ASSERT_EQ(plugin.clicks.size(), 1u);
    // Triggering the entry passes the full resource jid and the menu item's id to MenuClick.
    EXPECT_EQ(plugin.clicks[0], std::make_pair(QString("bob@localhost/phone"), inBand));
    // A jid that is not in the roster gets no menu at all.
    EXPECT_EQ(window.BuildContactMenu("nobody@localhost", nullptr), nullptr);
}

TEST_F(RosterWindowTest, NotifierItemsAreListedAndAClickReachesThePlugin) {
    class Notified final : public vask::IVASKNotifierHandler {
      public:
        vask::HResult QueryInterface(const vask::Iid&, void**) override {
            return vask::kNoInterface;
        }
        std::uint32_t AddRef() override { return 1; }
        std::uint32_t Release() override { return 1; }
        void NotifierClick(std::int32_t id) override { clicked.push_back(id); }
        std::vector<std::int32_t> clicked;
    } handler;
    const auto id = host.AddNotifier(u"report.pdf", 71);
    host.AttachNotifier(id, &handler, u"report.pdf");
    QListWidget* list = window.NotifierList();
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "report.pdf");
    // Emitting itemClicked stands in for a mouse click on the entry.
    emit list->itemClicked(list->item(0));
    EXPECT_EQ(handler.clicked, std::vector<std::int32_t>{id});
    host.RemoveNotifier(id, &handler);
    // A notifier with no recorded outcome leaves the list when it is removed.
    EXPECT_EQ(list->count(), 0);
}

// The plug-in tells outcomes through the host's IQfxTransferNotes: an offer
// is listed and notified at once, a finished transfer stays with its outcome
// after its notifier goes, and a received file offers to open it and its
// folder until the person clears it.
TEST_F(RosterWindowTest, FinishedTransfersStayWithTheirOutcomeUntilCleared) {
    std::vector<QUrl> opened;
    std::vector<QString> notes;
    // The opener and the desktop notifier are replaced so nothing opens on the desktop; each call
    // is recorded instead.
    window.SetOpener([&](const QUrl& url) { opened.push_back(url); });
    window.SetDesktopNotifier(
        [&](const QString& title, const QString& text) { notes.push_back(title + ": " + text); });
    void* raw = nullptr;
    // The lookup adds a reference, which is released after the cases run.
    ASSERT_EQ(host.QueryInterface(IID_IQfxTransferNotes, &raw), vask::kOk);
    auto* notesIf = static_cast<IQfxTransferNotes*>(raw);
    QListWidget* list = window.NotifierList();

    struct Case {
        const char16_t* name;
        TransferState outcome;
        const char16_t* detail;
        const char* text;
        QStringList actions;
    };
    const Case cases[] = {
        {u"in.bin",
         TransferState::Received,
         u"",
         "in.bin - received",
         {"Open", "Open folder", "Clear"}},
        {u"out.bin", TransferState::Sent, u"", "out.bin - sent", {"Clear"}},
        {u"gone.bin",
         TransferState::Cancelled,
         u"Session cancelled by user",
         "gone.bin - cancelled: Session cancelled by user",
         {"Clear"}},
        {u"bad.bin",
         TransferState::Failed,
         u"MD5 Hash mismatch: bad.bin",
         "bad.bin - failed: MD5 Hash mismatch: bad.bin",
         {"Clear"}},
    };
    for (const Case& c : cases) {
        const auto id = host.AddNotifier(c.name, 1);
        // Each case walks a transfer through Offered, Active and then its outcome, and removes the
        // notifier with no handler. The entry must stay with its outcome text afterwards.
        notesIf->NotifierTransfer(id, static_cast<int>(TransferState::Offered), u"", u"");
        EXPECT_EQ(list->item(list->count() - 1)->text(),
                  QString::fromStdU16String(c.name) + " - offered");
        notesIf->NotifierTransfer(id, static_cast<int>(TransferState::Active), u"", u"");
        // Every case passes the same path, yet only the received file should offer Open and Open
        // folder.
        notesIf->NotifierTransfer(id, static_cast<int>(c.outcome), c.detail, u"/tmp/in/in.bin");
        host.RemoveNotifier(id, nullptr);
    }
    notesIf->Release();
    ASSERT_EQ(list->count(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].text);
        EXPECT_EQ(list->item(i)->text(), cases[i].text);
        EXPECT_EQ(RosterWindow::EntryOf(list->item(i)).Actions(), cases[i].actions);
    }
    // One notification for each offer and each outcome, none for starting.
    ASSERT_EQ(notes.size(), 8u);
    EXPECT_EQ(notes[0], "Incoming file: in.bin");
    EXPECT_EQ(notes[1], "Transfer finished: in.bin - received");
    EXPECT_EQ(notes[7], "Transfer ended: bad.bin - failed: MD5 Hash mismatch: bad.bin");

    // Open folder opens the file's parent folder, and Open opens the file itself, in that order in
    // opened.
    EXPECT_TRUE(window.RunTransferAction(list->item(0), "Open folder"));
    EXPECT_TRUE(window.RunTransferAction(list->item(0), "Open"));
    // The sent entry has no Open action, so the call returns false and nothing more is opened.
    EXPECT_FALSE(window.RunTransferAction(list->item(1), "Open"));
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl::fromLocalFile("/tmp/in"),
                                         QUrl::fromLocalFile("/tmp/in/in.bin")}));

    // A live transfer stays when the finished ones are cleared.
    const auto live = host.AddNotifier(u"live.bin", 1);
    // The clear button removes the four finished entries. The live notifier, which has no outcome,
    // stays listed under its plain name.
    window.findChild<QPushButton*>("btnClearTransfers")->click();
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "live.bin");
    host.RemoveNotifier(live, nullptr);
    EXPECT_EQ(list->count(), 0);
}

}  // namespace
}  // namespace qfx
