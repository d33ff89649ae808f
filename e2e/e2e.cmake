# Process-level tests of the real executable under Wine, and the helper
# programs they and the measurements use. Included by the top CMakeLists.txt
# for Windows builds with tests.

# Frames in, the same frames out: the baseline for the round-trip and start-up
# measurements, linked like the shipped program.
add_executable(e2e_echo WIN32 ${CMAKE_SOURCE_DIR}/e2e/echo.cc)
target_link_libraries(e2e_echo PRIVATE nativehost_windows)
target_link_options(e2e_echo PRIVATE -mwindows -s)

# The fault guard driven through each kind of fault.
add_executable(e2e_fault_probe WIN32 ${CMAKE_SOURCE_DIR}/e2e/fault_probe.cc)
target_link_libraries(e2e_fault_probe PRIVATE nativehost_program)
target_link_options(e2e_fault_probe PRIVATE -municode -mwindows)

# What DPAPI and a flushed file replacement cost under this Windows (or Wine).
add_executable(e2e_wine_costs ${CMAKE_SOURCE_DIR}/e2e/wine_costs.cc)
target_link_libraries(e2e_wine_costs PRIVATE ostrel_warnings crypt32)
target_compile_definitions(e2e_wine_costs PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_options(e2e_wine_costs PRIVATE -municode)

find_program(OSTREL_PYTHON python3 REQUIRED)
find_program(OSTREL_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
add_test(NAME e2e_host COMMAND ${OSTREL_PYTHON} ${CMAKE_SOURCE_DIR}/e2e/host_test.py)
set_tests_properties(e2e_host PROPERTIES ENVIRONMENT
  "OSTREL_HOST_EXE=$<TARGET_FILE:native-host>;OSTREL_PROBE_EXE=$<TARGET_FILE:e2e_fault_probe>;OSTREL_ECHO_EXE=$<TARGET_FILE:e2e_echo>;OSTREL_OBJDUMP=${OSTREL_OBJDUMP}")

# The installer under Wine: registry values read back through the wide
# registry calls, and a stand-in host that fails --version and marks each start.
add_executable(e2e_reg_probe ${CMAKE_SOURCE_DIR}/e2e/reg_probe.cc)
target_link_libraries(e2e_reg_probe PRIVATE nativehost_windows)
target_link_options(e2e_reg_probe PRIVATE -municode)
add_executable(e2e_fake_host ${CMAKE_SOURCE_DIR}/e2e/fake_host.cc)
target_link_libraries(e2e_fake_host PRIVATE nativehost_windows)
target_link_options(e2e_fake_host PRIVATE -municode)
# The host's version resource, so the installer takes the stand-in for the host
# (cmake/release.cmake sets the product's names).
set(OSTREL_RC_FILENAME native-host.exe)
set(OSTREL_RC_INTERNAL_NAME native-host)
set(OSTREL_RC_DESCRIPTION "A stand-in for the Ostrel native host in the installer's tests")
set(OSTREL_RC_ICON ${CMAKE_SOURCE_DIR}/packaging/icon/ostrel.ico)
set(OSTREL_RC_MANIFEST ${CMAKE_BINARY_DIR}/generated/e2e_fake_host.manifest)
configure_file(${CMAKE_SOURCE_DIR}/cmake/program.manifest.in ${OSTREL_RC_MANIFEST} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_BINARY_DIR}/generated/e2e_fake_host.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/e2e_fake_host.rc PROPERTIES
  OBJECT_DEPENDS "${OSTREL_RC_ICON};${OSTREL_RC_MANIFEST}")
add_library(e2e_fake_host-version OBJECT ${CMAKE_BINARY_DIR}/generated/e2e_fake_host.rc)
target_link_libraries(e2e_fake_host PRIVATE e2e_fake_host-version)
set(OSTREL_INSTALL_TEST_ENV
  "OSTREL_VERSION=${PROJECT_VERSION};OSTREL_HOST_EXE=$<TARGET_FILE:native-host>;OSTREL_INSTALLER_EXE=$<TARGET_FILE:ostrel-install>;OSTREL_ECHO_EXE=$<TARGET_FILE:e2e_echo>;OSTREL_REG_PROBE_EXE=$<TARGET_FILE:e2e_reg_probe>;OSTREL_FAKE_HOST_EXE=$<TARGET_FILE:e2e_fake_host>;OSTREL_ZIP=${OSTREL_ZIP};OSTREL_OBJDUMP=${OSTREL_OBJDUMP}")
add_test(NAME e2e_install COMMAND ${OSTREL_PYTHON} ${CMAKE_SOURCE_DIR}/e2e/install_test.py)
set_tests_properties(e2e_install PROPERTIES ENVIRONMENT "${OSTREL_INSTALL_TEST_ENV}")
# Kills at random moments and concurrent runs; they share the user's registry
# keys and run mutex with e2e_install, so never at the same time.
add_test(NAME e2e_install_kills COMMAND ${OSTREL_PYTHON} ${CMAKE_SOURCE_DIR}/e2e/install_kill_test.py)
set_tests_properties(e2e_install_kills PROPERTIES ENVIRONMENT "${OSTREL_INSTALL_TEST_ENV}"
  RESOURCE_LOCK ostrel_user_registry)
set_tests_properties(e2e_install PROPERTIES RESOURCE_LOCK ostrel_user_registry)

# scripts/dev-host.sh in scratch checkouts, with the host built here.
add_test(NAME e2e_dev_host COMMAND ${OSTREL_PYTHON} ${CMAKE_SOURCE_DIR}/e2e/dev_host_test.py)
set_tests_properties(e2e_dev_host PROPERTIES ENVIRONMENT "OSTREL_HOST_EXE=$<TARGET_FILE:native-host>")
