// The plug-in library's one export: builds the plug-in object on the real
// (Qt) event loop, windows and per-user store.
#include "plugin/FileTransferPlugin.h"
#include "plugin/vaski.h"
#include "si/J96Manager.h"
#include "ui/PluginUiQt.h"
#include "ui/QtEventLoop.h"
#include "ui/QtMessageBoxes.h"
#include "ui/TransferForm.h"
#include "util/DebugLog.h"
#include "util/MessageBoxes.h"
#include "util/Registry.h"

extern "C" __attribute__((visibility("default"))) void VASKPlugin(vask::IVASKPlugin** plugin) {
    if (plugin == nullptr) {
        return;
    }
    *plugin = nullptr;
    try {
        qfx::SetMessageBoxes(std::make_shared<qfx::QtMessageBoxes>());
        qfx::PluginServices services;
        services.loop = std::make_unique<qfx::QtEventLoop>();
        services.ui = std::make_unique<qfx::PluginUiQt>();
        services.openRegistry = [] { return qfx::Registry::OpenDefault(); };
        services.managers.streamInitiation = [](const qfx::ManagerContext& context) {
            return std::unique_ptr<qfx::IStreamInitiationManager>(
                std::make_unique<qfx::TJ96Manager>(context));
        };
        services.sessionWindows = qfx::MakeTransferWindowFactory();
        *plugin = qfx::TFileTransferPlugin::Create(std::move(services));
    } catch (const std::exception& e) {
        // Never let an exception cross into the host.
        qfx::Log("VASKPlugin", e.what());
    }
}
