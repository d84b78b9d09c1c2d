# Authenticode signatures (SHA-256, made with osslsigncode) on what ships: Tolmaric.exe
# and Morvathen.exe after their release steps, and the setup package and the
# Uninstall.exe it carries, through makensis. The certificate and its key are files
# that the build is given; nothing of them is in the repository. Without them every
# file is left unsigned, and configuring says so.
#
# The signing time in every signature is fixed (TOLMARIC_SIGNING_TIME), so that two
# builds with the same certificate give the same bytes. A release adds a time stamp of a
# time-stamp server (TOLMARIC_TIMESTAMP_URL); its signatures then carry the server's
# time, and that build is no longer byte for byte reproducible (see README.md).
set(TOLMARIC_SIGNING_CERTIFICATE "" CACHE FILEPATH
    "Code-signing certificate, PEM or DER (a PEM file may carry its chain after it); empty: unsigned")
set(TOLMARIC_SIGNING_KEY "" CACHE FILEPATH "Private key of the code-signing certificate, PEM or DER")
set(TOLMARIC_SIGNING_PASSWORD_FILE "" CACHE FILEPATH "File that holds the key's password, for an encrypted key")
set(TOLMARIC_SIGNING_TIME "" CACHE STRING
    "Signing time of every signature, in Unix seconds; empty: SOURCE_DATE_EPOCH, else the time of the last commit")
set(TOLMARIC_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamp server for a release's signatures; empty: no time stamp (reproducible)")

set(TOLMARIC_SIGN_FILE "")
if(TOLMARIC_SIGNING_CERTIFICATE STREQUAL "" AND TOLMARIC_SIGNING_KEY STREQUAL "")
  message(WARNING "No code-signing certificate: Tolmaric.exe, Morvathen.exe, Uninstall.exe and the setup package "
                  "are left unsigned (Windows shows them as from an unknown publisher). Set "
                  "TOLMARIC_SIGNING_CERTIFICATE and TOLMARIC_SIGNING_KEY to sign them.")
  return()
endif()
if(TOLMARIC_SIGNING_CERTIFICATE STREQUAL "" OR TOLMARIC_SIGNING_KEY STREQUAL "")
  message(FATAL_ERROR "Set both TOLMARIC_SIGNING_CERTIFICATE and TOLMARIC_SIGNING_KEY, or neither (unsigned).")
endif()
foreach(input TOLMARIC_SIGNING_CERTIFICATE TOLMARIC_SIGNING_KEY TOLMARIC_SIGNING_PASSWORD_FILE)
  if(NOT ${input} STREQUAL "")
    if(NOT EXISTS "${${input}}")
      message(FATAL_ERROR "${input}: ${${input}} does not exist.")
    endif()
    # The signing script holds the paths in single quotation marks.
    if("${${input}}" MATCHES "'")
      message(FATAL_ERROR "${input}: a path with a single quotation mark is not taken: ${${input}}")
    endif()
  endif()
endforeach()
if(TOLMARIC_TIMESTAMP_URL MATCHES "'")
  message(FATAL_ERROR "TOLMARIC_TIMESTAMP_URL: a URL with a single quotation mark is not taken.")
endif()
find_program(TOLMARIC_OSSLSIGNCODE osslsigncode DOC "Authenticode signing tool (Debian package osslsigncode; run scripts/setup)")
if(NOT TOLMARIC_OSSLSIGNCODE)
  message(FATAL_ERROR "osslsigncode is missing: run scripts/setup (package osslsigncode), or give TOLMARIC_OSSLSIGNCODE.")
endif()

if(TOLMARIC_SIGNING_TIME STREQUAL "")
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(signing_time "$ENV{SOURCE_DATE_EPOCH}")
  else()
    execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE signing_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_result)
    if(NOT git_result EQUAL 0)
      message(FATAL_ERROR "No signing time: set TOLMARIC_SIGNING_TIME (Unix seconds) or SOURCE_DATE_EPOCH; "
                          "outside a git checkout there is no commit time to take.")
    endif()
  endif()
  set(TOLMARIC_SIGNING_TIME "${signing_time}" CACHE STRING
      "Signing time of every signature, in Unix seconds; empty: SOURCE_DATE_EPOCH, else the time of the last commit"
      FORCE)
endif()
if(NOT TOLMARIC_SIGNING_TIME MATCHES "^[0-9]+$")
  message(FATAL_ERROR "TOLMARIC_SIGNING_TIME must be Unix seconds, not \"${TOLMARIC_SIGNING_TIME}\".")
endif()

set(TOLMARIC_SIGN_FILE ${CMAKE_BINARY_DIR}/signing/sign-file)
configure_file(${CMAKE_CURRENT_LIST_DIR}/sign-file.in ${TOLMARIC_SIGN_FILE} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
if(TOLMARIC_TIMESTAMP_URL STREQUAL "")
  message(STATUS "Signing with ${TOLMARIC_SIGNING_CERTIFICATE}, signing time ${TOLMARIC_SIGNING_TIME}, no time stamp")
else()
  message(STATUS "Signing with ${TOLMARIC_SIGNING_CERTIFICATE}, time stamps from ${TOLMARIC_TIMESTAMP_URL}")
endif()
