// The portable limb products are the ones in use in the p256_portable_tests
// binary, which links internal/nativehost/p256.cc compiled with
// OSTREL_P256_PORTABLE (see tests/checks.cmake) in place of the core's copy.
#include <gtest/gtest.h>

#include "internal/nativehost/p256.h"

TEST(PortableLimbs, AreInUse) { EXPECT_EQ(ostrel::p256::LimbArithmetic(), "portable"); }
