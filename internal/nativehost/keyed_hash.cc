/*
 * Computes SipHash over byte strings, folding eight-byte words into a four-word state and then a
 * final word of tail and length. NameHash applies it under a random per-process key, so its values
 * must not be stored or compared across runs.
 */
#include "internal/nativehost/keyed_hash.h"

#include <bit>
#include <cstring>
#include <random>

namespace ostrel {
namespace {

struct SipState {
  uint64_t v0, v1, v2, v3;

  void Round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  template <int Rounds>
  void Absorb(uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < Rounds; ++i) Round();
    v0 ^= m;
  }
};

uint64_t loadLittleEndian(const char* p) {
  uint64_t m;
  std::memcpy(&m, p, sizeof m);
  // Keeps the hash of a given key and input the same on either byte order.
  if constexpr (std::endian::native == std::endian::big) m = __builtin_bswap64(m);
  return m;
}

SipKey processKey() {
  std::random_device source;
  const auto draw = [&] { return (uint64_t{source()} << 32) | source(); };
  const uint64_t k0 = draw();
  return SipKey{k0, draw()};
}

}  // namespace

template <int Compression, int Finalization>
uint64_t SipHash(const SipKey& key, std::string_view bytes) {
  SipState s{0x736f6d6570736575ULL ^ key.k0, 0x646f72616e646f6dULL ^ key.k1, 0x6c7967656e657261ULL ^ key.k0,
             0x7465646279746573ULL ^ key.k1};
  const std::size_t whole = bytes.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) s.Absorb<Compression>(loadLittleEndian(bytes.data() + i));
  // The last block: the remaining bytes, and the length's low byte on top.
  uint64_t last = static_cast<uint64_t>(bytes.size()) << 56;
  // At most seven bytes remain, so they never reach the length's byte: 13 bytes leave five, at
  // shifts 0 to 32.
  for (std::size_t i = whole; i < bytes.size(); ++i) {
    last |= uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * (i - whole));
  }
  s.Absorb<Compression>(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < Finalization; ++i) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The template body is visible only here, so other files can link to just these variants.
template uint64_t SipHash<1, 3>(const SipKey&, std::string_view);
template uint64_t SipHash<2, 4>(const SipKey&, std::string_view);

uint64_t NameHash(std::string_view name) {
  // Drawn once, on the first call; with a fresh key per call, equal names would hash differently.
  static const SipKey kKey = processKey();
  return SipHash<1, 3>(kKey, name);
}

}  // namespace ostrel
