// The features the plug-in object offers the host for service discovery.
#include <gtest/gtest.h>

#include "fakehost_fixture.h"
#include "plugin/FileTransferPlugin.h"
#include "plugin/PluginFeatures.h"
#include "plugin/features.h"

namespace qfx {
namespace {

TEST(PluginFeaturesTest, PluginObjectListsStreamInitiationFileTransferAndInBand) {
    PluginServices services;
    services.loop = std::make_unique<testing::ManualEventLoop>();
    TFileTransferPlugin* plugin = TFileTransferPlugin::Create(std::move(services));
    void* out = nullptr;
    // The plug-in object hands out the features interface through its own QueryInterface.
    ASSERT_EQ(plugin->QueryInterface(IID_IQfxFeatures, &out), vask::kOk);
    ASSERT_NE(out, nullptr);
    auto* features = static_cast<IQfxFeatures*>(out);
    // The three namespaces are joined with '|' in this exact order.
    EXPECT_EQ(features->GetFeatures(),
              u"http://jabber.org/protocol/si|http://jabber.org/protocol/si/profile/"
              u"file-transfer|http://jabber.org/protocol/ibb");
    // The query added a reference, so it is released before the plug-in itself.
    features->Release();
    plugin->Release();
}

TEST(PluginFeaturesTest, FeaturesObjectAnswersOnlyItsInterface) {
    // out starts out non-null (it points at itself), so the test can show that a refused query
    // clears it.
    void* out = &out;
    EXPECT_EQ(PluginFeatures::Instance().QueryInterface(vask::IID_IVASKPlugin, &out),
              vask::kNoInterface);
    EXPECT_EQ(out, nullptr);
    // A null out pointer gives kPointer instead of a write through null.
    EXPECT_EQ(PluginFeatures::Instance().QueryInterface(IID_IQfxFeatures, nullptr), vask::kPointer);
}

}  // namespace
}  // namespace qfx
