# cmake -DROOT=<source dir> -DPART=devio|sim -P check_floors.cmake
#
# Fails on an include that runs up a floor. devio's folders stand on floors, lowest first; a
# file includes only its own folder and the floors below it (tests, benchmarks, fuzz targets
# and the test support stand above every floor). The simulator sits below devio and speaks
# bytes: nothing in sim/ includes devio, and devio's library reaches the simulator only through
# the hardware interfaces, so it includes nothing of sim/ either.

cmake_minimum_required(VERSION 3.16)

if(NOT ROOT OR NOT PART)
  message(FATAL_ERROR "usage: cmake -DROOT=<source dir> -DPART=devio|sim -P check_floors.cmake")
endif()

# Lowest first. Folders joined by "+" share a floor and may include each other: bus/ holds the
# hardware-device interface that the device core talks through and the buses implement.
set(devio_floors
  log          # the log writer
  runtime      # futures, executors, job queues, error codes and exceptions
  event        # producers and subscribers
  core+bus     # the device object, request engine, discovery, cache, cookie; hardware interface
  features     # the feature classes
  filter       # buses, lowest first: combiner and adapter
  receiver     #   the receiver buses and their slot devices
  bluetooth    #   the Bluetooth buses and "paired.xml"
  brennic      #   the Brennic layers, adapters of filter/
  hid          #   the HID device and bus, which starts the Bluetooth buses
  manager      # the device manager
  facade       # the library's facade
  startup      # the start-up table: every feature class, and the facade's place among them
)

set(failures "")

# The devio folder an include names, or "" for anything else (the standard library, other
# libraries, or a file of the includer's own folder named without its folder).
function(devio_folder_of include out)
  set(folder "")
  if(include MATCHES "^devio/([a-z_]+)/")
    set(folder ${CMAKE_MATCH_1})
    if(folder STREQUAL "testing")
      set(folder "@testing")
    endif()
  elseif(include MATCHES "^([a-z_]+)/")
    if(IS_DIRECTORY ${ROOT}/devio/src/${CMAKE_MATCH_1})
      set(folder ${CMAKE_MATCH_1})
    endif()
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

function(floor_of folder out)
  set(index 0)
  set(found -1)
  foreach(entry ${devio_floors})
    string(REPLACE "+" ";" members "${entry}")
    if(folder IN_LIST members)
      set(found ${index})
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Every "#include" line of a file as "<line number>:<included path>".
function(includes_of file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  set(found "")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
      list(APPEND found "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

if(PART STREQUAL "devio")
  file(GLOB_RECURSE files RELATIVE ${ROOT}
       ${ROOT}/devio/include/*.h ${ROOT}/devio/src/*.h ${ROOT}/devio/src/*.cpp)
  foreach(file ${files})
    if(file MATCHES "^devio/include/devio/([a-z_]+)/")
      set(own ${CMAKE_MATCH_1})
    elseif(file MATCHES "^devio/src/([a-z_]+)/")
      set(own ${CMAKE_MATCH_1})
    else()
      list(APPEND failures "${file}: stands in no folder of a floor")
      continue()
    endif()
    floor_of(${own} own_floor)
    if(own_floor LESS 0)
      list(APPEND failures "${file}: folder ${own}/ is on no floor; add it to check_floors.cmake")
      continue()
    endif()
    includes_of(${ROOT}/${file} includes)
    foreach(include ${includes})
      if(include MATCHES "^ombi/sim/")
        list(APPEND failures "${file}: includes ${include}; devio reaches the simulator only through the hardware interfaces")
        continue()
      endif()
      devio_folder_of(${include} target)
      if(target STREQUAL "" OR target STREQUAL own)
        continue()
      endif()
      if(target STREQUAL "@testing")
        list(APPEND failures "${file}: includes the test support ${include}")
        continue()
      endif()
      floor_of(${target} target_floor)
      if(target_floor LESS 0)
        list(APPEND failures "${file}: includes ${include}, of folder ${target}/ on no floor")
      elseif(target_floor GREATER own_floor)
        list(APPEND failures "${file}: includes ${include}, which runs up from ${own}/ to ${target}/")
      endif()
    endforeach()
  endforeach()
elseif(PART STREQUAL "sim")
  file(GLOB_RECURSE files RELATIVE ${ROOT}
       ${ROOT}/sim/*.h ${ROOT}/sim/*.cpp ${ROOT}/sim/*.hpp)
  foreach(file ${files})
    includes_of(${ROOT}/${file} includes)
    foreach(include ${includes})
      if(include MATCHES "^devio/")
        list(APPEND failures "${file}: includes ${include}; the simulator sits below devio")
      endif()
    endforeach()
  endforeach()
else()
  message(FATAL_ERROR "PART must be devio or sim, not ${PART}")
endif()

list(LENGTH files checked)
if(failures)
  list(LENGTH failures count)
  foreach(failure ${failures})
    message("${failure}")
  endforeach()
  message(FATAL_ERROR "${count} include(s) against the floors of ${PART}/ (${checked} files read)")
endif()
message("${PART}/: ${checked} files read, every include keeps to the floors")
