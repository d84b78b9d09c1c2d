# The product's rules, each stated once (the top CMakeLists.txt; the exit codes in
# setup/ExitCodes.md), written out for each language that reads them, into
# TOLMARIC_GENERATED_DIR:
# - ProductRules.h for the programs (C++);
# - ProductRules.nsh for the setup script (NSIS);
# - product_rules.py for the Wine scenarios (Python), by setup/CMakeLists.txt, which adds
#   how it runs make_package.py.

# The exit codes: every row of the table that has a name, as NAME=CODE pairs in
# TOLMARIC_EXIT_CODES. A row's texts may hold a ';', which splits it into more list items
# than one: only the item that starts the row matches.
set(exit_code_table ${PROJECT_SOURCE_DIR}/setup/ExitCodes.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${exit_code_table})
file(STRINGS ${exit_code_table} exit_code_rows REGEX "^\\| [0-9]+ \\| `")
set(TOLMARIC_EXIT_CODES)
set(exit_code_names)
set(exit_code_values)
foreach(row IN LISTS exit_code_rows)
  if(NOT row MATCHES "^\\| ([0-9]+) \\| `(EXIT_[A-Z0-9_]+)` \\|")
    continue()
  endif()
  if(CMAKE_MATCH_2 IN_LIST exit_code_names OR CMAKE_MATCH_1 IN_LIST exit_code_values)
    message(FATAL_ERROR "${exit_code_table}: ${CMAKE_MATCH_2} or ${CMAKE_MATCH_1} is in the table twice")
  endif()
  list(APPEND exit_code_names ${CMAKE_MATCH_2})
  list(APPEND exit_code_values ${CMAKE_MATCH_1})
  list(APPEND TOLMARIC_EXIT_CODES "${CMAKE_MATCH_2}=${CMAKE_MATCH_1}")
endforeach()
if(NOT TOLMARIC_EXIT_CODES)
  message(FATAL_ERROR "${exit_code_table}: no exit code found")
endif()

set(nsis_exit_codes)
set(cpp_exit_codes)
foreach(code IN LISTS TOLMARIC_EXIT_CODES)
  string(REPLACE "=" ";" pair "${code}")
  list(GET pair 0 code_name)
  list(GET pair 1 code_value)
  string(APPEND nsis_exit_codes "!define ${code_name} ${code_value}\n")
  string(APPEND cpp_exit_codes "inline constexpr DWORD ${code_name} = ${code_value};\n")
endforeach()

# C++ string literals double their backslashes.
string(REPLACE "\\" "\\\\" uninstall_key_cpp "${TOLMARIC_UNINSTALL_KEY}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/ProductRules.h.in ${TOLMARIC_GENERATED_DIR}/ProductRules.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ProductRules.nsh.in ${TOLMARIC_GENERATED_DIR}/ProductRules.nsh @ONLY)
