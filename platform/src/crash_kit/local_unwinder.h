#pragma once

#include <string>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

namespace ombi::platform::crash_kit::detail {

// The crash kit's way to walk this process's own stack: libunwind, opened at run time and
// kept out of the process's global symbol scope.
//
// libunwind also defines the C++ runtime's unwinding entry points (_Unwind_RaiseException and
// the rest). Linked into the program, its definitions come before the compiler's runtime and
// every exception thrown anywhere in the process is unwound by it: several system calls per
// frame, which made each throw cost a hundred times what it should. Opened with RTLD_LOCAL it
// serves the kit and nobody else.
struct local_unwinder {
    decltype(&unw_tdep_getcontext) getcontext = nullptr;
    decltype(&unw_init_local) init_local = nullptr;
    decltype(&unw_init_local2) init_local2 = nullptr;
    decltype(&unw_get_reg) get_reg = nullptr;
    decltype(&unw_step) step = nullptr;
    decltype(&unw_set_caching_policy) set_caching_policy = nullptr;
    unw_addr_space_t local_addr_space = nullptr;
    std::string error; // why the kit cannot walk stacks; empty when every entry is set

    bool usable() const { return error.empty(); }
};

// Opened once, on first use, never closed; not for a signal handler (the first call opens the
// library), which takes the result of an earlier call instead.
const local_unwinder& unwinder();

} // namespace ombi::platform::crash_kit::detail
