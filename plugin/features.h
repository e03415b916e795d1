// An extra interface a plug-in object may offer: the XMPP features (protocol
// namespaces) it implements, which the host adds to its service discovery
// answer. A host asks for it with QueryInterface after Init; a plug-in
// without it adds no features. The numbered interfaces of vaski.h stay as
// they are.
//
// Threads: user-interface thread only, like every host call.
#pragma once

#include <string>

#include "plugin/vaski.h"

namespace qfx {

class IQfxFeatures : public vask::IUnknown {
  public:
    // The namespaces joined by "|", as SendFiles joins paths.
    virtual std::u16string GetFeatures() = 0;  // 1

  protected:
    ~IQfxFeatures() = default;
};

inline constexpr vask::Iid IID_IQfxFeatures{
    0x5A1E0201, 0x7F3C, 0x4B21, {0x9A, 0x10, 0x51, 0x46, 0x58, 0x41, 0x53, 0x4B}};

inline constexpr char16_t kFeatureSeparator = u'|';

}  // namespace qfx
