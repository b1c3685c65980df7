# corvella_library(NAME <target> DEPS <targets...>)
# A subsystem library from every .cpp in the calling folder. Globbing keeps
# each folder's file list in one place: the folder itself.
function(corvella_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# corvella_test(NAME <exe> DEPS <targets...> [ACCOUNT_HOME <gtest filter>])
# One GoogleTest program per tests/<subsystem> folder, from every *_test.cpp.
# ACCOUNT_HOME names the cases that take the SSH test account's home lock
# (AccountHomeLock in tests/ssh/peers.hpp).
function(corvella_test target)
  cmake_parse_arguments(ARG "" "ACCOUNT_HOME" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} corvella_test_main corvella_test_paths GTest::gmock)
  include(GoogleTest)
  # Parameter values stay out of the CTest names: a struct parameter prints
  # as its raw bytes, which differ from one run to the next. Parameterised
  # suites name their cases instead.
  # Each case gets a time-out of its own, far beyond what the cases that
  # start real shells, servers or programs need on a loaded two-core
  # machine: it only ends a case that hangs, without taking the run down.
  if(CORVELLA_SANITIZE)
    set(case_timeout 900)
  else()
    set(case_timeout 300)
  endif()
  set(properties TIMEOUT ${case_timeout})
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ACCOUNT_HOME)
    # Those cases take turns at the account's home whatever ctest does; told
    # so, ctest starts one only when no other holds it, instead of letting
    # a dozen of them sit in the file lock on their own time-out and on the
    # run's job slots. The lock file still keeps other checkouts' runs out.
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES TEST_FILTER "-${ARG_ACCOUNT_HOME}"
      PROPERTIES ${properties})
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES TEST_FILTER "${ARG_ACCOUNT_HOME}"
      PROPERTIES ${properties} RESOURCE_LOCK sshtest_account_home)
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES PROPERTIES ${properties})
  endif()
endfunction()

# corvella_e2e_test(<name> TIMEOUT <s> COMMAND <args...> [ENVIRONMENT <k=v...>] [LABELS <labels...>]
#                   [COST <n>])
# A suite of the real program under WebDriver. Each brings its own X server
# (CORVELLA_E2E_OWN_DISPLAY) and session bus, so suites run beside each other
# and beside the unit tests; they take one "e2e_slots" each (scripts/test
# hands ctest the slots); and they start first, being the longest, the
# longest of them (a higher COST) before the others, so that no long one is
# left to run alone at the end.
function(corvella_e2e_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;COST" "COMMAND;ENVIRONMENT;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS e2e)
  endif()
  if(NOT ARG_COST)
    set(ARG_COST 100000)
  endif()
  add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} SKIP_RETURN_CODE 77 LABELS "${ARG_LABELS}"
    ENVIRONMENT "CORVELLA_E2E_OWN_DISPLAY=1;${ARG_ENVIRONMENT}" RESOURCE_GROUPS "e2e_slots:1" COST ${ARG_COST})
endfunction()

# The slots of end-to-end suites that run at once: one per four cores, one
# at least. Each keeps the program, its web page and its shells busy, and
# their scenarios wait for what a person would see, so more of them than
# that starve each other on a small machine.
function(corvella_e2e_slots file)
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  math(EXPR slots "${cores} / 4")
  if(slots LESS 1)
    set(slots 1)
  endif()
  file(WRITE ${file}
    "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"e2e_slots\": [{\"id\": \"0\", \"slots\": ${slots}}]}]}\n")
endfunction()
