#include "internal/nativehost/host_error.h"

#include <cstring>

namespace ostrel {

HostError problem(std::string_view code, std::string_view message) {
  HostError e;
  e.code_ = std::string(code);
  e.message_ = std::string(message);
  return e;
}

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

}  // namespace ostrel
