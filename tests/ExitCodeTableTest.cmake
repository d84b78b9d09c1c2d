# The exit codes' reader (cmake/ExitCodeTable.cmake) on small tables: the pairs it gives
# for one it can read, and for each fault the one line that stops the build.
#   cmake -DREADER=cmake/ExitCodeTable.cmake -DWORK=DIR -P tests/ExitCodeTableTest.cmake
cmake_minimum_required(VERSION 3.20)

set(header "# Exit codes\n\n| Exit code | Name | Setup | Uninstall.exe |\n|---|---|---|---|\n")
file(MAKE_DIRECTORY ${WORK})

# Runs the reader on a table of `rows`, followed by text and a line that only looks like a
# row. A readable table: the output is exactly `expected`; else the run fails and its
# output holds `expected` (CMake's line breaks read as blanks).
function(expect_reader case rows readable expected)
  set(table ${WORK}/${case}.md)
  file(WRITE ${table} "${header}${rows}\nText after the table.\n| not | a | row |\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DEXIT_CODE_TABLE=${table} -P ${READER}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "\n *" " " said "${out}${err}")
  string(STRIP "${said}" said)
  string(REPLACE "@TABLE@" "${table}" expected "${expected}")
  string(FIND "${said}" "${expected}" found)
  if(readable AND (NOT result EQUAL 0 OR NOT said STREQUAL expected))
    message(SEND_ERROR "${case}: exit code ${result}, said\n  ${said}\nexpected exactly\n  ${expected}")
  elseif(NOT readable AND (result EQUAL 0 OR found EQUAL -1))
    message(SEND_ERROR "${case}: exit code ${result}, said\n  ${said}\nexpected a failure with\n  ${expected}")
  endif()
endfunction()

expect_reader(readable
  "| 0 | | installed | removed |\n| 10 | `EXIT_ONE` | a; b | |\n| 20 | `EXIT_TWO` | | gone |\n" TRUE
  "-- EXIT_ONE=10 -- EXIT_TWO=20")
expect_reader(name_without_quotes "| 0 | | installed | |\n| 10 | EXIT_ONE | text | |\n" FALSE
  "@TABLE@:6: a row that is not \"| CODE | `NAME` | ...\" or \"| CODE | | ...\": | 10 | EXIT_ONE | text | |")
expect_reader(code_not_a_number "| 1O | `EXIT_ONE` | text | |\n" FALSE
  "@TABLE@:5: a row that is not \"| CODE | `NAME` | ...\" or \"| CODE | | ...\": | 1O | `EXIT_ONE` | text | |")
expect_reader(name_twice "| 10 | `EXIT_ONE` | a | |\n| 11 | `EXIT_ONE` | b | |\n" FALSE
  "@TABLE@:6: EXIT_ONE is in the table twice")
expect_reader(code_twice "| 10 | `EXIT_ONE` | a | |\n| 10 | `EXIT_TWO` | b | |\n" FALSE
  "@TABLE@:6: the code 10 is in the table twice")
expect_reader(no_name "| 0 | | installed | |\n" FALSE "@TABLE@: no exit code found")
