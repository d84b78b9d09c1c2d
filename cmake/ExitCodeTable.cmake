# Reads the exit codes of TolmaricSetup.exe and Uninstall.exe from their table
# (setup/ExitCodes.md): tolmaric_read_exit_codes(TABLE VARIABLE) sets VARIABLE to the
# NAME=CODE pairs of the rows that have a name. Every row of the table must read as
# "| CODE | `NAME` | ..." or, for a code that NSIS sets itself, "| CODE | | ...": a row
# that does not, or a name or code that is there twice, stops the build with the row's
# line, so that no code is left out without a word.
#
#   cmake -DEXIT_CODE_TABLE=FILE -P cmake/ExitCodeTable.cmake    prints the pairs, one a line
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.20)
endif()

function(tolmaric_read_exit_codes table variable)
  file(READ ${table} text)
  # No row's text is needed: a ';' in it would split the row into list items.
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(pairs)
  set(names)
  set(codes)
  set(line_number 0)
  set(table_line 0)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    if(NOT line MATCHES "^\\|")
      if(table_line GREATER 0)
        break()
      endif()
      continue()
    endif()
    math(EXPR table_line "${table_line} + 1")
    # The header and the line under it.
    if(table_line LESS_EQUAL 2)
      continue()
    endif()
    if(NOT line MATCHES "^\\| ([0-9]+) \\| (`(EXIT_[A-Z0-9_]+)` )?\\|")
      message(FATAL_ERROR "${table}:${line_number}: a row that is not \"| CODE | `NAME` | ...\" "
                          "or \"| CODE | | ...\": ${line}")
    endif()
    set(code ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_3})
    if(code IN_LIST codes)
      message(FATAL_ERROR "${table}:${line_number}: the code ${code} is in the table twice")
    endif()
    list(APPEND codes ${code})
    if(name)
      if(name IN_LIST names)
        message(FATAL_ERROR "${table}:${line_number}: ${name} is in the table twice")
      endif()
      list(APPEND names ${name})
      list(APPEND pairs "${name}=${code}")
    endif()
  endforeach()
  if(NOT pairs)
    message(FATAL_ERROR "${table}: no exit code found")
  endif()
  set(${variable} ${pairs} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED EXIT_CODE_TABLE)
  tolmaric_read_exit_codes(${EXIT_CODE_TABLE} pairs)
  foreach(pair IN LISTS pairs)
    message(STATUS "${pair}")
  endforeach()
endif()
