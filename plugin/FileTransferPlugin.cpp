#include "plugin/FileTransferPlugin.h"

namespace qfx {

vask::IVASKPlugin* TFileTransferPlugin::Create() {
    return new TFileTransferPlugin();
}

TFileTransferPlugin::~TFileTransferPlugin() {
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

vask::HResult TFileTransferPlugin::QueryInterface(const vask::Iid& iid, void** out) {
    if (out == nullptr) {
        return vask::kPointer;
    }
    if (iid == vask::IID_IUnknown || iid == vask::IID_IVASKPlugin) {
        *out = static_cast<vask::IVASKPlugin*>(this);
        AddRef();
        return vask::kOk;
    }
    *out = nullptr;
    return vask::kNoInterface;
}

std::uint32_t TFileTransferPlugin::AddRef() {
    return ++refs_;
}

std::uint32_t TFileTransferPlugin::Release() {
    const std::uint32_t left = --refs_;
    if (left == 0) {
        delete this;
    }
    return left;
}

void TFileTransferPlugin::GetName(std::u16string& name) {
    name = u"FileTransfer";
}
void TFileTransferPlugin::GetVersion(std::u16string& version) {
    version = u"4.2.2";
}
void TFileTransferPlugin::GetAuthor(std::u16string& author) {
    author = u"QFX file transfer team";
}

bool TFileTransferPlugin::Init(vask::IVASK* host) {
    if (host == nullptr) {
        return false;
    }
    host->AddRef();
    host_ = host;
    void* v5 = nullptr;
    if (host->QueryInterface(vask::IID_IVASKv5, &v5) != vask::kOk || v5 == nullptr) {
        return false;
    }
    hostV5_ = static_cast<vask::IVASKv5*>(v5);
    void* v2 = nullptr;
    if (host->QueryInterface(vask::IID_IVASKv2, &v2) != vask::kOk || v2 == nullptr) {
        return false;
    }
    hostV2_ = static_cast<vask::IVASKv2*>(v2);
    return true;
}

void TFileTransferPlugin::Done() {}
void TFileTransferPlugin::Idle() {}

}  // namespace qfx
