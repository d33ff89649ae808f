// SipHash against the reference vectors of its authors (SipHash-2-4, key
// 00..0f, messages 00 01 .. of each length), which the -1-3 form shares its
// rounds and padding with; and the process key behind NameHash.
#include "internal/nativehost/keyed_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

constexpr SipKey kReferenceKey = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

std::string firstBytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

TEST(SipHash, ReferenceVectors) {
  struct Case {
    const char* name;
    std::size_t length;
    uint64_t want;
  };
  const Case cases[] = {
      {"empty", 0, 0x726fdb47dd0e0e31ULL},
      {"one block and seven bytes", 15, 0xa129ca6149be45e5ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ((SipHash<2, 4>(kReferenceKey, firstBytes(c.length))), c.want);
  }
}

// The key is drawn once per process: the same name always hashes alike, and
// the hash is not the unkeyed one.
TEST(SipHash, NameHashUsesAProcessKey) {
  EXPECT_EQ(NameHash("member"), NameHash("member"));
  EXPECT_NE(NameHash("member"), (SipHash<1, 3>(SipKey{0, 0}, "member")));
}

}  // namespace
}  // namespace ostrel
