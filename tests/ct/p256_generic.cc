// The unsigned __int128 sums without the x86-64 carry intrinsics (the build
// other 64-bit compilers get) are the ones in use in the p256_generic_tests
// binary, which links internal/nativehost/p256.cc compiled with
// OSTREL_P256_NO_INTRINSICS (see tests/checks.cmake) in place of the core's
// copy.
#include <gtest/gtest.h>

#include "internal/nativehost/p256.h"

TEST(GenericLimbs, AreInUse) { EXPECT_EQ(ostrel::p256::LimbArithmetic(), "int128"); }
