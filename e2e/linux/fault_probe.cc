// Drives the Linux fault guard through each kind of fault it must catch, as
// the real program would meet them below its entry point: the guard is
// installed through the same ThisPlatform().installFaultGuard and RunGuarded
// the host's start-up uses. The first argument names the fault; the process
// must end with one "HOST_ERROR" frame on standard output and status 1, never
// by a signal (e2e/linux/fault_guard_test.py).
#include <signal.h>

#include <cstddef>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string_view>

#include "internal/nativehost/fault_guard.h"
#include "internal/nativehost/platform.h"
#include "internal/nativehost/startup.h"

namespace {

// Far more than any allocator can give, so operator new throws std::bad_alloc.
constexpr std::size_t kImpossibleBytes = std::size_t{1} << 62;

volatile int* volatile nowhere = nullptr;

// A store through a null pointer, which the undefined-behaviour sanitizer
// would otherwise report and end before the processor faults.
__attribute__((no_sanitize("null"))) int writeNowhere() {
  *nowhere = 1;
  return 0;
}

// Recurses until the main stack runs out; the opaque depth keeps the compiler
// from turning the recursion into a loop.
volatile int depthLimit = 1 << 30;

int recurse(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  if (depth >= depthLimit) return pad[0];
  return recurse(depth + 1) + pad[0];
}

int fault(std::string_view kind) {
  if (kind == "none") return 0;
  if (kind == "exception") throw std::runtime_error("unexpected");
  if (kind == "bad-alloc") {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's operator new ends the process on an impossible
    // size instead of throwing: the exception it would throw, then.
    throw std::bad_alloc();
#else
    void* p = ::operator new(kImpossibleBytes);
    ::operator delete(p);
    return 0;
#endif
  }
  if (kind == "null-write") return writeNowhere();
  if (kind == "stack-overflow") return recurse(0);
  if (kind == "terminate") std::terminate();
  if (kind == "abort") std::abort();
  // A real invalid instruction (ud2 on x86-64).
  if (kind == "illegal-instruction") __builtin_trap();
  // The other signals the guard takes, raised: a real one of these needs
  // undefined behaviour the sanitizers would report first.
  if (kind == "raise-fpe") ::raise(SIGFPE);
  if (kind == "raise-ill") ::raise(SIGILL);
  if (kind == "raise-bus") ::raise(SIGBUS);
  if (kind == "raise-trap") ::raise(SIGTRAP);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view kind = argc > 1 ? argv[1] : "none";
  return ostrel::RunGuarded(ostrel::StandardOutput(), ostrel::ThisPlatform().installFaultGuard,
                            [&] { return fault(kind); });
}
