# Constant-time check of the P-256 private-key path under valgrind memcheck.
#
# A small program built straight from the P-256 and base64url sources (not the
# sanitized core library: memcheck and the sanitizers do not mix) marks the
# secret scalar undefined and runs the private-key check; any jump or address
# that depends on the secret is a memcheck error and fails the test. It is
# built at -O0 and -O2, since optimisation can turn masked selects into
# branches, and at -O2 in each limb build. The negative control takes one
# deliberately secret-dependent branch and must be reported.
# Native builds only; included by the top CMakeLists.txt.
find_program(OSTREL_VALGRIND valgrind REQUIRED)
# name, optimisation, limb build (see p256.cc)
set(ct_builds "O0|-O0|" "O2|-O2|" "O2_portable|-O2|OSTREL_P256_PORTABLE=1"
    "O2_generic|-O2|OSTREL_P256_NO_INTRINSICS=1")
set(ct_valgrind ${OSTREL_VALGRIND} --tool=memcheck --error-exitcode=1 --track-origins=yes)
foreach(entry IN LISTS ct_builds)
  string(REPLACE "|" ";" build "${entry}")
  list(GET build 0 name)
  list(GET build 1 level)
  list(GET build 2 define)
  set(ct_target p256_ct_${name})
  add_executable(${ct_target}
    ${CMAKE_SOURCE_DIR}/tests/ct/p256_ct.cc
    ${CMAKE_SOURCE_DIR}/internal/nativehost/p256.cc
    ${CMAKE_SOURCE_DIR}/internal/nativehost/base64url.cc
    ${CMAKE_SOURCE_DIR}/internal/nativehost/secret.cc)
  target_include_directories(${ct_target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${ct_target} PRIVATE ostrel_warnings)
  target_compile_options(${ct_target} PRIVATE ${level} -g -fno-sanitize=all)
  target_link_options(${ct_target} PRIVATE -fno-sanitize=all)
  if(define)
    target_compile_definitions(${ct_target} PRIVATE ${define})
  endif()
  add_test(NAME p256_constant_time_${name} COMMAND ${ct_valgrind} $<TARGET_FILE:${ct_target}>)
  add_test(NAME p256_constant_time_${name}_negative_control
           COMMAND ${ct_valgrind} $<TARGET_FILE:${ct_target}> --leak)
  set_tests_properties(p256_constant_time_${name}_negative_control PROPERTIES WILL_FAIL TRUE)
endforeach()

# The other limb builds, each under the P-256 and key tests and the OpenSSL
# oracle: p256.cc compiled again (tests/ct/p256_<variant>.cc) takes the
# place of the core's copy at link time.
#   portable: 64x64 products from 32-bit halves (no unsigned __int128);
#   generic:  unsigned __int128 without the x86-64 carry intrinsics.
add_library(p256_variant_test_objects OBJECT
${CMAKE_SOURCE_DIR}/tests/p256_test.cc
${CMAKE_SOURCE_DIR}/tests/jwk_test.cc
${CMAKE_SOURCE_DIR}/tests/native/p256_openssl_test.cc
${CMAKE_SOURCE_DIR}/tests/test_support.cc)
target_link_libraries(p256_variant_test_objects PRIVATE nativehost_core GTest::gmock OpenSSL::Crypto)
target_compile_definitions(p256_variant_test_objects PRIVATE OSTREL_SOURCE_DIR="${OSTREL_TEST_SOURCE}")
foreach(variant portable generic)
add_executable(p256_${variant}_tests ${CMAKE_SOURCE_DIR}/tests/ct/p256_${variant}.cc
               $<TARGET_OBJECTS:p256_variant_test_objects>)
target_link_libraries(p256_${variant}_tests PRIVATE nativehost_core GTest::gmock_main OpenSSL::Crypto)
gtest_discover_tests(p256_${variant}_tests TEST_PREFIX ${variant}. DISCOVERY_TIMEOUT 60)
endforeach()
