# The install rules: what `cmake --install <build>` (and `make install PREFIX=... DESTDIR=...`)
# puts where, as cmake/OmbiInstallLayout.cmake lays it out, and the ctest entries that start the
# installed program and the built one as a person meets them.

if(TARGET OmbiQuen)
  install(TARGETS OmbiQuen RUNTIME DESTINATION ${OMBI_INSTALL_PROGRAM_DIR})
endif()
# The helpers beside the program, where it looks for them.
foreach(helper OmbiQuenUpdater ombi_crashpad_handler)
  if(TARGET ${helper})
    install(TARGETS ${helper} RUNTIME DESTINATION ${OMBI_INSTALL_PROGRAM_DIR})
  endif()
endforeach()

# The link in the folder of programs. /proc/self/exe names the program behind it, so the
# program still finds its helpers beside itself.
file(RELATIVE_PATH ombi_link_target ${CMAKE_INSTALL_FULL_BINDIR} ${OMBI_INSTALL_PROGRAM_DIR}/OmbiQuen)
install(CODE "
  set(ombi_link \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}/OmbiQuen\")
  message(STATUS \"Installing: \${ombi_link} -> ${ombi_link_target}\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}\")
  file(REMOVE \"\${ombi_link}\")
  file(CREATE_LINK \"${ombi_link_target}\" \"\${ombi_link}\" SYMBOLIC)
")

install(FILES ${OMBI_DEPLOYMENT_FILE_SOURCE} DESTINATION ${OMBI_INSTALL_CONFIG_DIR}
        RENAME ombiquen-deployment.json)

# The menu entry, and the icon it and the autostart entry name ("ombiquen"): the window's own,
# scalable and at each standard size, drawn for that size as the window's is
# (frontend/resources), so that a menu or dock that takes a fixed size finds it.
install(FILES ${CMAKE_SOURCE_DIR}/deploy/OmbiQuen.desktop
        DESTINATION ${CMAKE_INSTALL_FULL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/frontend/resources/ombiquen.svg
        DESTINATION ${CMAKE_INSTALL_FULL_DATADIR}/icons/hicolor/scalable/apps)
if(TARGET OmbiQuen)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${CMAKE_BINARY_DIR}/frontend/resources/gen/icons/ombiquen_${size}.png
            DESTINATION ${CMAKE_INSTALL_FULL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ombiquen.png)
  endforeach()
endif()

# The README's example client of the local API (standard library only), with the documentation's
# examples: a script written from the README finds it there once the program is installed.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/api-example.py
        DESTINATION ${CMAKE_INSTALL_FULL_DOCDIR}/examples)

# The manual page, OmbiQuen(1), naming the installed configuration folder.
configure_file(${CMAKE_SOURCE_DIR}/deploy/OmbiQuen.1.in ${CMAKE_BINARY_DIR}/deploy/OmbiQuen.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/deploy/OmbiQuen.1 DESTINATION ${CMAKE_INSTALL_FULL_MANDIR}/man1)

# The udev rule of the README's "Real hardware" section, with the vendor id of the installed
# deployment file: it lets the user at the seat read and write the hidraw nodes of the
# maker's receivers (by the USB vendor id) and Bluetooth devices (by the HID device's name).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${OMBI_DEPLOYMENT_FILE_SOURCE})
file(READ ${OMBI_DEPLOYMENT_FILE_SOURCE} ombi_deployment_text)
string(JSON ombi_vendor_id ERROR_VARIABLE ombi_vendor_error
       GET "${ombi_deployment_text}" hardware vendor_id)
set(ombi_vendor_hex "")
if(ombi_vendor_error)
  message(STATUS "No hardware.vendor_id in ${OMBI_DEPLOYMENT_FILE_SOURCE}: no udev rule installed")
elseif(ombi_vendor_id MATCHES "^0[xX]([0-9a-fA-F]+)$")
  set(ombi_vendor_hex ${CMAKE_MATCH_1})
elseif(ombi_vendor_id MATCHES "^[0-9]+$")
  math(EXPR ombi_vendor_hex "${ombi_vendor_id}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "" ombi_vendor_hex "${ombi_vendor_hex}")
else()
  message(FATAL_ERROR "hardware.vendor_id \"${ombi_vendor_id}\" of "
                      "${OMBI_DEPLOYMENT_FILE_SOURCE} is neither a number nor 0x text")
endif()
if(ombi_vendor_hex)
  string(REGEX REPLACE "^0+" "" ombi_vendor_hex "${ombi_vendor_hex}")
  string(LENGTH "${ombi_vendor_hex}" ombi_vendor_digits)
  if(ombi_vendor_digits GREATER 4)
    message(FATAL_ERROR "hardware.vendor_id \"${ombi_vendor_id}\" is not a 16-bit id")
  endif()
  string(TOLOWER "0000${ombi_vendor_hex}" ombi_vendor_lower)
  string(SUBSTRING "${ombi_vendor_lower}" ${ombi_vendor_digits} 4 ombi_vendor_lower)
  string(TOUPPER "${ombi_vendor_lower}" ombi_vendor_upper)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/deploy/70-ombiquen.rules CONTENT
"# OmbiQuen: read and write access for the user at the seat to the hidraw nodes of the
# maker's receivers and devices (vendor id @ombi_vendor_lower@ of the deployment file).
KERNEL==\"hidraw*\", SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"@ombi_vendor_lower@\", TAG+=\"uaccess\"
KERNEL==\"hidraw*\", SUBSYSTEM==\"hidraw\", KERNELS==\"*:@ombi_vendor_upper@:*\", TAG+=\"uaccess\"
" @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/deploy/70-ombiquen.rules DESTINATION ${OMBI_INSTALL_UDEV_RULES_DIR})
endif()

# Two starts of the program as a person meets it, each with a fresh home, off screen: the
# installation staged in a temporary DESTDIR and its program started through its link once
# (tools/check-install.sh), and the README's example API client against the built program on
# the simulator (tools/check-api-example.sh). Counted among the window's tests.
ombi_tests_wanted(ombi_program_tests_wanted ${CMAKE_SOURCE_DIR}/frontend)
if(OMBI_BUILD_TESTS AND ombi_program_tests_wanted AND TARGET OmbiQuen)
  set(ombi_program_test_environment "")
  if(OMBI_SANITIZE)
    list(APPEND ombi_program_test_environment
         "ASAN_OPTIONS=fast_unwind_on_malloc=0"
         "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/frontend/tests/lsan_suppressions.txt:print_suppressions=0")
  endif()
  # On a display of its own, where the installed window's class is read.
  add_test(NAME frontend_install_check
           COMMAND ${CMAKE_SOURCE_DIR}/tools/with-xvfb.sh
                   ${CMAKE_SOURCE_DIR}/tools/check-install.sh ${CMAKE_BINARY_DIR})
  add_test(NAME frontend_api_example
           COMMAND ${CMAKE_SOURCE_DIR}/tools/check-api-example.sh $<TARGET_FILE:OmbiQuen>)
  # What `make run` and `make install` would build and which packages each installs, asked of
  # make and ninja without building, and a configuration without the test packages.
  add_test(NAME frontend_make_targets
           COMMAND ${CMAKE_SOURCE_DIR}/tools/check-make-targets.sh ${CMAKE_BINARY_DIR})
  # Alone: its two configurations of the tree are bursts of compiler checks that, beside the
  # window's tests on two cores, starved the simulator those tests pair against in real time.
  set_tests_properties(frontend_make_targets PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)
  # What cmake/OmbiHardening.cmake adds beside a packager's own flags, on a small project of its
  # own (a few configurations, each with its compiler checks: alone, as the one above), and the
  # programs linked again with the linker's report of files without IBT and SHSTK.
  if(OMBI_HARDENED)
    add_test(NAME frontend_hardening_flags
             COMMAND ${CMAKE_SOURCE_DIR}/tools/check-hardening-flags.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(frontend_hardening_flags PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)
  endif()
  math(EXPR ombi_program_test_timeout "180 * ${OMBI_TEST_TIMEOUT_FACTOR}")
  set_tests_properties(frontend_install_check frontend_api_example PROPERTIES
                       TIMEOUT ${ombi_program_test_timeout})
  if(ombi_program_test_environment)
    set_tests_properties(frontend_install_check frontend_api_example PROPERTIES
                         ENVIRONMENT "${ombi_program_test_environment}")
  endif()
  # The program brings its helpers with it.
  add_dependencies(ombi_wanted_tests OmbiQuen)
endif()
