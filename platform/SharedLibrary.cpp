/*
 * Wraps dlopen and dlsym around one owned handle. Load drops any earlier library first, and Symbol
 * looks names up in the current one. Each failure leaves a readable reason in error_, built from
 * dlerror.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace platform
{

SharedLibrary::~SharedLibrary()
{
    Unload();
}

bool SharedLibrary::Load(const std::string& path)
{
    Unload();
    // path_ is kept even when the load fails, so later messages name the file that was tried.
    path_ = path;
    // A path without a slash would make dlopen search the system's library
    // directories; we want exactly this file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // Clears any stale error, so the dlerror after a failed dlopen reports this call.
    dlerror();
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        error_ = "cannot load " + path + ": " + (why ? why : "unknown reason");
        return false;
    }
    error_.clear();
    return true;
}

void SharedLibrary::Unload()
{
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

void* SharedLibrary::Symbol(const std::string& name)
{
    if (!handle_) {
        error_ = "no library loaded (looking for " + name + ")";
        return nullptr;
    }
    // dlsym can return null without failing, so the error state is cleared first and read right
    // after.
    dlerror();
    void* sym = dlsym(handle_, name.c_str());
    if (!sym) {
        const char* why = dlerror();
        error_ = path_ + " does not export " + name + (why ? std::string(" (") + why + ")" : std::string());
    }
    return sym;
}

} // namespace platform
