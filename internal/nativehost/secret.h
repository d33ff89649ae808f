// Secret bytes and the one rule that holds for them.
//
// Secret: every byte of a request frame, of a response frame, of a record
// text, of anything decoded from them (parse trees, the decoded private
// scalar) and of sealed and unsealed record bytes. The rule: every buffer
// that has held secret bytes is zeroed before its memory is released, on
// every path, success, error and fault (an exception unwinding) alike.
//
// The owners of such buffers hold the rule, not their callers:
//  - the frame reader and writer zero the body they read and the response
//    text they wrote (framing.cc);
//  - the JSON reader zeroes the bytes its scratch text held and what a fault
//    leaves on its element stack, its member stack is a secret container
//    (below), and its arena zeroes every block it releases (json_reader.cc,
//    json_value.cc);
//  - every block a JsonValue owns is zeroed when released, member names
//    included, so a parse tree or a response tree leaves nothing behind;
//  - what returns secret bytes returns a secret type, so no caller wipes by
//    hand: the decoded base64url bytes (base64url.h), the record text a
//    store hands back (Store::Load), the sealed and unsealed bytes (the
//    Windows store's dpapi), each store's plaintext copy;
//  - the buffer DPAPI returns is zeroed before it is released
//    (dpapi_windows.cc), and the key check zeroes the decoded private scalar
//    it keeps in a fixed array (jwk.cc).
// A buffer that grows releases its old block through its allocator, so a
// growing secret container (SecretString, SecretVector) zeroes that block too.
//
// Not covered: copies the operating system makes (pipe buffers, DPAPI's own
// work), the stack, and registers; and a process that is killed. See
// SECURITY.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {

// Overwrites every byte with zero in a way the compiler cannot drop as a dead
// store; an empty buffer is left alone.
void wipe(void* data, std::size_t size);
inline void wipe(std::string& s) { wipe(s.data(), s.size()); }
inline void wipe(std::vector<uint8_t>& v) { wipe(v.data(), v.size()); }

// Zeroes the `size` bytes at `block` (from ::operator new), then releases it.
void DeleteWiped(void* block, std::size_t size) noexcept;

// A standard allocator that zeroes every block before releasing it.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  constexpr WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit

  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
    return true;
  }
};

// Text that holds secret bytes. Its allocator zeroes every block it releases;
// the destructor also zeroes the text's own buffer, which for short text is
// inside the object (and for a moved-from object keeps what it held).
class SecretString : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
 public:
  using Base = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
  using Base::Base;
  SecretString() = default;
  SecretString(const SecretString&) = default;
  SecretString(SecretString&&) noexcept = default;
  SecretString& operator=(const SecretString&) = default;
  SecretString& operator=(SecretString&&) noexcept = default;
  ~SecretString() { wipe(data(), capacity() + 1); }
};

// Vectors that hold secret bytes.
template <class T>
using SecretVector = std::vector<T, WipingAllocator<T>>;

// Test hook: while set, `wipe` shows the observer each non-empty buffer it is
// about to zero, so a test can check that secret bytes were wiped. The program
// never sets one; nullptr removes it.
using WipeObserver = void (*)(const void* data, std::size_t size);
void SetWipeObserverForTesting(WipeObserver observer);

}  // namespace ostrel
