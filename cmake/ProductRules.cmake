# The product's rules, each stated once (the top CMakeLists.txt; the exit codes in
# setup/ExitCodes.md), written out for each language that reads them, into
# TOLMARIC_GENERATED_DIR:
# - ProductRules.h for the programs (C++);
# - ProductRules.nsh for the setup script (NSIS);
# - product_rules.py for the Wine scenarios (Python); setup/CMakeLists.txt writes it again
#   with how it runs make_package.py (a build without the setup has no PACKAGE_COMMAND).

# The exit codes: every row of the table that has a name, as NAME=CODE pairs in
# TOLMARIC_EXIT_CODES; a row that cannot be read fails the build.
include(${CMAKE_CURRENT_LIST_DIR}/ExitCodeTable.cmake)
set(exit_code_table ${PROJECT_SOURCE_DIR}/setup/ExitCodes.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${exit_code_table})
tolmaric_read_exit_codes(${exit_code_table} TOLMARIC_EXIT_CODES)

set(nsis_exit_codes)
set(cpp_exit_codes)
foreach(code IN LISTS TOLMARIC_EXIT_CODES)
  string(REPLACE "=" ";" pair "${code}")
  list(GET pair 0 code_name)
  list(GET pair 1 code_value)
  string(APPEND nsis_exit_codes "!define ${code_name} ${code_value}\n")
  string(APPEND cpp_exit_codes "inline constexpr DWORD ${code_name} = ${code_value};\n")
endforeach()

# C and Python string literals double their backslashes and escape their quotation marks.
function(tolmaric_string_literal variable value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()
# A Python list of string literals, one for each argument after the variable's name.
function(tolmaric_python_list variable)
  set(items)
  foreach(argument IN LISTS ARGN)
    tolmaric_string_literal(argument "${argument}")
    list(APPEND items "\"${argument}\"")
  endforeach()
  list(JOIN items ", " items)
  set(${variable} "${items}" PARENT_SCOPE)
endfunction()
tolmaric_string_literal(uninstall_key_literal "${TOLMARIC_UNINSTALL_KEY}")
tolmaric_string_literal(service_description_literal "${TOLMARIC_SERVICE_DESCRIPTION}")
tolmaric_string_literal(log_file_literal "${TOLMARIC_LOG_FOLDER}\\${TOLMARIC_LOG_FILE_NAME}")

set(python_exit_codes)
foreach(code IN LISTS TOLMARIC_EXIT_CODES)
  string(REPLACE "=" " = " code "${code}")
  string(APPEND python_exit_codes "${code}\n")
endforeach()
if(NOT DEFINED python_package_command)
  set(python_package_command)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/ProductRules.h.in ${TOLMARIC_GENERATED_DIR}/ProductRules.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ProductRules.nsh.in ${TOLMARIC_GENERATED_DIR}/ProductRules.nsh @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/product_rules.py.in ${TOLMARIC_GENERATED_DIR}/product_rules.py @ONLY)
