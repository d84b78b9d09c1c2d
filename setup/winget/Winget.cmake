# The winget manifest of this version for both installers (setup/winget): written by
# make_manifests.py once both packages are built, into build/<preset>/winget. Included by
# setup/CMakeLists.txt after the two packages.
set(TOLMARIC_DOWNLOAD_URL "https://downloads.example.com/tolmaric" CACHE STRING
    "Where a release publishes the two installers: the winget manifest's InstallerUrl is <this>/<version>/<file>")
set(winget_out ${CMAKE_BINARY_DIR}/winget)
set(winget_identifier ${TOLMARIC_COMPANY_NAME}.${TOLMARIC_PRODUCT_NAME})
set(winget_folder ${winget_out}/${winget_identifier}/${PROJECT_VERSION})
set(winget_files ${winget_folder}/${winget_identifier}.yaml ${winget_folder}/${winget_identifier}.installer.yaml
                 ${winget_folder}/${winget_identifier}.locale.en-US.yaml)
add_custom_command(
  OUTPUT ${winget_files}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/winget/make_manifests.py --version ${PROJECT_VERSION}
          --company ${TOLMARIC_COMPANY_NAME} --product ${TOLMARIC_PRODUCT_NAME}
          --description "Turns the WLAN radios on and off to follow the laptop's radio switch."
          --exit-codes ${PROJECT_SOURCE_DIR}/setup/ExitCodes.md --setup-exe ${setup_package} --msi ${msi_package}
          --msi-contents ${msi_work}/msi_contents.json --uninstall-key ${TOLMARIC_UNINSTALL_KEY}
          --url ${TOLMARIC_DOWNLOAD_URL} --out ${winget_out}
  DEPENDS winget/make_manifests.py ${PROJECT_SOURCE_DIR}/setup/ExitCodes.md ${setup_package} ${msi_package}
          ${msi_work}/msi_contents.json
  COMMENT "winget manifest ${winget_identifier} ${PROJECT_VERSION}"
  VERBATIM)
add_custom_target(TolmaricWinget ALL DEPENDS ${winget_files})
