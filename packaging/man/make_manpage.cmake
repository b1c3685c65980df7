# cmake -DTOOL=... -DTEMPLATE=... -DOUT=... -DPROJECT_VERSION=... -P make_manpage.cmake
# Writes the tool's manual page from TEMPLATE with the tool's own --help text
# in place of @USAGE@, so the two cannot drift apart, and gzips it as Debian
# wants it (no name or time stamp in the header, so builds are reproducible).
# The tool prints its help on standard error.
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE USAGE ERROR_VARIABLE USAGE RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR USAGE STREQUAL "")
  message(FATAL_ERROR "${TOOL} --help failed (${status})")
endif()
string(REGEX REPLACE "\n+$" "" USAGE "${USAGE}")
# roff: a backslash is an escape, a line may not start with a control
# character, and an option's dashes are minus signs.
string(REPLACE "\\" "\\e" USAGE "${USAGE}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" USAGE "${USAGE}")
string(REPLACE "--" "\\-\\-" USAGE "${USAGE}")
string(REGEX REPLACE "([ [(|])-" "\\1\\\\-" USAGE "${USAGE}")
configure_file(${TEMPLATE} ${OUT} @ONLY)
execute_process(COMMAND gzip -9nf ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${OUT} failed")
endif()
