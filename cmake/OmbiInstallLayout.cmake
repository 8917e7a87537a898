# Where `cmake --install` (and `make install`) puts the program, decided before the folders are
# added: the platform layer compiles in where the installed program finds its deployment file.
#
#   <bindir>/OmbiQuen                          a link to the program, for menus and the shell
#   <libexecdir>/ombiquen/                     OmbiQuen, OmbiQuenUpdater, ombi_crashpad_handler
#                                              (the program finds its helpers beside itself)
#   <sysconfdir>/ombiquen/ombiquen-deployment.json
#   <datadir>/applications/OmbiQuen.desktop    the menu entry
#   <datadir>/icons/hicolor/scalable/apps/ombiquen.svg
#   <datadir>/icons/hicolor/<n>x<n>/apps/ombiquen.png   n = 16, 24, 32, 48, 64, 128, 256
#   <mandir>/man1/OmbiQuen.1                   the manual page
#   <docdir>/examples/api-example.py           the example client of the local API
#   <OMBI_UDEV_RULES_DIR>/70-ombiquen.rules    access to the deployment's receivers
#
# The prefix is chosen when the build is configured (CMAKE_INSTALL_PREFIX, /usr/local by
# default; `make install PREFIX=/usr`): the program looks for the deployment file at the
# same place relative to its own folder, so a tree staged under DESTDIR finds its own file.
# Every destination is therefore the configured full path (with the prefix /usr the
# configuration folder is /etc, not /usr/etc), and `cmake --install --prefix` moves nothing:
# DESTDIR stages the tree.
include(GNUInstallDirs)

set(OMBI_INSTALL_PROGRAM_DIR ${CMAKE_INSTALL_FULL_LIBEXECDIR}/ombiquen)
set(OMBI_INSTALL_CONFIG_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/ombiquen)
set(OMBI_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rule is installed (relative paths are below the prefix)")
if(IS_ABSOLUTE "${OMBI_UDEV_RULES_DIR}")
  set(OMBI_INSTALL_UDEV_RULES_DIR ${OMBI_UDEV_RULES_DIR})
else()
  set(OMBI_INSTALL_UDEV_RULES_DIR ${CMAKE_INSTALL_PREFIX}/${OMBI_UDEV_RULES_DIR})
endif()
# The deployment file that is installed (and whose vendor id the udev rule names): a real
# deployment builds with its own.
set(OMBI_DEPLOYMENT_FILE_SOURCE ${CMAKE_SOURCE_DIR}/deploy/ombiquen-deployment.json CACHE FILEPATH
    "The deployment file shipped beside the build's program and installed")

# The installed deployment folder as seen from the installed program's folder.
file(RELATIVE_PATH OMBI_INSTALLED_CONFIG_DIR_FROM_PROGRAM ${OMBI_INSTALL_PROGRAM_DIR}
     ${OMBI_INSTALL_CONFIG_DIR})
