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

# corvella_test(NAME <exe> DEPS <targets...>)
# One GoogleTest program per tests/<subsystem> folder, from every *_test.cpp.
function(corvella_test target)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    CORVELLA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CORVELLA_BINARY_DIR="${CMAKE_BINARY_DIR}"
    CORVELLA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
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
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES PROPERTIES ${properties})
endfunction()
