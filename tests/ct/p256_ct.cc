// Constant-time check of the private-key path, run under valgrind memcheck.
//
// The secret scalar is marked undefined; memcheck then reports every
// conditional jump and every memory address that depends on it. Only the
// public outputs (the verdict and the derived point) are marked defined again.
// With --leak the program also takes one deliberately secret-dependent
// branch, so the check is shown to be able to fail.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "internal/nativehost/base64url.h"
#include "internal/nativehost/p256.h"

namespace p256 = ostrel::p256;

namespace {

// An arbitrary scalar in 1..n-1 (any value serves).
constexpr p256::Bytes32 kSecret = {0x3a, 0x91, 0x07, 0xc4, 0x5e, 0x22, 0xf8, 0x6b, 0x10, 0xd3, 0x9c,
                                   0x47, 0xaa, 0x01, 0x6e, 0xb5, 0x72, 0x08, 0xe9, 0x34, 0xcd, 0x5f,
                                   0x93, 0x2b, 0x66, 0x81, 0x1c, 0xf0, 0x4d, 0xa7, 0x39, 0x58};

template <class T>
void secret(T* p) {
  VALGRIND_MAKE_MEM_UNDEFINED(p, sizeof(T));
}
template <class T>
void declassify(T* p) {
  VALGRIND_MAKE_MEM_DEFINED(p, sizeof(T));
}

}  // namespace

int main(int argc, char** argv) {
  bool leak = argc > 1 && std::string(argv[1]) == "--leak";

  // The public key, derived while the scalar is still public.
  p256::PointBytes pub = p256::ScalarBaseMult(kSecret).Bytes();
  std::span<const uint8_t, 32> x(pub.data() + 1, 32), y(pub.data() + 33, 32);

  p256::Bytes32 d = kSecret;
  secret(&d);

  // Base-point multiplication and its encoding.
  p256::Point point = p256::ScalarBaseMult(d);
  declassify(&point);
  p256::PointBytes derived = point.Bytes();

  // The whole private-key check: range test, derivation, comparison.
  uint64_t match = p256::PrivateKeyMatchesMask(d, x, y);
  declassify(&match);

  // Scalar verbs on the secret.
  p256::Scalar s;
  uint64_t inRange = p256::Scalar::FromBytes(d, &s);
  p256::Bytes32 inverseRoundTrip =
      p256::Scalar::Invert(p256::Scalar::Invert(p256::Scalar::Mul(s, p256::Scalar::One()))).ToBytes();
  uint64_t same = p256::Scalar::Equal(p256::Scalar::FromMontgomeryLimbs(s.Limbs()), s);
  declassify(&inRange);
  declassify(&same);
  declassify(&inverseRoundTrip);

  // The base64url text of the secret, as the key check re-encodes it.
  std::string text = ostrel::Base64UrlEncode(d);
  VALGRIND_MAKE_MEM_DEFINED(text.data(), text.size());

  if (leak && (d[7] & 1)) std::puts("secret-dependent branch");

  bool ok = match != 0 && derived == pub && inRange != 0 && same != 0 && inverseRoundTrip == kSecret &&
            text.size() == 43;
  std::puts(ok ? "ok" : "wrong result");
  return ok ? 0 : 2;
}
