# The installed layout, and the build tree's copy of it.
#
#   bin/corvella-desktop, bin/corvella-daemon   the programs, side by side
#   share/corvella/bin/corvella                  the tools folder: first on
#                                                every pane's PATH, so it
#                                                holds the tool alone
#   share/applications/corvella.desktop, share/icons/hicolor/scalable/apps/corvella.svg
#
# The program finds its tools folder as ../share/corvella/bin beside itself,
# so the destinations are fixed, not taken from GNUInstallDirs.
set(CORVELLA_TOOLS_DIR share/corvella/bin)

# The build tree keeps every program (and every test) in bin/; its tools
# folder links to the tool alone, so `corvella` is found by name in the
# panes of a program started from the build tree too.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/${CORVELLA_TOOLS_DIR})
file(CREATE_LINK ../../../bin/corvella ${CMAKE_BINARY_DIR}/${CORVELLA_TOOLS_DIR}/corvella SYMBOLIC)

foreach(program corvella-desktop corvella-daemon)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
  endif()
endforeach()
if(TARGET corvella)
  install(TARGETS corvella RUNTIME DESTINATION ${CORVELLA_TOOLS_DIR})
endif()
if(TARGET corvella-desktop)
  install(FILES ${CMAKE_SOURCE_DIR}/src/shell/program/corvella.desktop DESTINATION share/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/src/shell/program/corvella.svg DESTINATION share/icons/hicolor/scalable/apps)
endif()
