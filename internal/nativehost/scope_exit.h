// ScopeExit: runs a function when the scope ends, on every way out. For the
// one-off clean-up steps that have no owner type of their own (zeroing a
// buffer, removing a temporary file):
//
//   std::vector<uint8_t> plaintext(...);
//   ScopeExit wipePlaintext([&] { wipe(plaintext); });
//
// Guards run in the reverse order of their declaration.
#pragma once

#include <utility>

namespace ostrel {

template <class F>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

}  // namespace ostrel
