# Constant-time check of the P-256 private-key path under valgrind memcheck.
#
# A small program built straight from the P-256 and base64url sources (not the
# sanitized core library: memcheck and the sanitizers do not mix) marks the
# secret scalar undefined and runs the private-key check; any jump or address
# that depends on the secret is a memcheck error and fails the test. It is
# built at -O0 and -O2, since optimisation can turn masked selects into
# branches. The negative control takes one deliberately secret-dependent
# branch and must be reported.
if(NOT CMAKE_CROSSCOMPILING AND NOT OSTREL_FUZZ)
  find_program(OSTREL_VALGRIND valgrind)
  if(OSTREL_VALGRIND)
    foreach(level O0 O2)
      set(ct_target p256_ct_${level})
      add_executable(${ct_target}
        ${CMAKE_SOURCE_DIR}/tests/ct/p256_ct.cc
        ${CMAKE_SOURCE_DIR}/internal/nativehost/p256.cc
        ${CMAKE_SOURCE_DIR}/internal/nativehost/base64url.cc
        ${CMAKE_SOURCE_DIR}/internal/nativehost/host_error.cc)
      target_include_directories(${ct_target} PRIVATE ${CMAKE_SOURCE_DIR})
      target_link_libraries(${ct_target} PRIVATE ostrel_warnings)
      target_compile_options(${ct_target} PRIVATE -${level} -g -fno-sanitize=all)
      target_link_options(${ct_target} PRIVATE -fno-sanitize=all)
      set(ct_valgrind ${OSTREL_VALGRIND} --tool=memcheck --error-exitcode=1 --track-origins=yes)
      add_test(NAME p256_constant_time_${level} COMMAND ${ct_valgrind} $<TARGET_FILE:${ct_target}>)
      add_test(NAME p256_constant_time_${level}_negative_control
               COMMAND ${ct_valgrind} $<TARGET_FILE:${ct_target}> --leak)
      set_tests_properties(p256_constant_time_${level}_negative_control PROPERTIES WILL_FAIL TRUE)
    endforeach()
  endif()

  # The portable limb arithmetic (64x64 products from 32-bit halves, as on a
  # compiler without unsigned __int128): p256.cc compiled again with
  # OSTREL_P256_PORTABLE (tests/ct/p256_portable.cc) takes the place of the
  # core's copy, under the P-256 and key tests and the OpenSSL oracle.
  find_package(OpenSSL REQUIRED)
  add_executable(p256_portable_tests
    ${CMAKE_SOURCE_DIR}/tests/ct/p256_portable.cc
    ${CMAKE_SOURCE_DIR}/tests/p256_test.cc
    ${CMAKE_SOURCE_DIR}/tests/jwk_test.cc
    ${CMAKE_SOURCE_DIR}/tests/native/p256_openssl_test.cc
    ${CMAKE_SOURCE_DIR}/tests/test_support.cc)
  target_link_libraries(p256_portable_tests PRIVATE nativehost_core GTest::gmock_main OpenSSL::Crypto)
  target_compile_definitions(p256_portable_tests PRIVATE
    OSTREL_VECTORS_DIR="${OSTREL_TEST_VECTORS}" OSTREL_SOURCE_DIR="${OSTREL_TEST_SOURCE}")
  gtest_discover_tests(p256_portable_tests TEST_PREFIX portable. DISCOVERY_TIMEOUT 60)
endif()
