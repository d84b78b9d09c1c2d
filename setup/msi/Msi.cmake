# The Windows Installer package of both programs (setup/msi), beside the setup package:
# make_msi.py builds it with Debian's wixl from Tolmaric.wxs, with the custom actions'
# DLL built here. Included by setup/CMakeLists.txt, whose settings (the test package, the
# DIFXAPI.dll shipped, signing) it shares.
find_program(TOLMARIC_WIXL wixl REQUIRED DOC "msitools' WiX compiler (Debian package wixl; run scripts/setup)")
find_program(TOLMARIC_MSIBUILD msibuild REQUIRED DOC "msitools' table editor (Debian package msitools)")

# The fixed UpgradeCode is one of the product's rules (TOLMARIC_MSI_UPGRADE_CODE, top
# CMakeLists.txt); the ProductCode is derived from it and the version (make_msi.py).

# The deferred custom actions, carried in the package's Binary table: run by the engine
# as SYSTEM, so built and shipped like the programs (release steps, signature).
add_library(TolmaricMsiActions SHARED
  msi/ActionLog.cpp
  msi/CustomActions.cpp
  msi/InstalledProgram.cpp
  msi/ServiceWatch.cpp
  msi/TolmaricMsiActions.def)
set_target_properties(TolmaricMsiActions PROPERTIES PREFIX "")
target_include_directories(TolmaricMsiActions PRIVATE ${PROJECT_SOURCE_DIR}/common ${TOLMARIC_GENERATED_DIR})
# The service removal routine of both programs, run inside the engine's process, and the
# setup core's hold on the service's process (its id confirmed once the process is open).
target_link_libraries(TolmaricMsiActions PRIVATE tolmaric_setup_core tolmaric_common msi advapi32)
tolmaric_release_program(TolmaricMsiActions)

if(TOLMARIC_TEST_PACKAGE)
  set(msi_name Tolmaric-test.msi)
  set(msi_options --test-build)
else()
  set(msi_name Tolmaric.msi)
  set(msi_options)
endif()
if(TOLMARIC_SIGN_FILE)
  list(APPEND msi_options --sign-file ${TOLMARIC_SIGN_FILE})
endif()
set(msi_package ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${msi_name})
set(msi_work ${CMAKE_CURRENT_BINARY_DIR}/msi)
set(msi_command ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/msi/make_msi.py --wixl ${TOLMARIC_WIXL}
                --msibuild ${TOLMARIC_MSIBUILD} --company ${TOLMARIC_COMPANY_NAME} --product ${TOLMARIC_PRODUCT_NAME}
                --upgrade-code ${TOLMARIC_MSI_UPGRADE_CODE} --setup-exe-key ${TOLMARIC_UNINSTALL_KEY})
add_custom_command(
  OUTPUT ${msi_package} ${msi_work}/msi_contents.json
  COMMAND ${msi_command} --version ${PROJECT_VERSION} --programs $<TARGET_FILE_DIR:Tolmaric>
          --difxapi ${shipped_difxapi} --actions $<TARGET_FILE:TolmaricMsiActions> --work ${msi_work}
          --output ${msi_package} ${msi_options}
  DEPENDS msi/make_msi.py msi/Tolmaric.wxs ${shipped_difxapi} Tolmaric Morvathen TolmaricMsiActions
          ${TOLMARIC_SIGN_FILE}
  COMMENT "Windows Installer package ${msi_name}"
  VERBATIM)
add_custom_target(TolmaricMsi ALL DEPENDS ${msi_package})

# How the Wine scenarios make packages of other versions, as product_rules.MSI_COMMAND.
tolmaric_python_list(python_msi_command "${msi_command}")
