#include "internal/nativehost/base64url.h"

namespace ostrel {
namespace {

constexpr int kBitsPerChar = 6;
constexpr uint32_t kCharMask = 63;

// All ones when lo <= c <= hi, else zero (c, lo, hi small non-negative).
inline uint32_t inRange(int c, int lo, int hi) { return static_cast<uint32_t>(((lo - 1 - c) & (c - hi - 1)) >> 8); }

// The character of a 6-bit value.
inline char charOf(uint32_t v) {
  int x = static_cast<int>(v);
  uint32_t c = (inRange(x, 0, 25) & static_cast<uint32_t>(x + 'A')) |
               (inRange(x, 26, 51) & static_cast<uint32_t>(x - 26 + 'a')) |
               (inRange(x, 52, 61) & static_cast<uint32_t>(x - 52 + '0')) |
               (inRange(x, 62, 62) & static_cast<uint32_t>('-')) | (inRange(x, 63, 63) & static_cast<uint32_t>('_'));
  return static_cast<char>(c);
}

// The 6-bit value of a character; *valid becomes all ones or zero.
inline uint32_t valueOf(char ch, uint32_t* valid) {
  int c = static_cast<unsigned char>(ch);
  uint32_t upper = inRange(c, 'A', 'Z'), lower = inRange(c, 'a', 'z'), digit = inRange(c, '0', '9');
  uint32_t minus = inRange(c, '-', '-'), underscore = inRange(c, '_', '_');
  *valid = upper | lower | digit | minus | underscore;
  return (upper & static_cast<uint32_t>(c - 'A')) | (lower & static_cast<uint32_t>(c - 'a' + 26)) |
         (digit & static_cast<uint32_t>(c - '0' + 52)) | (minus & 62u) | (underscore & 63u);
}

}  // namespace

std::string Base64UrlEncode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t b : bytes) {
    acc = ((acc << 8) | b) & 0xffff;
    bits += 8;
    while (bits >= kBitsPerChar) {
      bits -= kBitsPerChar;
      out += charOf((acc >> bits) & kCharMask);
    }
  }
  // The last partial group, padded with zero bits.
  if (bits > 0) out += charOf((acc << (kBitsPerChar - bits)) & kCharMask);
  return out;
}

std::optional<SecretVector<uint8_t>> Base64UrlDecode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;  // 6 bits cannot make a byte
  SecretVector<uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  uint32_t allValid = ~0u;
  int bits = 0;
  for (char c : text) {
    uint32_t valid;
    uint32_t v = valueOf(c, &valid);
    allValid &= valid;
    acc = ((acc << kBitsPerChar) | v) & 0xffff;
    bits += kBitsPerChar;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  // The bits left over (0, 2 or 4) must be zero.
  uint32_t spare = acc & ((1u << bits) - 1);
  if (allValid == 0 || spare != 0) return std::nullopt;
  return out;
}

}  // namespace ostrel
