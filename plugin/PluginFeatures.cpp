/*
 * Answers the host's query for the plug-in's features: one process-wide object hands out
 * IQfxFeatures and joins the fixed namespace list into a single UTF-16 string.
 */
#include "plugin/PluginFeatures.h"

#include "plugin/Protocol.h"
#include "util/Utf.h"

namespace qfx {

namespace {

constexpr std::string_view kNsSi = "http://jabber.org/protocol/si";
constexpr std::string_view kNsFileTransfer = "http://jabber.org/protocol/si/profile/file-transfer";

}  // namespace

std::vector<std::string_view> PluginFeatures::Namespaces() {
    return {kNsSi, kNsFileTransfer, protocol::kNsIbb};
}

PluginFeatures& PluginFeatures::Instance() {
    static PluginFeatures instance;
    return instance;
}

vask::HResult PluginFeatures::QueryInterface(const vask::Iid& iid, void** out) {
    if (out == nullptr) {
        return vask::kPointer;
    }
    // Only IUnknown and IQfxFeatures are served, and no AddRef follows because the object's counts
    // never change.
    if (iid == vask::IID_IUnknown || iid == IID_IQfxFeatures) {
        *out = static_cast<IQfxFeatures*>(this);
        return vask::kOk;
    }
    *out = nullptr;
    return vask::kNoInterface;
}

std::u16string PluginFeatures::GetFeatures() {
    std::u16string joined;
    for (const std::string_view ns : Namespaces()) {
        // The separator goes only between entries, so an empty list gives an empty string.
        if (!joined.empty()) {
            joined += kFeatureSeparator;
        }
        joined += ToUtf16(ns);
    }
    return joined;
}

}  // namespace qfx
