// The plug-in library's one export.
#include "plugin/FileTransferPlugin.h"
#include "plugin/vaski.h"

extern "C" __attribute__((visibility("default"))) void VASKPlugin(vask::IVASKPlugin** plugin) {
    if (plugin == nullptr) {
        return;
    }
    try {
        *plugin = qfx::TFileTransferPlugin::Create();
    } catch (...) {
        *plugin = nullptr;  // never let an exception cross into the host
    }
}
