# The product's programs as they ship: unused sections dropped, then the debug
# information moved into <program>.debug beside the program, which names that file and
# its CRC in a .gnu_debuglink section so that a debugger finds it for a crash dump;
# last, when the build has a certificate (cmake/Signing.cmake), the Authenticode
# signature, which adds a certificate table and changes no section, so the debug file
# still matches the signed program.
function(tolmaric_release_program target)
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  # The link name is the debug file's own name; it is made in the program's folder.
  # objcopy stamps the PE header of what it writes with the current time unless
  # SOURCE_DATE_EPOCH names one: 0 keeps the linker's "no time stamp".
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Debug information of ${target} into $<TARGET_FILE_NAME:${target}>.debug"
    VERBATIM)
  if(TOLMARIC_SIGN_FILE)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${TOLMARIC_SIGN_FILE} $<TARGET_FILE:${target}>
      COMMENT "Authenticode signature of ${target}"
      VERBATIM)
    # Signed again whenever the signing settings change.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${TOLMARIC_SIGN_FILE})
  endif()
endfunction()

# The version information block that both programs' resource scripts include.
set(TOLMARIC_VERSION_RC ${CMAKE_CURRENT_LIST_DIR}/VersionInfo.rc)
