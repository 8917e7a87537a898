# Shared compile settings and helpers for every OmbiQuen library, test and tool.

add_library(ombi_warnings INTERFACE)
target_compile_options(ombi_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wno-unused-parameter)
if(OMBI_SANITIZE)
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

# ombi_test(<name> SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest binary, registered with ctest as a single test.
function(ombi_test name)
  if(NOT OMBI_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main ombi_warnings)
  add_test(NAME ${name} COMMAND ${name})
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

# ombi_glob_tests(<prefix> LIBS ...)
# One test binary per tests/*_test.cpp of the current folder, named <prefix>_<stem>;
# tests/support/*.cpp, when present, is compiled into each of them.
function(ombi_glob_tests prefix)
  if(NOT OMBI_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  foreach(t ${tests})
    get_filename_component(stem ${t} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    ombi_test(${prefix}_${stem} SOURCES ${t} ${support} LIBS ${A_LIBS} TIMEOUT ${A_TIMEOUT})
    target_include_directories(${prefix}_${stem} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                                        ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endforeach()
endfunction()
