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
# A packager's own choice is kept: where the flags given to the build (CFLAGS, CXXFLAGS and
# LDFLAGS, as dpkg-buildflags or another distribution's tools give them, or CMAKE_<LANG>_FLAGS and
# those of the build type) already name one of these, whatever its level or sense, ours is not
# added after it. So -D_FORTIFY_SOURCE=3 (newer dpkg-buildflags) or -Wp,-D_FORTIFY_SOURCE=3 is
# not redefined as 2 (a warning in every file, an error with OMBI_WERROR), -fstack-protector-all
# is not weakened to -strong, and -fcf-protection=none or -Wformat=2 is not undone.
# tools/check-install.sh checks the installed programs for __stack_chk_fail, a *_chk function
# and BIND_NOW; tools/check-hardening-flags.sh (ctest frontend_hardening_flags) what is added
# beside a packager's flags.
set(OMBI_HARDENED OFF)
if(NOT OMBI_SANITIZE AND NOT OMBI_FUZZ)
  set(OMBI_HARDENED ON)
endif()

if(OMBI_HARDENED)
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" ombi_config)
  # Each flag of ours, then the pattern of its kind among the given flags (which are matched
  # with a space before and after them).
  set(ombi_compile_kinds
      -fstack-protector-strong " -f(no-)?stack-protector[^ ]*"
      -fstack-clash-protection " -f(no-)?stack-clash-protection"
      -fcf-protection " -f(no-)?cf-protection[^ ]*"
      -Wformat " -W(no-)?format(=[0-9])? "
      -Werror=format-security "[^ ]*format-security"
      -D_FORTIFY_SOURCE=2 "[^ ]*_FORTIFY_SOURCE[^ ]*")
  set(ombi_link_kinds -Wl,-z,relro "[^ ]*relro[^ ]*" -Wl,-z,now "[^ ]*-z,?(now|lazy)[^ ]*")
  foreach(kinds ombi_compile_kinds ombi_link_kinds)
    list(LENGTH ${kinds} count)
    math(EXPR last "${count} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET ${kinds} ${i} flag)
      list(GET ${kinds} ${j} pattern)
      if(kinds STREQUAL "ombi_link_kinds")
        if(" ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${ombi_config}} " MATCHES "${pattern}")
          message(STATUS "${flag} is not added: the link flags name their own (${CMAKE_MATCH_0})")
        else()
          add_link_options(${flag})
        endif()
        continue()
      endif()
      if(flag MATCHES "^-f")
        string(MAKE_C_IDENTIFIER "OMBI_HAS${flag}" has_flag)
        check_cxx_compiler_flag(${flag} ${has_flag})
        if(NOT ${has_flag})
          message(STATUS "The compiler does not take ${flag}: built without it")
          continue()
        endif()
      endif()
      foreach(lang C CXX)
        if(" ${CMAKE_${lang}_FLAGS} ${CMAKE_${lang}_FLAGS_${ombi_config}} " MATCHES "${pattern}")
          string(STRIP "${CMAKE_MATCH_0}" named)
          message(STATUS "${flag} is not added: the ${lang} flags name their own (${named})")
        elseif(flag MATCHES "_FORTIFY_SOURCE")
          add_compile_options("$<$<AND:$<COMPILE_LANGUAGE:${lang}>,$<NOT:$<CONFIG:Debug>>>:${flag}>")
        else()
          add_compile_options("$<$<COMPILE_LANGUAGE:${lang}>:${flag}>")
        endif()
      endforeach()
    endforeach()
  endforeach()
  # With CMAKE_POSITION_INDEPENDENT_CODE (set at the top) programs are then linked with -pie,
  # not only compiled with -fPIE.
  check_pie_supported(OUTPUT_VARIABLE ombi_pie_output LANGUAGES C CXX)
  if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(STATUS "The linker cannot make position-independent programs: ${ombi_pie_output}")
  endif()
endif()
