# The release tests, under Wine with the Windows build's tests. Included by
# cmake/release.cmake.
#   release_version  every place that shows the version shows CMake's
#   release_package  the zip's entries, the programs' PE time stamps, the
#                    client tarball's compression, release.sh's refusals
#   release_notices  THIRD_PARTY_NOTICES.txt against the link maps and the
#                    toolchain's Debian copyright files
#   release_sbom     the bills of materials against what the build used,
#                    and against the CycloneDX schema
#   release_sign     a signed release end to end with a throwaway authority
# The last two run Ninja in this build folder (release.sh brings its package
# up to date, sbom.py reads the dependency log), one at a time. They run on
# Debian's own Python, which has python3-pefile and python3-jsonschema (a
# python3 earlier on PATH may not).
find_program(OSTREL_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
find_program(OSTREL_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(release_env
  "OSTREL_VERSION=${PROJECT_VERSION}"
  "OSTREL_BUILD_DIR=${CMAKE_BINARY_DIR}"
  "OSTREL_HOST_EXE=$<TARGET_FILE:native-host>"
  "OSTREL_INSTALLER_EXE=$<TARGET_FILE:ostrel-install>"
  "OSTREL_ECHO_EXE=$<TARGET_FILE:e2e_echo>"
  "OSTREL_ZIP=${OSTREL_ZIP}"
  "OSTREL_SOURCE_DATE_EPOCH=${OSTREL_SOURCE_DATE_EPOCH}"
  "OSTREL_CXX=${CMAKE_CXX_COMPILER}"
  "OSTREL_RC=${CMAKE_RC_COMPILER}"
  "OSTREL_OBJDUMP=${OSTREL_OBJDUMP}")
foreach(name version package notices sbom sign)
  add_test(NAME release_${name} COMMAND ${OSTREL_DEBIAN_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/${name}_test.py)
  set_tests_properties(release_${name} PROPERTIES ENVIRONMENT "${release_env}")
endforeach()
set_tests_properties(release_sbom PROPERTIES RESOURCE_LOCK windows_build_folder)
# The signed installer's status takes the user's installer run lock, which the
# installer's own process tests hold.
set_tests_properties(release_sign PROPERTIES RESOURCE_LOCK "windows_build_folder;ostrel_user_registry")
