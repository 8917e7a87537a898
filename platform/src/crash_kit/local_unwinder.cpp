#include "local_unwinder.h"

#include <dlfcn.h>

namespace ombi::platform::crash_kit::detail {

namespace {

constexpr const char* unwind_library_name = "libunwind.so.8";

// The header maps each unw_ name onto the library's own symbol for this architecture and for
// local unwinding; spelling the macro out gives that symbol's name.
#define OMBI_UNWIND_SYMBOL_TEXT(name) #name
#define OMBI_UNWIND_SYMBOL(name) OMBI_UNWIND_SYMBOL_TEXT(name)

template <typename F>
void unwind_bind(void* library, const char* name, F& entry, std::string& error) {
    entry = reinterpret_cast<F>(::dlsym(library, name));
    if (!entry && error.empty())
        error = std::string(unwind_library_name) + " has no " + name;
}

} // namespace

const local_unwinder& unwinder() {
    static const local_unwinder api = [] {
        local_unwinder out;
        void* library = ::dlopen(unwind_library_name, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = ::dlerror();
            out.error = std::string("cannot load ") + unwind_library_name + ": " +
                        (why ? why : "unknown error");
            return out;
        }
        unwind_bind(library, OMBI_UNWIND_SYMBOL(unw_tdep_getcontext), out.getcontext, out.error);
        unwind_bind(library, OMBI_UNWIND_SYMBOL(unw_init_local), out.init_local, out.error);
        unwind_bind(library, OMBI_UNWIND_SYMBOL(unw_init_local2), out.init_local2, out.error);
        unwind_bind(library, OMBI_UNWIND_SYMBOL(unw_get_reg), out.get_reg, out.error);
        unwind_bind(library, OMBI_UNWIND_SYMBOL(unw_step), out.step, out.error);
        unwind_bind(library, OMBI_UNWIND_SYMBOL(unw_set_caching_policy), out.set_caching_policy,
                    out.error);
        unw_addr_space_t* space = nullptr;
        unwind_bind(library, OMBI_UNWIND_SYMBOL(unw_local_addr_space), space, out.error);
        if (space)
            out.local_addr_space = *space;
        return out;
    }();
    return api;
}

} // namespace ombi::platform::crash_kit::detail
