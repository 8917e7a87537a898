# Shared compile settings and helpers for every OmbiQuen library, test and tool.

# Linking the test programs and fuzz targets with their debug information is a large part of a
# cold build; lld does it several times faster than the default linker.
set(OMBI_LINKER lld CACHE STRING "The linker the compiler is told to use (-fuse-ld=); empty: its own")
if(OMBI_LINKER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=${OMBI_LINKER} OMBI_LINKER_WORKS)
  if(OMBI_LINKER_WORKS)
    add_link_options(-fuse-ld=${OMBI_LINKER})
  else()
    message(STATUS "-fuse-ld=${OMBI_LINKER} does not work here: the default linker is used")
  endif()
endif()

add_library(ombi_warnings INTERFACE)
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

# ombi_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library whose public headers live in <folder>/include.
function(ombi_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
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
endfunction()

# Tests run in the top of the build tree. Under ccache with CCACHE_BASEDIR the compiler sees
# source paths relative to that folder, so a test that finds its data beside __FILE__ only
# finds it from there.

# Whether the tests of the current folder are wanted: OMBI_TEST_FOLDERS narrows a build to the
# tests of some folders (named by their first path component below the source tree).
function(ombi_tests_wanted out)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 1)
    set(dir ${ARGV1})
  endif()
  set(${out} TRUE PARENT_SCOPE)
  if(OMBI_TEST_FOLDERS)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    string(REGEX REPLACE "/.*" "" top "${rel}")
    if(NOT top IN_LIST OMBI_TEST_FOLDERS)
      set(${out} FALSE PARENT_SCOPE)
    endif()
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

# ombi_glob_tests(<prefix> LIBS ... [TIMEOUT <seconds>] [ENVIRONMENT <VAR=value> ...])
# One GoogleTest program, <prefix>_tests, of every tests/*_test.cpp of the current folder plus
# tests/support/*.cpp. It is linked once instead of once per file; ctest still runs the files
# side by side, as one entry <prefix>_<stem> per file that filters the program down to that
# file's test suites. A suite name therefore belongs to one file only.
function(ombi_glob_tests prefix)
  ombi_tests_wanted(wanted)
  if(NOT OMBI_BUILD_TESTS OR NOT wanted)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "LIBS;ENVIRONMENT" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  if(NOT tests)
    return()
  endif()
  set(program ${prefix}_tests)
  ombi_test_program(${program} SOURCES ${tests} ${support} LIBS ${A_LIBS})
  add_dependencies(ombi_wanted_tests ${program})
  target_include_directories(${program} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                                ${CMAKE_CURRENT_SOURCE_DIR}/src)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()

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
    add_test(NAME ${prefix}_${stem} COMMAND ${program} --gtest_filter=${filter}
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${prefix}_${stem} PROPERTIES TIMEOUT ${A_TIMEOUT}
      ENVIRONMENT "OMBI_TEST_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR};${A_ENVIRONMENT}")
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
