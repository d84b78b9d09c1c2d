# Host tests: GoogleTest built from Debian's sources with the same sanitizer flags as the
# code under test, so TSan and ASan see into the test framework too.
if(EXISTS /usr/src/googletest/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()

include(GoogleTest)

# One test program per area, labelled unit, or concurrency for the programs that also run
# under TSan. Every program starts from winsim's test main and may use its fixture
# (winsim_testing, winsim/tests/).
function(tolmaric_test name)
  cmake_parse_arguments(ARG "CONCURRENCY" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} winsim_testing)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set(label unit)
  if(ARG_CONCURRENCY)
    set(label concurrency)
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} TIMEOUT 60 DISCOVERY_TIMEOUT 60)
endfunction()
