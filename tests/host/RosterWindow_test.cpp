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
        Apply(R"(<iq type="result"><query xmlns="jabber:iq:roster">
                   <item jid="bob@localhost" subscription="both"/></query></iq>)");
        Apply(R"(<presence from="bob@localhost/desk"><priority>5</priority></presence>)");
        Apply(R"(<presence from="bob@localhost/phone"/>)");
        window.SetHost(&host);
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
    HostObject host{connection, window, proxy};
};

TEST_F(RosterWindowTest, FilesDroppedOnAContactReachSendFilesForItsBestResource) {
    host.RegisterDropHandler(&plugin, 5);
    ContactTree* tree = window.Contacts();
    QTreeWidgetItem* bob = tree->FindContact("bob@localhost");
    ASSERT_NE(bob, nullptr);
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
    EXPECT_EQ(plugin.drops[0].first, "bob@localhost/desk");
    EXPECT_EQ(plugin.drops[0].second, "/tmp/one.txt|/tmp/two words.bin");

    // Dropped beside every contact: nothing is sent.
    EXPECT_FALSE(dropAt(QPoint(at.x(), tree->viewport()->height() - 2)));
    EXPECT_EQ(plugin.drops.size(), 1u);
}

TEST_F(RosterWindowTest, TheContextMenuOffersOneEntryPerResourceForPerResourceItems) {
    const auto inBand = host.AddMenuItem(0xE1, 71, u"Send file - in-band stream", &plugin);
    std::unique_ptr<QMenu> menu(window.BuildContactMenu("bob@localhost", nullptr));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    QMenu* perResource = menu->actions()[0]->menu();
    ASSERT_NE(perResource, nullptr);
    ASSERT_EQ(perResource->actions().size(), 2);
    EXPECT_EQ(perResource->actions()[1]->text(), "bob@localhost/phone");
    perResource->actions()[1]->trigger();
    ASSERT_EQ(plugin.clicks.size(), 1u);
    EXPECT_EQ(plugin.clicks[0], std::make_pair(QString("bob@localhost/phone"), inBand));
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
    emit list->itemClicked(list->item(0));
    EXPECT_EQ(handler.clicked, std::vector<std::int32_t>{id});
    host.RemoveNotifier(id, &handler);
    EXPECT_EQ(list->count(), 0);
}

}  // namespace
}  // namespace qfx
