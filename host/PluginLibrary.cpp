/*
 * Loads a plug-in shared library, gets the object from its VASKPlugin export, and returns the
 * object's texts as UTF-8 until Release drops the host's reference. Each load failure throws
 * std::runtime_error, and no path closes the handle.
 */
#include "host/PluginLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <stdexcept>

#include "util/Utf.h"

namespace qfx {

namespace {

constexpr const char* kEntryPoint = "VASKPlugin";
constexpr const char* kLibraryName = "libqfxft.so";

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Prefers the build-tree location and falls back to the host's own directory without checking that
// the fallback exists.
std::string PluginLibrary::DefaultPath(const std::string& hostBinaryDir) {
    const std::string inBuildTree = hostBinaryDir + "/../plugin/" + kLibraryName;
    if (Exists(inBuildTree)) {
        return inBuildTree;
    }
    return hostBinaryDir + "/" + kLibraryName;
}

PluginLibrary::PluginLibrary(const std::string& path) : path_(path) {
    // RTLD_NOW resolves every undefined symbol at load time, so a missing one fails here with
    // dlerror's text rather than on a later call.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = ::dlerror();
        throw std::runtime_error("cannot load plug-in " + path + ": " +
                                 (why != nullptr ? why : "unknown error"));
    }
    auto entry = reinterpret_cast<VASKPluginFn>(::dlsym(handle_, kEntryPoint));
    if (entry == nullptr) {
        throw std::runtime_error("plug-in " + path + " does not export " + kEntryPoint);
    }
    // The export writes the object through the pointer, and a null result is an error.
    entry(&plugin_);
    if (plugin_ == nullptr) {
        throw std::runtime_error("plug-in " + path + " returned no object");
    }
}

PluginLibrary::~PluginLibrary() {
    Release();
}

void PluginLibrary::Release() {
    // The member is cleared before the plug-in's Release runs, so a second call, including the one
    // from the destructor, does nothing.
    if (plugin_ != nullptr) {
        vask::IVASKPlugin* p = plugin_;
        plugin_ = nullptr;
        p->Release();
    }
}

std::string PluginLibrary::Text(void (vask::IVASKPlugin::*get)(std::u16string&)) const {
    std::u16string s;
    if (plugin_ != nullptr) {
        (plugin_->*get)(s);
    }
    return ToUtf8(s);
}

std::string PluginLibrary::Name() const {
    return Text(&vask::IVASKPlugin::GetName);
}

std::string PluginLibrary::Version() const {
    return Text(&vask::IVASKPlugin::GetVersion);
}

std::string PluginLibrary::Author() const {
    return Text(&vask::IVASKPlugin::GetAuthor);
}

}  // namespace qfx
