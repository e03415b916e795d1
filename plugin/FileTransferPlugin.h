// The plug-in object that VASKPlugin creates: implements the plug-in
// interfaces the host calls. Reference-counted; destroyed when the host
// releases its last reference. Lives on the host's user-interface thread.
#pragma once

#include <atomic>

#include "plugin/vaski.h"

namespace qfx {

class TFileTransferPlugin final : public vask::IVASKPlugin {
  public:
    // Returns a new object holding one reference for the caller.
    static vask::IVASKPlugin* Create();

    vask::HResult QueryInterface(const vask::Iid& iid, void** out) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    void GetName(std::u16string& name) override;
    void GetVersion(std::u16string& version) override;
    void GetAuthor(std::u16string& author) override;
    bool Init(vask::IVASK* host) override;
    void Done() override;
    void Idle() override;

  private:
    TFileTransferPlugin() = default;
    ~TFileTransferPlugin();

    std::atomic<std::uint32_t> refs_{1};
    vask::IVASK* host_ = nullptr;
    vask::IVASKv2* hostV2_ = nullptr;
    vask::IVASKv5* hostV5_ = nullptr;
};

}  // namespace qfx
