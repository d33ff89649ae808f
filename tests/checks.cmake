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
# oracle: internal/nativehost/p256.cc compiled again with the variant's
# define, as an object library that takes the place of the core's copy at
# link time (the linker then takes no p256 object from nativehost_core).
#   portable: 64x64 products from 32-bit halves (no unsigned __int128);
#   generic:  unsigned __int128 without the x86-64 carry intrinsics.
# tests/ct/p256_<variant>.cc checks the variant is the one in use.
add_library(p256_variant_test_objects OBJECT
  ${CMAKE_SOURCE_DIR}/tests/p256_test.cc
  ${CMAKE_SOURCE_DIR}/tests/jwk_test.cc
  ${CMAKE_SOURCE_DIR}/tests/native/p256_openssl_test.cc)
target_link_libraries(p256_variant_test_objects PRIVATE nativehost_core GTest::gmock OpenSSL::Crypto)
target_compile_definitions(p256_variant_test_objects PRIVATE OSTREL_SOURCE_DIR="${OSTREL_TEST_SOURCE}")
set(p256_variants "portable|OSTREL_P256_PORTABLE=1" "generic|OSTREL_P256_NO_INTRINSICS=1")
foreach(entry IN LISTS p256_variants)
  string(REPLACE "|" ";" variant_entry "${entry}")
  list(GET variant_entry 0 variant)
  list(GET variant_entry 1 define)
  add_library(p256_${variant}_objects OBJECT ${CMAKE_SOURCE_DIR}/internal/nativehost/p256.cc)
  target_link_libraries(p256_${variant}_objects PRIVATE nativehost_core)
  target_compile_definitions(p256_${variant}_objects PRIVATE ${define})
  add_executable(p256_${variant}_tests ${CMAKE_SOURCE_DIR}/tests/ct/p256_${variant}.cc
                 $<TARGET_OBJECTS:p256_${variant}_objects> $<TARGET_OBJECTS:p256_variant_test_objects>
                 $<TARGET_OBJECTS:ostrel_test_support>)
  target_link_libraries(p256_${variant}_tests PRIVATE nativehost_core GTest::gmock_main OpenSSL::Crypto)
  gtest_discover_tests(p256_${variant}_tests TEST_PREFIX ${variant}. DISCOVERY_TIMEOUT 60)
endforeach()

# The committed P-256 table is what its generator writes: the generator runs
# into the build folder and the two must be the same bytes. The negative
# control compares against a copy with one limb changed and must fail.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(p256_table ${CMAKE_SOURCE_DIR}/internal/nativehost/p256_table.inc)
set(p256_table_check sh -c "\"$1\" \"$2\" \"$3\" && cmp -- \"$3\" \"$4\"" p256_table_check
    ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/gen_p256_table.py)
file(READ ${p256_table} p256_table_text)
string(FIND "${p256_table_text}" "0x" first_limb)
string(SUBSTRING "${p256_table_text}" 0 ${first_limb} table_head)
math(EXPR first_digit "${first_limb} + 2")
string(SUBSTRING "${p256_table_text}" ${first_digit} -1 table_tail)
string(SUBSTRING "${table_tail}" 0 1 digit)
if(digit STREQUAL "0")
  set(other_digit 1)
else()
  set(other_digit 0)
endif()
string(SUBSTRING "${table_tail}" 1 -1 table_tail)
file(WRITE ${CMAKE_BINARY_DIR}/p256_table_broken.inc "${table_head}0x${other_digit}${table_tail}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${p256_table})
add_test(NAME p256_table_matches_generator
         COMMAND ${p256_table_check} ${CMAKE_BINARY_DIR}/p256_table_generated.inc ${p256_table})
add_test(NAME p256_table_matches_generator_negative_control
         COMMAND ${p256_table_check} ${CMAKE_BINARY_DIR}/p256_table_negative.inc
                 ${CMAKE_BINARY_DIR}/p256_table_broken.inc)
set_tests_properties(p256_table_matches_generator_negative_control PROPERTIES WILL_FAIL TRUE)
