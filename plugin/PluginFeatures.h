// The features the file-transfer plug-in implements, offered to the host
// through IQfxFeatures: stream initiation with the file-transfer profile
// and in-band bytestreams. SOCKS5 bytestreams join the list once the plug-in
// offers them.
//
// The object keeps no state and lives for the whole process: AddRef and
// Release only count nothing, so the plug-in object can hand it out from its
// QueryInterface without owning it. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugin/features.h"

namespace qfx {

class PluginFeatures final : public IQfxFeatures {
  public:
    // The namespaces, in the order the host lists them.
    static std::vector<std::string_view> Namespaces();
    // The process-wide object.
    static PluginFeatures& Instance();

    vask::HResult QueryInterface(const vask::Iid& iid, void** out) override;
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    std::u16string GetFeatures() override;

  private:
    PluginFeatures() = default;
};

}  // namespace qfx
