# The installed layout (the Debian package's, under /usr):
#
#   lib/corvella/corvella-desktop, corvella-daemon   the programs, side by side
#   lib/corvella/corvella-install-update             the root installer of updates
#   lib/corvella/web-extension/libcorvella-page-bytes.so
#                                                    loaded by WebKit into the
#                                                    page processes
#   lib/corvella/bin/corvella                        the tools folder: first on
#                                                    every pane's PATH, so it
#                                                    holds the tool alone
#   bin/corvella-desktop, bin/corvella               links into lib/corvella
#   share/applications/com.thalmere.corvella.desktop
#   share/icons/hicolor/{32x32,128x128,256x256}/apps/corvella.png
#   share/icons/hicolor/scalable/apps/corvella.svg
#   share/polkit-1/actions/com.thalmere.corvella.install-update.policy
#   share/metainfo/com.thalmere.corvella.metainfo.xml
#   share/man/man1/corvella.1.gz, corvella-desktop.1.gz
#   share/doc/corvella/copyright, changelog.gz
#
# The program finds its daemon beside itself and its tools folder as bin/
# beside itself. The root installer's path is fixed in its polkit action.
set(CORVELLA_LIB_DIR lib/corvella)

# The build tree keeps every program (and every test) in bin/; its tools
# folder links to the tool alone, so `corvella` is found by name in the
# panes of a program started from the build tree too.
set(CORVELLA_TOOLS_DIR share/corvella/bin)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/${CORVELLA_TOOLS_DIR})
file(CREATE_LINK ../../../bin/corvella ${CMAKE_BINARY_DIR}/${CORVELLA_TOOLS_DIR}/corvella SYMBOLIC)

foreach(program corvella-desktop corvella-daemon corvella-install-update)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CORVELLA_LIB_DIR})
  endif()
endforeach()
if(TARGET corvella)
  install(TARGETS corvella RUNTIME DESTINATION ${CORVELLA_LIB_DIR}/bin)
endif()
if(TARGET corvella-page-bytes)
  install(TARGETS corvella-page-bytes LIBRARY DESTINATION ${CORVELLA_LIB_DIR}/web-extension)
endif()

# The links in bin/ are made here and installed as links.
set(link_dir ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${link_dir})
file(CREATE_LINK ../${CORVELLA_LIB_DIR}/corvella-desktop ${link_dir}/corvella-desktop SYMBOLIC)
file(CREATE_LINK ../${CORVELLA_LIB_DIR}/bin/corvella ${link_dir}/corvella SYMBOLIC)
if(TARGET corvella-desktop)
  install(FILES ${link_dir}/corvella-desktop ${link_dir}/corvella DESTINATION bin)
  install(FILES ${CMAKE_SOURCE_DIR}/src/shell/program/corvella.desktop
          DESTINATION share/applications RENAME com.thalmere.corvella.desktop)
  install(FILES ${CMAKE_SOURCE_DIR}/src/shell/program/corvella.svg DESTINATION share/icons/hicolor/scalable/apps)
  if(TARGET PkgConfig::PNG)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tools/icon_png ${CMAKE_BINARY_DIR}/tools/icon_png)
    # The theme's sizes for a window icon, a launcher and a high-density launcher.
    set(icon_pngs)
    foreach(size 32 128 256)
      set(icon_png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/corvella.png)
      add_custom_command(OUTPUT ${icon_png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
        COMMAND corvella_icon_png ${icon_png} ${size}
        DEPENDS corvella_icon_png
        COMMENT "Drawing the program icon at ${size} pixels"
        VERBATIM)
      list(APPEND icon_pngs ${icon_png})
      install(FILES ${icon_png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(corvella_icons ALL DEPENDS ${icon_pngs})
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/com.thalmere.corvella.install-update.policy
          DESTINATION share/polkit-1/actions)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/com.thalmere.corvella.metainfo.xml DESTINATION share/metainfo)
  set(man_dir ${CMAKE_BINARY_DIR}/man)
  file(MAKE_DIRECTORY ${man_dir})
  add_custom_command(OUTPUT ${man_dir}/corvella-desktop.1.gz
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/man/corvella-desktop.1 > ${man_dir}/corvella-desktop.1.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/man/corvella-desktop.1
    COMMENT "Packing the manual page of corvella-desktop")
  # The tool's page carries its own --help text, taken from the built tool.
  add_custom_command(OUTPUT ${man_dir}/corvella.1.gz
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:corvella> -DTEMPLATE=${CMAKE_SOURCE_DIR}/packaging/man/corvella.1.in
            -DOUT=${man_dir}/corvella.1 -DPROJECT_VERSION=${PROJECT_VERSION}
            -P ${CMAKE_SOURCE_DIR}/packaging/man/make_manpage.cmake
    DEPENDS corvella ${CMAKE_SOURCE_DIR}/packaging/man/corvella.1.in ${CMAKE_SOURCE_DIR}/packaging/man/make_manpage.cmake
    COMMENT "Writing the manual page of corvella from its --help"
    VERBATIM)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
    COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/doc/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
    VERBATIM)
  add_custom_target(corvella_package_docs ALL
    DEPENDS ${man_dir}/corvella.1.gz ${man_dir}/corvella-desktop.1.gz ${CMAKE_BINARY_DIR}/doc/changelog.gz)
  install(FILES ${man_dir}/corvella.1.gz ${man_dir}/corvella-desktop.1.gz DESTINATION share/man/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
          DESTINATION share/doc/corvella)
endif()

# The Debian package: `scripts/package` runs `cpack -G DEB` in the build.
set(CPACK_PACKAGE_NAME corvella)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Thalmere)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop terminal for working with AI coding agents")
set(CPACK_PACKAGE_DESCRIPTION
    "Corvella is a desktop terminal in which coding agents work side by side:
tabs of panes on this computer or on saved SSH servers, each showing
whether its agent is working, waiting for an answer or done.

Agents in its panes hand each other tasks, read each other's answers and
move files with the corvella tool, with a person approving what matters.
Projects reopen their tabs and panes in their folders, recipes start a
saved set of tabs in one step, and desktop notifications say when an
agent asks a question or finishes.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Thalmere <support@thalmere.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkexec runs the root installer of updates (polkitd answers it); apt-get
# installs them. The page draws colour pictographs and signs such as U+29C9
# that a stock desktop's fonts lack.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "polkitd, pkexec, apt, fonts-noto-color-emoji, fonts-symbola")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
