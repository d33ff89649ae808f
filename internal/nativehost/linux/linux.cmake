# The Linux record store (the Secret Service through libsecret) and its tests.
# Included by the top CMakeLists.txt in native (non-WIN32), non-fuzz builds;
# the library is defined with or without tests.
#
# libsecret and GLib are compiled against (their headers, through pkg-config)
# and never linked: the store opens them at run time (secret_service_api.cc),
# so a machine without them still runs the host and gets a clear answer.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(OSTREL_LIBSECRET REQUIRED libsecret-1)

add_library(nativehost_linux STATIC
  ${CMAKE_SOURCE_DIR}/internal/nativehost/linux/platform_linux.cc
  ${CMAKE_SOURCE_DIR}/internal/nativehost/linux/secret_service_api.cc
  ${CMAKE_SOURCE_DIR}/internal/nativehost/linux/store_linux.cc)
target_link_libraries(nativehost_linux PUBLIC nativehost_core ${CMAKE_DL_LIBS} Threads::Threads)
target_include_directories(nativehost_linux SYSTEM PUBLIC ${OSTREL_LIBSECRET_INCLUDE_DIRS})
# Only the compile options pkg-config gives (-pthread); none of its libraries.
target_compile_options(nativehost_linux PUBLIC ${OSTREL_LIBSECRET_CFLAGS_OTHER})

# The start-up's pieces from this platform, for the programs: a library of
# its own, linked before the platform's.
add_library(nativehost_program STATIC ${CMAKE_SOURCE_DIR}/internal/nativehost/this_platform.cc)
target_link_libraries(nativehost_program PUBLIC nativehost_linux)

# The program. libstdc++ and libgcc are linked in, glibc stays dynamic, so
# one build runs on any x86-64 distribution with glibc 2.36 or later (what
# Debian 12's static runtime asks for; the sanitizer builds link the usual
# way).
add_executable(native-host ${CMAKE_SOURCE_DIR}/cmd/native-host/main_linux.cc)
target_link_libraries(native-host PRIVATE nativehost_program)
if(NOT OSTREL_SANITIZE)
  target_link_options(native-host PRIVATE -static-libstdc++ -static-libgcc)
endif()

# The installer's Linux side, on top of the host's code (its store included).
add_library(installer_linux STATIC
  ${CMAKE_SOURCE_DIR}/internal/installer/linux/files_linux.cc
  ${CMAKE_SOURCE_DIR}/internal/installer/linux/host_process_linux.cc
  ${CMAKE_SOURCE_DIR}/internal/installer/linux/install_linux.cc
  ${CMAKE_SOURCE_DIR}/internal/installer/linux/installation_linux.cc
  ${CMAKE_SOURCE_DIR}/internal/installer/linux/installer_linux.cc
  ${CMAKE_SOURCE_DIR}/internal/installer/linux/layout_linux.cc
  ${CMAKE_SOURCE_DIR}/internal/installer/linux/status_linux.cc
  ${CMAKE_SOURCE_DIR}/internal/installer/linux/uninstall_linux.cc)
target_link_libraries(installer_linux PUBLIC installer_core nativehost_linux)

# The installer (cmd/ostrel-install), linked the same way.
add_executable(ostrel-install ${CMAKE_SOURCE_DIR}/cmd/ostrel-install/main_linux.cc)
target_link_libraries(ostrel-install PRIVATE installer_linux)
if(NOT OSTREL_SANITIZE)
  target_link_options(ostrel-install PRIVATE -static-libstdc++ -static-libgcc)
endif()

# --- release: stripped programs, link maps, the package tarball -------------
if(NOT OSTREL_SANITIZE)
  include(${CMAKE_SOURCE_DIR}/cmake/release_linux.cmake)
endif()

if(BUILD_TESTING)
  # Frames in, the same frames out over the same streams: the baseline of the
  # Linux measurements (e2e/linux/linux_bench.py).
  add_executable(e2e_echo ${CMAKE_SOURCE_DIR}/e2e/echo.cc)
  target_link_libraries(e2e_echo PRIVATE nativehost_linux)

  # The store against fakes of every libsecret call.
  ostrel_test(linux_store_tests SOURCES ${CMAKE_SOURCE_DIR}/tests/linux/store_linux_test.cc
              LIBRARIES nativehost_linux)

  # The Linux installer's layout rules (XDG folders, default browsers).
  ostrel_test(linux_installer_tests SOURCES ${CMAKE_SOURCE_DIR}/tests/installer/linux/layout_linux_test.cc
              LIBRARIES installer_linux)

  # The store against a real gnome-keyring-daemon on a private session bus,
  # started by the test itself, through a small driver program.
  add_executable(store_driver ${CMAKE_SOURCE_DIR}/e2e/linux/store_driver.cc)
  target_link_libraries(store_driver PRIVATE nativehost_linux)
  find_program(OSTREL_PYTHON python3 REQUIRED)
  add_test(NAME linux_keyring
           COMMAND ${OSTREL_PYTHON} ${CMAKE_SOURCE_DIR}/e2e/linux/keyring_test.py)
  # The real program as a browser starts it, with and without a Secret Service.
  add_test(NAME linux_host
           COMMAND ${OSTREL_PYTHON} ${CMAKE_SOURCE_DIR}/e2e/linux/host_linux_test.py)
  set_tests_properties(linux_host PROPERTIES
    ENVIRONMENT "OSTREL_LINUX_HOST=$<TARGET_FILE:native-host>"
    TIMEOUT 300)
  # The process-level cases both programs share (e2e/host_test.py, which the
  # Windows build runs under Wine), here against the Linux program and a
  # keyring the test starts; once, in the sanitizer build.
  if(OSTREL_SANITIZE)
    add_test(NAME e2e_host_linux COMMAND ${OSTREL_PYTHON} ${CMAKE_SOURCE_DIR}/e2e/host_test.py)
    set_tests_properties(e2e_host_linux PROPERTIES
      ENVIRONMENT "OSTREL_HOST_PLATFORM=linux;OSTREL_HOST_EXE=$<TARGET_FILE:native-host>"
      TIMEOUT 300)
  endif()

  # The installer in fresh HOME and XDG folders, against a real keyring.
  add_test(NAME linux_install
           COMMAND ${OSTREL_PYTHON} ${CMAKE_SOURCE_DIR}/e2e/linux/install_linux_test.py)
  set_tests_properties(linux_install PROPERTIES
    ENVIRONMENT "OSTREL_LINUX_INSTALLER=$<TARGET_FILE:ostrel-install>"
    TIMEOUT 300)
  set_tests_properties(linux_keyring PROPERTIES
    ENVIRONMENT "OSTREL_STORE_DRIVER=$<TARGET_FILE:store_driver>"
    TIMEOUT 300)

  # The fault guard's Linux half in real processes: a probe that installs it
  # as the host does and then faults, and the host writing to a closed pipe.
  add_executable(linux_fault_probe ${CMAKE_SOURCE_DIR}/e2e/linux/fault_probe.cc)
  target_link_libraries(linux_fault_probe PRIVATE nativehost_program)
  add_test(NAME linux_fault_guard
           COMMAND ${OSTREL_PYTHON} ${CMAKE_SOURCE_DIR}/e2e/linux/fault_guard_test.py)
  set_tests_properties(linux_fault_guard PROPERTIES
    ENVIRONMENT "OSTREL_FAULT_PROBE=$<TARGET_FILE:linux_fault_probe>;OSTREL_LINUX_HOST=$<TARGET_FILE:native-host>"
    TIMEOUT 300)
endif()
