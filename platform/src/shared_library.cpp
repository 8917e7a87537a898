/*
 * Opens a shared library at run time and looks up its symbols, keeping failures as text for the
 * caller to read.
 */
#include "ombi/platform/shared_library.h"

#include <dlfcn.h>

namespace ombi::platform {

shared_library::shared_library(const char* file) : file_(file) {
    handle_ = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = ::dlerror();
        error_ = "cannot load " + file_ + ": " + (why ? why : "unknown error");
    }
}

void* shared_library::symbol(const char* name) {
    if (!handle_)
        return nullptr;
    void* address = ::dlsym(handle_, name);
    // The first failure stays: a later missing symbol does not overwrite it.
    if (!address && error_.empty())
        error_ = file_ + " has no " + name;
    return address;
}

} // namespace ombi::platform
