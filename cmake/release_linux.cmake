# The release side of the Linux build, included by linux.cmake once both
# programs exist, in builds without sanitizers (the linux preset, which
# scripts/release.sh uses, and the release preset, whose tests check it):
#  - both programs stripped, with a build ID that hashes their content (no
#    path or time is in them: cmake/reproducible.cmake), and a link map
#    beside each, from which the bill of materials and the notices test read
#    what went in;
#  - the package, ostrel-native-host-<version>-linux-x86_64.tar.gz: both
#    programs, INSTALL.txt, LICENSE and THIRD_PARTY_NOTICES.txt under one
#    folder of the same name, byte for byte the same from the same files
#    (cmake/tar_files.py);
#  - release.json, which tells scripts/release.sh, cmake/sbom.py and the
#    release tests where all of it is.
include(${CMAKE_SOURCE_DIR}/cmake/product.cmake)

if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  message(FATAL_ERROR "the Linux package is built for x86-64, not ${CMAKE_SYSTEM_PROCESSOR}")
endif()

foreach(program native-host ostrel-install)
  target_link_options(${program} PRIVATE -s -Wl,--build-id=sha1 -Wl,-Map=${CMAKE_BINARY_DIR}/${program}.map)
endforeach()

set(OSTREL_TARBALL_TOP ${OSTREL_PACKAGE_NAME}-${PROJECT_VERSION}-linux-x86_64)
set(OSTREL_TARBALL ${CMAKE_BINARY_DIR}/${OSTREL_TARBALL_TOP}.tar.gz)
set(OSTREL_LINUX_TEXTS
  ${CMAKE_SOURCE_DIR}/packaging/linux/INSTALL.txt ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/THIRD_PARTY_NOTICES.txt)
add_custom_command(
  OUTPUT ${OSTREL_TARBALL}
  COMMAND ${OSTREL_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/tar_files.py ${OSTREL_TARBALL} ${OSTREL_SOURCE_DATE_EPOCH}
          ${OSTREL_TARBALL_TOP} $<TARGET_FILE:native-host> $<TARGET_FILE:ostrel-install> ${OSTREL_LINUX_TEXTS}
  DEPENDS native-host ostrel-install ${OSTREL_LINUX_TEXTS} ${CMAKE_SOURCE_DIR}/cmake/tar_files.py
          ${CMAKE_SOURCE_DIR}/cmake/repack_tgz.py
  COMMENT "Packing ${OSTREL_TARBALL_TOP}.tar.gz"
  VERBATIM)
add_custom_target(package-tgz ALL DEPENDS ${OSTREL_TARBALL})

string(CONFIGURE [[
{
  "package_name": "@OSTREL_PACKAGE_NAME@",
  "product_name": "@OSTREL_PRODUCT_NAME@",
  "company": "@OSTREL_COMPANY@",
  "copyright": "@OSTREL_COPYRIGHT@",
  "license": "@OSTREL_LICENSE@",
  "version": "@PROJECT_VERSION@",
  "platform": "linux-x86_64",
  "source_date_epoch": @OSTREL_SOURCE_DATE_EPOCH@,
  "source_dir": "@CMAKE_SOURCE_DIR@",
  "tarball": "@OSTREL_TARBALL@",
  "sbom_name": "@OSTREL_PACKAGE_NAME@-@PROJECT_VERSION@.spdx.json",
  "cyclonedx_name": "@OSTREL_PACKAGE_NAME@-@PROJECT_VERSION@.cdx.json",
  "programs": [
    {"file": "$<TARGET_FILE:native-host>", "map": "@CMAKE_BINARY_DIR@/native-host.map"},
    {"file": "$<TARGET_FILE:ostrel-install>", "map": "@CMAKE_BINARY_DIR@/ostrel-install.map"}
  ],
  "client_dir": "@CMAKE_SOURCE_DIR@/clients/extension",
  "cxx_compiler": "@CMAKE_CXX_COMPILER@",
  "make_program": "@CMAKE_MAKE_PROGRAM@"
}
]] release_json @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/release.json CONTENT "${release_json}")

if(BUILD_TESTING)
  include(${CMAKE_SOURCE_DIR}/tests/release/release_linux.cmake)
endif()
