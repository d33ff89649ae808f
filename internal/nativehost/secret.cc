#include "internal/nativehost/secret.h"

#include <cstring>
#include <new>

namespace ostrel {
namespace {
WipeObserver wipeObserver = nullptr;
}  // namespace

void SetWipeObserverForTesting(WipeObserver observer) { wipeObserver = observer; }

void wipe(void* data, std::size_t size) {
  if (data == nullptr || size == 0) return;
  if (wipeObserver != nullptr) wipeObserver(data, size);
  std::memset(data, 0, size);
  // The barrier tells the compiler the zeroed memory is observed, so the
  // memset cannot be removed even when the buffer dies right after.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

void DeleteWiped(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  wipe(block, size);
  ::operator delete(block);
}

}  // namespace ostrel
