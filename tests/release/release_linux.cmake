# The Linux release tests, natively in the builds that make the package
# tarball (the release preset's tests; the linux preset, which release.sh
# uses, has none). Included by cmake/release_linux.cmake.
#   release_linux_package  the tarball's entries, the programs' ELF form and
#                          version line, tar_files.py's modes
#   release_linux_sbom     the bills of materials and the notices against
#                          what the Linux programs link in, and the
#                          CycloneDX schema
# On Debian's own Python, which has python3-pefile and python3-jsonschema.
find_program(OSTREL_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(release_linux_env
  "OSTREL_VERSION=${PROJECT_VERSION}"
  "OSTREL_LINUX_BUILD_DIR=${CMAKE_BINARY_DIR}"
  "OSTREL_LINUX_HOST=$<TARGET_FILE:native-host>"
  "OSTREL_LINUX_INSTALLER=$<TARGET_FILE:ostrel-install>"
  "OSTREL_TARBALL=${OSTREL_TARBALL}"
  "OSTREL_SOURCE_DATE_EPOCH=${OSTREL_SOURCE_DATE_EPOCH}"
  "OSTREL_LINUX_CXX=${CMAKE_CXX_COMPILER}")
foreach(name package sbom)
  add_test(NAME release_linux_${name}
           COMMAND ${OSTREL_DEBIAN_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/linux_${name}_test.py)
  set_tests_properties(release_linux_${name} PROPERTIES ENVIRONMENT "${release_linux_env}")
endforeach()
