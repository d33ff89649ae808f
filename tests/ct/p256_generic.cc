// The P-256 arithmetic on unsigned __int128 sums without the x86-64 carry
// intrinsics (the build other 64-bit compilers get), for the
// p256_generic_tests binary (see tests/checks.cmake): this copy replaces the
// core library's p256.cc at link time.
#define OSTREL_P256_NO_INTRINSICS 1
#include "internal/nativehost/p256.cc"

#include <gtest/gtest.h>

TEST(GenericLimbs, AreInUse) { EXPECT_EQ(ostrel::p256::LimbArithmetic(), "int128"); }
