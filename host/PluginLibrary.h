// One loaded plug-in library: dlopen, the VASKPlugin export and the plug-in
// object it returns, with its name, version and author.
//
// The library stays mapped after the object is released (a plug-in's Qt
// types and static objects may outlive it). Errors are std::runtime_error
// with a message for people ("cannot load ...: <dlerror>").
//
// Threads: user-interface thread only.
#pragma once

#include <string>

#include "plugin/vaski.h"

namespace qfx {

class PluginLibrary {
  public:
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();  // releases the object if Release was not called
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    vask::IVASKPlugin* Plugin() const { return plugin_; }
    const std::string& Path() const { return path_; }
    std::string Name() const;
    std::string Version() const;
    std::string Author() const;
    // Drops the host's reference to the plug-in object.
    void Release();

    // The plug-in built beside the host: <dir>/../plugin/libqfxft.so in the
    // build tree, else <dir>/libqfxft.so.
    static std::string DefaultPath(const std::string& hostBinaryDir);

  private:
    // One of the plug-in's texts; "" once it is released.
    std::string Text(void (vask::IVASKPlugin::*get)(std::u16string&)) const;

    std::string path_;
    void* handle_ = nullptr;
    vask::IVASKPlugin* plugin_ = nullptr;
};

}  // namespace qfx
