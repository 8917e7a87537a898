# Fuzz targets for the parsers of outside input.
#
# Each folder keeps its targets in <folder>/fuzz/: a <name>_fuzz.cpp defining
# LLVMFuzzerTestOneInput, seeds in corpus/<name>/, inputs that once failed in
# regressions/<name>/, and a CMakeLists.txt with one call per target:
#
#   ombi_fuzz_target(<name> SOURCES <name>_fuzz.cpp LIBS <libraries> MAX_LEN <bytes>
#                    [DICT <file>])
#
# With OMBI_FUZZ=ON (clang) every library is instrumented for libFuzzer, ASan and UBSan and
# each target is a libFuzzer program; `make fuzz` runs them (tools/run-fuzz.sh reads the
# list written to <build>/fuzz_targets.txt). With any other build the same source is linked
# with a replay main of our own and ctest replays the seeds and the regressions through it.

option(OMBI_FUZZ "Build the fuzz targets as libFuzzer programs (clang only)" OFF)

if(OMBI_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OMBI_FUZZ needs clang (libFuzzer); configure with CXX=clang++")
  endif()
  if(OMBI_SANITIZE)
    message(FATAL_ERROR "OMBI_FUZZ brings its own sanitizers; leave OMBI_SANITIZE off")
  endif()
  # Every library the targets link is instrumented for coverage and the sanitizers; only the
  # targets themselves link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

set(OMBI_FUZZ_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR}/../platform/fuzz/support)
get_filename_component(OMBI_FUZZ_SUPPORT_DIR ${OMBI_FUZZ_SUPPORT_DIR} ABSOLUTE)

# ombi_fuzz_target(<name> SOURCES ... LIBS ... MAX_LEN <bytes> [DICT <file>])
function(ombi_fuzz_target name)
  cmake_parse_arguments(A "" "MAX_LEN;DICT" "SOURCES;LIBS" ${ARGN})
  if(NOT A_MAX_LEN)
    message(FATAL_ERROR "ombi_fuzz_target(${name}): MAX_LEN is required")
  endif()
  # The folder's list is included, not added as a directory: paths are relative to it.
  set(here ${CMAKE_CURRENT_LIST_DIR})
  set(target ${name}_fuzz)
  set(corpus ${here}/corpus/${name})
  set(regressions ${here}/regressions/${name})
  set(sources)
  foreach(s ${A_SOURCES})
    get_filename_component(s ${s} ABSOLUTE BASE_DIR ${here})
    list(APPEND sources ${s})
  endforeach()
  add_executable(${target} ${sources})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
    ${CMAKE_BINARY_DIR}/fuzz_targets)
  target_link_libraries(${target} PRIVATE ${A_LIBS} ombi_fuzz_support ombi_warnings)
  if(OMBI_FUZZ)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set(dict "-")
    if(A_DICT)
      get_filename_component(dict ${A_DICT} ABSOLUTE BASE_DIR ${here})
    endif()
    set_property(GLOBAL APPEND PROPERTY OMBI_FUZZ_MANIFEST
      "${name} $<TARGET_FILE:${target}> ${corpus} ${regressions} ${A_MAX_LEN} ${dict}")
    add_dependencies(fuzz_targets ${target})
  else()
    target_link_libraries(${target} PRIVATE ombi_fuzz_replay_main)
    ombi_tests_wanted(wanted ${here})
    if(OMBI_BUILD_TESTS AND wanted)
      add_dependencies(ombi_wanted_tests ${target})
      add_test(NAME fuzz_replay_${name} COMMAND ${target} ${corpus} ${regressions})
      math(EXPR replay_timeout "300 * ${OMBI_TEST_TIMEOUT_FACTOR}")
      set_tests_properties(fuzz_replay_${name} PROPERTIES TIMEOUT ${replay_timeout} LABELS fuzz)
    else()
      # A replay nobody runs is not worth its compile in a full build.
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
  endif()
endfunction()

# Runs once the top-level file is done, when every library exists: the shared support, then
# every <folder>/fuzz/CMakeLists.txt (included: a deferred call may not add directories),
# then the list of targets for the runner.
function(ombi_add_fuzz_folders)
  add_library(ombi_fuzz_support STATIC ${OMBI_FUZZ_SUPPORT_DIR}/scratch_dir.cpp)
  target_include_directories(ombi_fuzz_support PUBLIC ${OMBI_FUZZ_SUPPORT_DIR}/include)
  target_link_libraries(ombi_fuzz_support PUBLIC ombi_test_support PRIVATE ombi_warnings)
  if(OMBI_FUZZ)
    add_custom_target(fuzz_targets)
  else()
    add_library(ombi_fuzz_replay_main STATIC ${OMBI_FUZZ_SUPPORT_DIR}/replay_main.cpp)
    target_link_libraries(ombi_fuzz_replay_main PRIVATE ombi_warnings)
  endif()

  file(GLOB lists CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/*/fuzz/CMakeLists.txt
                  ${CMAKE_SOURCE_DIR}/*/*/fuzz/CMakeLists.txt)
  list(SORT lists)
  foreach(list_file ${lists})
    include(${list_file})
  endforeach()

  if(OMBI_FUZZ)
    get_property(manifest GLOBAL PROPERTY OMBI_FUZZ_MANIFEST)
    list(JOIN manifest "\n" text)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${text}\n")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ombi_add_fuzz_folders)
