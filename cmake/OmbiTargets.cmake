# Shared compile settings and helpers for every OmbiQuen library, test and tool.

# Linking the test programs and fuzz targets with their debug information is a large part of a
# cold build; lld does it several times faster than the default linker.
set(OMBI_LINKER lld CACHE STRING "The linker the compiler is told to use (-fuse-ld=); empty: its own")
if(OMBI_LINKER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=${OMBI_LINKER} OMBI_LINKER_WORKS)
  if(OMBI_LINKER_WORKS)
    add_link_options(-fuse-ld=${OMBI_LINKER})
    # lld 14's thread pool now and then waits for ever inside its parallel loops when the
    # build runs on a narrowed set of processors (taskset, a container's cpuset), as builds on
    # shared machines do. With one thread lld runs those loops in the calling thread and makes
    # no pool at all; ninja already links several programs side by side.
    set(OMBI_LINKER_THREADS 1 CACHE STRING
        "Threads lld may use (--threads=); empty: as many as it finds processors")
    if(OMBI_LINKER STREQUAL "lld" AND OMBI_LINKER_THREADS)
      add_link_options(-Wl,--threads=${OMBI_LINKER_THREADS})
    endif()
  else()
    message(STATUS "-fuse-ld=${OMBI_LINKER} does not work here: the default linker is used")
  endif()
endif()

add_library(ombi_warnings INTERFACE)
# Qt's signals/slots/emit are macros that rewrite any later header using those words as names
# (a receiver model's `slots`), and batches put files of different habits in one unit:
# our code spells them Q_SIGNALS, Q_SLOTS and Q_EMIT.
target_compile_definitions(ombi_warnings INTERFACE QT_NO_KEYWORDS)
target_compile_options(ombi_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wno-unused-parameter -Woverloaded-virtual)
if(OMBI_WERROR)
  target_compile_options(ombi_warnings INTERFACE -Werror)
