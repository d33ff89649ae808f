// SipHash (Aumasson and Bernstein, 2012), a keyed hash for tables indexed by
// names from input: without the key, nobody can choose names that collide.
// The host keys it once per process with random bits (NameHash), so an
// object of chosen member names costs no more than one of random names.
#pragma once

#include <cstdint>
#include <string_view>

namespace ostrel {

struct SipKey {
  uint64_t k0;
  uint64_t k1;
};

// SipHash-c-d of `bytes` under `key`: `Compression` rounds per 8-byte block
// and `Finalization` rounds at the end (SipHash-2-4 is the reference form;
// SipHash-1-3 the faster one that hash tables use).
template <int Compression, int Finalization>
uint64_t SipHash(const SipKey& key, std::string_view bytes);

// SipHash-1-3 under this process's key, which is drawn from the system's
// random source on first use.
uint64_t NameHash(std::string_view name);

}  // namespace ostrel
