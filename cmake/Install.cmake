# The installed layout (the Debian package's, under /usr):
#
#   lib/corvella/corvella-desktop, corvella-daemon   the programs, side by side
#   lib/corvella/corvella-install-update             the root installer of updates
#   lib/corvella/bin/corvella                        the tools folder: first on
#                                                    every pane's PATH, so it
#                                                    holds the tool alone
#   bin/corvella-desktop, bin/corvella               links into lib/corvella
#   share/applications/com.thalmere.corvella.desktop
#   share/icons/hicolor/{32x32,128x128,256x256}/apps/corvella.png
#   share/icons/hicolor/scalable/apps/corvella.svg
#   share/polkit-1/actions/com.thalmere.corvella.install-update.policy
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
endif()

# The Debian package: `scripts/package` runs `cpack -G DEB` in the build.
set(CPACK_PACKAGE_NAME corvella)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Thalmere)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "A desktop terminal for AI coding agents")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Thalmere <support@thalmere.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkexec runs the root installer of updates; apt-get installs them. The
# page draws colour pictographs and signs such as U+29C9 that a stock
# desktop's fonts lack.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec | policykit-1, apt, fonts-noto-color-emoji, fonts-symbola")
include(CPack)
