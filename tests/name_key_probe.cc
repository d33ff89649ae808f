// Prints this process's hash of one fixed name (NameHash), for the test that
// two processes hash names under different keys (tests/name_key_test.cmake).
#include <cstdio>

#include "internal/nativehost/keyed_hash.h"

int main() {
  std::printf("%016llx\n", static_cast<unsigned long long>(ostrel::NameHash("member")));
  return 0;
}
