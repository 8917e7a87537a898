#include "local_unwinder.h"

#include <ombi/platform/shared_library.h>

namespace ombi::platform::crash_kit::detail {

namespace {

constexpr const char* unwind_library_name = "libunwind.so.8";

// The header maps each unw_ name onto the library's own symbol for this architecture and for
// local unwinding; spelling the macro out gives that symbol's name.
#define OMBI_UNWIND_SYMBOL_TEXT(name) #name
#define OMBI_UNWIND_SYMBOL(name) OMBI_UNWIND_SYMBOL_TEXT(name)

} // namespace

const local_unwinder& unwinder() {
    static const local_unwinder api = [] {
        local_unwinder out;
        shared_library library(unwind_library_name);
        library.bind(OMBI_UNWIND_SYMBOL(unw_tdep_getcontext), out.getcontext);
        library.bind(OMBI_UNWIND_SYMBOL(unw_init_local), out.init_local);
        library.bind(OMBI_UNWIND_SYMBOL(unw_init_local2), out.init_local2);
        library.bind(OMBI_UNWIND_SYMBOL(unw_get_reg), out.get_reg);
        library.bind(OMBI_UNWIND_SYMBOL(unw_step), out.step);
        library.bind(OMBI_UNWIND_SYMBOL(unw_set_caching_policy), out.set_caching_policy);
        unw_addr_space_t* space = nullptr;
        library.bind(OMBI_UNWIND_SYMBOL(unw_local_addr_space), space);
        out.error = library.error();
        if (space)
            out.local_addr_space = *space;
        return out;
    }();
    return api;
}

} // namespace ombi::platform::crash_kit::detail
