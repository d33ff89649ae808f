// The P-256 arithmetic with the portable limb products, for the
// p256_portable_tests binary (see tests/checks.cmake): this copy replaces the
// core library's p256.cc at link time.
#define OSTREL_P256_PORTABLE 1
#include "internal/nativehost/p256.cc"

#include <gtest/gtest.h>

TEST(PortableLimbs, AreInUse) { EXPECT_EQ(ostrel::p256::LimbArithmetic(), "portable"); }
