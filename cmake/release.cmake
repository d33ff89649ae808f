# The release side of the Windows build, included by the top CMakeLists.txt
# once both programs exist:
#  - a version resource in each program, from the project's one version, and
#    beside it the program's icon (packaging/icon/ostrel.ico, drawn by
#    make_icon.py there) and its application manifest
#    (cmake/program.manifest.in);
#  - a link map beside each program, from which the bill of materials is made;
#  - the package zip, ostrel-native-host-<version>-win64.zip, holding both
#    programs, install-native.ps1, INSTALL.txt, LICENSE and
#    THIRD_PARTY_NOTICES.txt (the notices of what the programs link in,
#    written by cmake/notices.py), byte for byte the same from the same files
#    (cmake/zip_files.py);
#  - release.json, which tells scripts/release.sh, cmake/sbom.py and the
#    release tests where all of it is.
# scripts/release.sh turns a build of this into the release folder.

include(${CMAKE_SOURCE_DIR}/cmake/product.cmake)

enable_language(RC)
find_program(OSTREL_PYTHON python3 REQUIRED)

# ostrel_version_resource(TARGET DESCRIPTION): the version resource of
# TARGET's executable. It is compiled as an object library of its own, so the
# C++ options the program's libraries carry never reach the resource compiler.
function(ostrel_version_resource target description)
  set(OSTREL_RC_FILENAME ${target}.exe)
  set(OSTREL_RC_INTERNAL_NAME ${target})
  set(OSTREL_RC_DESCRIPTION "${description}")
  set(OSTREL_RC_ICON ${CMAKE_SOURCE_DIR}/packaging/icon/ostrel.ico)
  set(OSTREL_RC_MANIFEST ${CMAKE_BINARY_DIR}/generated/${target}.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/program.manifest.in ${OSTREL_RC_MANIFEST} @ONLY)
  set(rc ${CMAKE_BINARY_DIR}/generated/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  # The resource compiler reads both files; a change to either rebuilds the resources.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${OSTREL_RC_ICON};${OSTREL_RC_MANIFEST}")
  add_library(${target}-version OBJECT ${rc})
  target_link_libraries(${target} PRIVATE ${target}-version)
  # The link map: which library members and startup files went in.
  target_link_options(${target} PRIVATE -Wl,-Map=${CMAKE_BINARY_DIR}/${target}.map)
endfunction()

ostrel_version_resource(native-host "Ostrel native host: keeps agent connection records for the Ostrel extension")
ostrel_version_resource(ostrel-install "Ostrel native host installer")

set(OSTREL_ZIP_NAME ${OSTREL_PACKAGE_NAME}-${PROJECT_VERSION}-win64.zip)
set(OSTREL_ZIP ${CMAKE_BINARY_DIR}/${OSTREL_ZIP_NAME})
set(OSTREL_PACKAGE_TEXTS
  ${CMAKE_SOURCE_DIR}/packaging/install-native.ps1 ${CMAKE_SOURCE_DIR}/packaging/INSTALL.txt
  ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/THIRD_PARTY_NOTICES.txt)
set(OSTREL_PACKAGE_FILES $<TARGET_FILE:native-host> $<TARGET_FILE:ostrel-install> ${OSTREL_PACKAGE_TEXTS})
add_custom_command(
  OUTPUT ${OSTREL_ZIP}
  COMMAND ${OSTREL_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/zip_files.py ${OSTREL_ZIP} ${OSTREL_SOURCE_DATE_EPOCH}
          ${OSTREL_PACKAGE_FILES}
  DEPENDS native-host ostrel-install ${OSTREL_PACKAGE_TEXTS} ${CMAKE_SOURCE_DIR}/cmake/zip_files.py
  COMMENT "Packing ${OSTREL_ZIP_NAME}"
  VERBATIM)
add_custom_target(package-zip ALL DEPENDS ${OSTREL_ZIP})

string(CONFIGURE [[
{
  "package_name": "@OSTREL_PACKAGE_NAME@",
  "product_name": "@OSTREL_PRODUCT_NAME@",
  "company": "@OSTREL_COMPANY@",
  "copyright": "@OSTREL_COPYRIGHT@",
  "license": "@OSTREL_LICENSE@",
  "version": "@PROJECT_VERSION@",
  "source_date_epoch": @OSTREL_SOURCE_DATE_EPOCH@,
  "source_dir": "@CMAKE_SOURCE_DIR@",
  "zip": "@OSTREL_ZIP@",
  "sbom_name": "@OSTREL_PACKAGE_NAME@-@PROJECT_VERSION@.spdx.json",
  "cyclonedx_name": "@OSTREL_PACKAGE_NAME@-@PROJECT_VERSION@.cdx.json",
  "programs": [
    {"file": "$<TARGET_FILE:native-host>", "map": "@CMAKE_BINARY_DIR@/native-host.map"},
    {"file": "$<TARGET_FILE:ostrel-install>", "map": "@CMAKE_BINARY_DIR@/ostrel-install.map"}
  ],
  "client_dir": "@CMAKE_SOURCE_DIR@/clients/extension",
  "cxx_compiler": "@CMAKE_CXX_COMPILER@",
  "rc_compiler": "@CMAKE_RC_COMPILER@",
  "make_program": "@CMAKE_MAKE_PROGRAM@"
}
]] release_json @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/release.json CONTENT "${release_json}")

# The release tests run the programs under Wine.
if(BUILD_TESTING AND CMAKE_CROSSCOMPILING AND NOT OSTREL_FUZZ)
  include(${CMAKE_SOURCE_DIR}/tests/release/release.cmake)
endif()
