// Adversarial request bodies of up to 1 MiB (the largest frame), each built to
// push one part of the strict reader to its worst case. The JSON benchmark
// measures them beside ordinary frames; the reader's tests parse them with a
// generous time bound. Every shape is valid JSON that the reader accepts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel::shapes {

inline constexpr std::size_t kFrameBytes = 1 << 20;

// Name characters that need no escape.
inline constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";

// `{"<name>":0,...}` from the names in turn, as many as fit in a frame.
inline std::string ObjectOfNames(const std::vector<std::string>& names) {
  std::string s = "{";
  for (const std::string& name : names) {
    if (s.size() + name.size() + 6 > kFrameBytes) break;
    s.append("\"").append(name).append("\":0,");
  }
  s.back() = '}';
  return s;
}

// The unkeyed 64-bit FNV-1a hash that member names were once indexed by,
// continued from `h`.
inline uint64_t Fnv1a64(std::string_view bytes, uint64_t h = 0xcbf29ce484222325ULL) {
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

// Member names whose unkeyed 64-bit FNV-1a hashes agree in their low 24 bits,
// which was every slot a hash index of up to 2^24 slots could choose. Built
// as a multicollision: each 4-character block has two spellings that leave
// the low bits of the hash state equal, so n blocks give 2^n names.
inline constexpr uint64_t kLowBits = (uint64_t{1} << 24) - 1;

inline std::vector<std::string> FnvCollidingNames() {
  constexpr int kBlocks = 15;  // 2^15 names of 60 bytes: more than a frame holds
  uint64_t state = Fnv1a64("");
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int block = 0; block < kBlocks; ++block) {
    // A birthday search over the 2^24 spellings, visited in a scattered
    // order (an odd multiplier permutes them), finds a pair after a few
    // thousand.
    std::unordered_map<uint64_t, std::string> seen;
    for (uint64_t i = 0; i <= kLowBits; ++i) {
      const uint64_t j = (i * 0x9E3779B1ULL) & kLowBits;
      const std::string spelling = {kNameAlphabet[j >> 18 & 63], kNameAlphabet[j >> 12 & 63],
                                    kNameAlphabet[j >> 6 & 63], kNameAlphabet[j & 63]};
      auto [it, fresh] = seen.emplace(Fnv1a64(spelling, state) & kLowBits, spelling);
      if (!fresh) {
        pairs.emplace_back(it->second, spelling);
        state = Fnv1a64(spelling, state);
        break;
      }
    }
  }
  std::vector<std::string> names;
  for (uint32_t bits = 0; bits < (uint32_t{1} << pairs.size()); ++bits) {
    std::string name;
    for (std::size_t i = 0; i < pairs.size(); ++i) name += (bits >> i & 1) ? pairs[i].second : pairs[i].first;
    names.push_back(std::move(name));
  }
  return names;
}

inline std::string CollidingNames() { return ObjectOfNames(FnvCollidingNames()); }

// One object with as many members as a frame holds: the shortest distinct
// names, one character, then two, then three, each with the value 0.
inline std::string MostMembers() {
  std::vector<std::string> names;
  for (char a : kNameAlphabet) names.push_back({a});
  for (char a : kNameAlphabet) {
    for (char b : kNameAlphabet) names.push_back({a, b});
  }
  for (char a : kNameAlphabet) {
    for (char b : kNameAlphabet) {
      for (char c : kNameAlphabet) names.push_back({a, b, c});
    }
  }
  return ObjectOfNames(names);
}

// Names of 1000 bytes that differ only in their last few: every comparison
// of two names runs over the shared prefix.
inline std::string SharedPrefixNames() {
  std::vector<std::string> names;
  const std::string prefix(994, 'p');
  for (int i = 0; i < 2000; ++i) {
    std::string suffix = std::to_string(i);
    names.push_back(prefix + std::string(6 - suffix.size(), '0') + suffix);
  }
  return ObjectOfNames(names);
}

// Strings made only of escapes: every character is decoded.
inline std::string EscapeHeavyStrings() {
  const std::string element = R"("\u00e9\n\"\\\/\ud83d\ude00\t\u2028\b\f\r\uDBFF\uDFFF\u0000")";
  std::string s = "[";
  while (s.size() + element.size() + 1 < kFrameBytes) s.append(element).append(",");
  s.back() = ']';
  return s;
}

// Arrays nested as deep as the reader allows, over and over: the outer array
// and 31 more around an empty innermost one (33 levels).
inline std::string MaximalNesting() {
  const std::string element = std::string(32, '[') + std::string(32, ']');
  std::string s = "[";
  while (s.size() + element.size() + 1 < kFrameBytes) s.append(element).append(",");
  s.back() = ']';
  return s;
}

// As many empty containers as fit, arrays and objects in turn.
inline std::string TinyContainers() {
  std::string s = "[";
  for (int i = 0; s.size() + 4 < kFrameBytes; ++i) s.append(i % 2 == 0 ? "[]," : "{},");
  s.back() = ']';
  return s;
}

struct Shape {
  const char* name;
  std::string (*build)();
};

inline constexpr Shape kAdversarialShapes[] = {
    {"frame_colliding_names", CollidingNames},        {"frame_most_members", MostMembers},
    {"frame_shared_prefix_names", SharedPrefixNames}, {"frame_escape_heavy", EscapeHeavyStrings},
    {"frame_maximal_nesting", MaximalNesting},        {"frame_tiny_containers", TinyContainers},
};

}  // namespace ostrel::shapes
