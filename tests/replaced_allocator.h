// Replaces a program's global operator new and delete with blocks that know
// their size, and tells the program about each one. The one file that
// includes this defines the two hooks:
//
//   void OnAllocated(std::size_t bytes);                 // after each allocation
//   void OnReleasing(const void* block, std::size_t bytes);  // before each release
//
// Used by the JSON benchmark (peak heap) and the released-memory scan. Include
// it in exactly one file of a program.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

void OnAllocated(std::size_t bytes);
void OnReleasing(const void* block, std::size_t bytes);

namespace replaced_allocator {

// Each block carries its size in a header of this many bytes (keeps
// malloc's alignment).
inline constexpr std::size_t kHeader = 16;

// Kept out of line so the compiler does not pair malloc and free with new and
// delete.
[[gnu::noinline]] inline void* Allocate(std::size_t n) {
  void* raw = std::malloc(n + kHeader);
  if (raw == nullptr) return nullptr;
  std::memcpy(raw, &n, sizeof n);
  OnAllocated(n);
  return static_cast<char*>(raw) + kHeader;
}

[[gnu::noinline]] inline void Release(void* p) {
  if (p == nullptr) return;
  char* raw = static_cast<char*>(p) - kHeader;
  std::size_t n;
  std::memcpy(&n, raw, sizeof n);
  OnReleasing(p, n);
  std::free(raw);
}

}  // namespace replaced_allocator

void* operator new(std::size_t n) {
  if (void* p = replaced_allocator::Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = replaced_allocator::Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return replaced_allocator::Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return replaced_allocator::Allocate(n); }
void operator delete(void* p) noexcept { replaced_allocator::Release(p); }
void operator delete[](void* p) noexcept { replaced_allocator::Release(p); }
void operator delete(void* p, std::size_t) noexcept { replaced_allocator::Release(p); }
void operator delete[](void* p, std::size_t) noexcept { replaced_allocator::Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { replaced_allocator::Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { replaced_allocator::Release(p); }