endif()
if(OMBI_SANITIZE STREQUAL "thread")
  target_compile_options(ombi_warnings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(ombi_warnings INTERFACE -fsanitize=thread)
elseif(OMBI_SANITIZE)
  target_compile_options(ombi_warnings INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(ombi_warnings INTERFACE -fsanitize=address,undefined)
endif()

# Build time. A cold CI run on two cores must stay well inside its budget as the tree grows,
# and most of a compile here is spent on the same headers and templates again in every file.
#
# Batches: the sources of each library are compiled a few at a time, each batch one
# translation unit that includes its files, so the headers are read and the shared templates
# are instantiated and optimised once per batch instead of once per file. The batch files
# include the sources by their path below the source tree, found through -idirafter: with
# ccache's CCACHE_BASEDIR that path reaches the compiler relative to the build folder as it
# did before, so __FILE__ (log lines) and the cache's reuse across clones stay as they were.
# Names with internal linkage must then differ between the files of a library. Where every
# file of a folder has its own (a log tag, a codec alias), the folder lists them in
# OMBI_UNITY_FILE_LOCAL before the library is made, and each batch renames them per file
# with a macro around its include; a name that no header uses may be listed. A file whose
# names clash otherwise is kept alone by listing it in OMBI_UNITY_APART (paths relative to the
# folder); so are sources whose QObject header moc has to find beside them. The test programs
# are batched the same way (OMBI_UNITY_TEST_BATCH files each): a helper at file scope in one
# test file must not share its name with one in another test file of the folder, and a
# file-scope using-declaration must not make another file's names ambiguous; helpers that
# several files need live in the folder's tests/support/. tools/check-batches.sh compiles
# every target as one batch, so that a clash shows whatever files a batch happens to hold.
# OMBI_UNITY=OFF compiles every file alone, to check that each still includes what it uses.
option(OMBI_UNITY "Compile the sources of each library in batches" ON)
set(OMBI_UNITY_BATCH 8 CACHE STRING "Source files per batch")
set(OMBI_UNITY_TEST_BATCH 8 CACHE STRING "Test files per batch")
option(OMBI_OPTIMISE_TESTS "Compile the test files with the build type's optimisation" OFF)

# The sanitizers make a program several times slower (the window's tests, which start the
# program and draw every screen, most of all): their ctest limits are stretched by this factor
# so that a loaded machine does not turn a slow pass into a time-out.
if(OMBI_SANITIZE)
  set(OMBI_TEST_TIMEOUT_FACTOR 3)
else()
  set(OMBI_TEST_TIMEOUT_FACTOR 1)
endif()

# ombi_batch_sources(<out> <target> <sources...>): the sources to give the target, with its
# batchable .cpp files replaced by the batch files.
function(ombi_batch_sources out target)
  if(NOT OMBI_UNITY)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(apart "")
  foreach(a ${OMBI_UNITY_APART})
    get_filename_component(a ${a} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND apart ${a})
  endforeach()
  set(kept "")
  set(batched "")
  foreach(s ${ARGN})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    get_filename_component(dir ${abs} DIRECTORY)
    get_filename_component(stem ${abs} NAME_WE)
    set(qobject "")
    if(EXISTS ${dir}/${stem}.h)
      file(STRINGS ${dir}/${stem}.h qobject REGEX "Q_OBJECT")
    endif()
    if(NOT abs MATCHES "\\.(cpp|cc)$" OR rel MATCHES "^\\.\\./" OR qobject OR abs IN_LIST apart)
      list(APPEND kept ${s})
    else()
      list(APPEND batched ${rel})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(batch_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches)
  set(index 0)
  set(n 0)
  set(text "")
  set(files "")
  set(file_index 0)
  foreach(rel ${batched})
    foreach(local ${OMBI_UNITY_FILE_LOCAL})
      string(APPEND text "#define ${local} ${local}_batch_file_${file_index}\n")
    endforeach()
    string(APPEND text "#include \"${rel}\"\n")
    foreach(local ${OMBI_UNITY_FILE_LOCAL})
      string(APPEND text "#undef ${local}\n")
    endforeach()
    math(EXPR file_index "${file_index} + 1")
    math(EXPR n "${n} + 1")
    if(n EQUAL OMBI_UNITY_BATCH)
      file(CONFIGURE OUTPUT ${batch_dir}/batch_${index}.cpp CONTENT "${text}" @ONLY)
      list(APPEND files ${batch_dir}/batch_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(n 0)
      set(text "")
    endif()
  endforeach()
  if(n GREATER 0)
    file(CONFIGURE OUTPUT ${batch_dir}/batch_${index}.cpp CONTENT "${text}" @ONLY)
    list(APPEND files ${batch_dir}/batch_${index}.cpp)
  endif()
  set(${out} ${files} ${kept} PARENT_SCOPE)
endfunction()

# The batch files find their sources below the source tree, searched after every other
# include folder so that no include of the code itself can resolve there.
function(ombi_batch_target target)
  if(OMBI_UNITY)
    target_compile_options(${target} PRIVATE "SHELL:-idirafter ${CMAKE_SOURCE_DIR}")
  endif()
endfunction()

# ombi_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library whose public headers live in <folder>/include.
function(ombi_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  ombi_batch_sources(sources ${name} ${A_SOURCES})
  add_library(${name} STATIC ${sources})
  ombi_batch_target(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ombi_warnings ${A_PRIVATE_LIBS})
endfunction()

# ombi_test_program(<name> SOURCES ... LIBS ...): a GoogleTest program, not registered with
# ctest.
function(ombi_test_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main ombi_warnings)
  # The code under test is the libraries', built as the program is. The test files themselves
  # are compiled unoptimised: optimising them was most of the time a cold build spent on the
  # tests, and buys nothing a test checks. (The sanitized build runs them so already.)
  if(OMBI_OPTIMISE_TESTS)
    return()
  endif()
  target_compile_options(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O0>)
  # glibc's checked functions (_FORTIFY_SOURCE, cmake/OmbiHardening.cmake) need the optimiser;
  # the test files go without them.
  if(OMBI_HARDENED)
    target_compile_options(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>)
  endif()
endfunction()

# Tests run in the top of the build tree. Under ccache with CCACHE_BASEDIR the compiler sees
# source paths relative to that folder, so a test that finds its data beside __FILE__ only
# finds it from there.

# Whether the tests of the current folder are wanted: OMBI_TEST_FOLDERS narrows a build to the
# tests of some folders, OMBI_SKIPPED_TEST_FOLDERS leaves some out (both name folders by their
# first path component below the source tree).
function(ombi_tests_wanted out)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 1)
    set(dir ${ARGV1})
  endif()
  set(${out} TRUE PARENT_SCOPE)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  string(REGEX REPLACE "/.*" "" top "${rel}")
  if(OMBI_TEST_FOLDERS AND NOT top IN_LIST OMBI_TEST_FOLDERS)
    set(${out} FALSE PARENT_SCOPE)
  endif()
  if(top IN_LIST OMBI_SKIPPED_TEST_FOLDERS)
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# ombi_test(<name> SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest binary, registered with ctest as a single test.
function(ombi_test name)
  ombi_tests_wanted(wanted)
  if(NOT OMBI_BUILD_TESTS OR NOT wanted)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  ombi_test_program(${name} SOURCES ${A_SOURCES} LIBS ${A_LIBS})
  add_dependencies(ombi_wanted_tests ${name})
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  math(EXPR A_TIMEOUT "${A_TIMEOUT} * ${OMBI_TEST_TIMEOUT_FACTOR}")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "OMBI_TEST_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}")
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()

# ombi_benchmark(<name> SOURCES ... LIBS ...): a Google Benchmark program, not run by ctest.
function(ombi_benchmark name)
  if(NOT OMBI_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark ombi_warnings)
endfunction()

# ombi_glob_library(<name> [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library of every .cpp under src/ of the current folder.
function(ombi_glob_library name)
  cmake_parse_arguments(A "" "" "PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  ombi_library(${name} SOURCES ${srcs} PUBLIC_LIBS ${A_PUBLIC_LIBS} PRIVATE_LIBS ${A_PRIVATE_LIBS})
endfunction()

# ombi_glob_tests(<prefix> LIBS ... [TIMEOUT <seconds>] [ENVIRONMENT <VAR=value> ...]
#                 [DISPLAY_TESTS <stem> ...] [WINDOW_MANAGER_TESTS <stem> ...]
#                 [SMALL_SCREEN_TESTS <stem> ...] [SERIAL_TESTS <stem> ...])
# One GoogleTest program, <prefix>_tests, of every tests/*_test.cpp of the current folder plus
# tests/support/*.cpp. It is linked once instead of once per file; ctest still runs the files
# side by side, as one entry <prefix>_<stem> per file that filters the program down to that
# file's test suites. A suite name therefore belongs to one file only. The entries of the
# files named in DISPLAY_TESTS (their stems, without "_test") run on an X display of their own;
# those in WINDOW_MANAGER_TESTS on one that a window manager (openbox) manages, and those in
# SMALL_SCREEN_TESTS on a managed one of 1024x768 pixels; those in SERIAL_TESTS with no other
# entry beside them (RUN_SERIAL).
function(ombi_glob_tests prefix)
  ombi_tests_wanted(wanted)
  if(NOT OMBI_BUILD_TESTS OR NOT wanted)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT"
                        "LIBS;ENVIRONMENT;DISPLAY_TESTS;WINDOW_MANAGER_TESTS;SMALL_SCREEN_TESTS;SERIAL_TESTS"
                        ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  if(NOT tests)
    return()
  endif()
  set(program ${prefix}_tests)
  set(OMBI_UNITY_BATCH ${OMBI_UNITY_TEST_BATCH})
  ombi_batch_sources(sources ${program} ${tests} ${support})
  ombi_test_program(${program} SOURCES ${sources} LIBS ${A_LIBS})
  ombi_batch_target(${program})
  add_dependencies(ombi_wanted_tests ${program})
  target_include_directories(${program} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                                ${CMAKE_CURRENT_SOURCE_DIR}/src)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  math(EXPR A_TIMEOUT "${A_TIMEOUT} * ${OMBI_TEST_TIMEOUT_FACTOR}")

  set(owners "")
  foreach(t ${tests})
    get_filename_component(file_name ${t} NAME)
    get_filename_component(stem ${t} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    # The suites are read from the file, so a new suite must reconfigure.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${t})
    file(READ ${t} text)
    string(REGEX MATCHALL
           "(^|[^A-Za-z0-9_])(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \t\r\n]*[A-Za-z_][A-Za-z0-9_]*"
           found "${text}")
    set(suites "")
    foreach(match ${found})
      string(REGEX REPLACE ".*\\([ \t\r\n]*" "" suite "${match}")
      list(APPEND suites ${suite})
    endforeach()
    list(REMOVE_DUPLICATES suites)
    if(NOT suites)
      message(FATAL_ERROR "${t}: no test suite found (an empty filter would run every test)")
    endif()
    set(filter "")
    foreach(suite ${suites})
      if(DEFINED owner_${suite})
        message(FATAL_ERROR "test suite ${suite} is defined in both ${owner_${suite}} and "
                            "${file_name}: give each test file suites of its own")
      endif()
      set(owner_${suite} ${file_name})
      # Plain and fixture tests, value-parameterised instances (<prefix>/Suite) and typed
      # tests (Suite/<n>).
      string(APPEND filter "${suite}.*:*/${suite}.*:${suite}/*:")
    endforeach()
    string(REGEX REPLACE ":$" "" filter "${filter}")
    # DISPLAY_TESTS: the files whose tests want a display of their own (tools/with-xvfb.sh).
    set(launcher "")
    if(stem IN_LIST A_DISPLAY_TESTS)
      set(launcher ${CMAKE_SOURCE_DIR}/tools/with-xvfb.sh)
    elseif(stem IN_LIST A_WINDOW_MANAGER_TESTS)
      set(launcher ${CMAKE_SOURCE_DIR}/tools/with-xvfb.sh --window-manager)
    elseif(stem IN_LIST A_SMALL_SCREEN_TESTS)
      set(launcher ${CMAKE_SOURCE_DIR}/tools/with-xvfb.sh --window-manager --screen 1024x768)
    endif()
    add_test(NAME ${prefix}_${stem} COMMAND ${launcher} $<TARGET_FILE:${program}>
             --gtest_filter=${filter} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${prefix}_${stem} PROPERTIES TIMEOUT ${A_TIMEOUT}
      ENVIRONMENT "OMBI_TEST_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR};${A_ENVIRONMENT}")
    # SERIAL_TESTS: the files whose tests load the machine on purpose (a flood), and measure
    # under it: ctest runs them with no other test beside them.
    if(stem IN_LIST A_SERIAL_TESTS)
      set_tests_properties(${prefix}_${stem} PROPERTIES RUN_SERIAL TRUE)
    endif()
  endforeach()
endfunction()

# ombi_floors_test(<devio|sim>): a ctest entry, <part>_floors, that fails on an include running
# up a floor of that folder (cmake/check_floors.cmake says which floors).
function(ombi_floors_test part)
  ombi_tests_wanted(wanted)
  if(NOT OMBI_BUILD_TESTS OR NOT wanted)
    return()
  endif()
  add_test(NAME ${part}_floors
           COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DPART=${part}
                   -P ${CMAKE_SOURCE_DIR}/cmake/check_floors.cmake)
endfunction()
