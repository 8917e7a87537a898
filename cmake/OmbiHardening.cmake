# The hardening Debian builds its packages with (dpkg-buildflags with hardening=+all): the
# program parses bytes from devices, API clients and update, ingest and crash services, so every
# library, program and helper of the tree is compiled and linked with
#
#   -fstack-protector-strong      a canary in every function with an array or an address taken
#   -fstack-clash-protection      large stack frames are probed page by page
#   -fcf-protection               indirect branch and return tracking (x86)
#   -D_FORTIFY_SOURCE=2           glibc's checked string, memory and I/O functions (*_chk)
#   -Wformat -Werror=format-security   no format string that is not a literal
#   -Wl,-z,relro -Wl,-z,now       relocations resolved at start and then made read-only
#   PIE                           position-independent programs
#
# in every build type but the sanitized ones (OMBI_SANITIZE) and the fuzz build (OMBI_FUZZ),
# whose instrumentation does this work its own way and reports what these would only abort on.
# _FORTIFY_SOURCE needs the optimiser (glibc warns without it): it is left out of the Debug
# build type and of the test files, which ombi_test_program compiles unoptimised.
# tools/check-install.sh checks the installed programs for __stack_chk_fail, a *_chk function
# and BIND_NOW.
set(OMBI_HARDENED OFF)
if(NOT OMBI_SANITIZE AND NOT OMBI_FUZZ)
  set(OMBI_HARDENED ON)
endif()

if(OMBI_HARDENED)
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)
  set(ombi_hardening_flags "")
  foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "OMBI_HAS${flag}" has_flag)
    check_cxx_compiler_flag(${flag} ${has_flag})
    if(${has_flag})
      list(APPEND ombi_hardening_flags ${flag})
    else()
      message(STATUS "The compiler does not take ${flag}: built without it")
    endif()
  endforeach()
  add_compile_options(${ombi_hardening_flags} -Wformat -Werror=format-security
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  # With CMAKE_POSITION_INDEPENDENT_CODE (set at the top) programs are then linked with -pie,
  # not only compiled with -fPIE.
  check_pie_supported(OUTPUT_VARIABLE ombi_pie_output LANGUAGES C CXX)
  if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(STATUS "The linker cannot make position-independent programs: ${ombi_pie_output}")
  endif()
endif()
