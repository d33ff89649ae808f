// Drives the fault guard through each kind of fault it must catch, as the
// real program would meet them below its entry point. The first argument
// names the fault; the process must end with one "HOST_ERROR" frame on
// standard output, status 1 and no dialog.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "internal/nativehost/fault_guard.h"
#include "internal/nativehost/platform.h"
#include "internal/nativehost/startup.h"
#include "internal/nativehost/windows/wide_text_windows.h"
#include "internal/nativehost/windows/win_api_windows.h"

namespace {

// Far more than any allocator can give, so operator new throws std::bad_alloc.
constexpr std::size_t kImpossibleBytes = std::size_t{1} << 62;

volatile int* volatile nowhere = nullptr;

// Recurses until the stack runs out; the opaque depth keeps the compiler from
// turning the recursion into a loop.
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
    void* p = ::operator new(kImpossibleBytes);
    ::operator delete(p);
    return 0;
  }
  if (kind == "access-violation") {
    *nowhere = 1;
    return 0;
  }
  if (kind == "divide-by-zero") RaiseException(EXCEPTION_INT_DIVIDE_BY_ZERO, 0, 0, nullptr);
  if (kind == "stack-overflow") return recurse(0);
  if (kind == "terminate") std::terminate();
  // A system function or DLL that cannot be found, through the resolver the
  // storage seam uses (the way a missing DPAPI or security function shows).
  if (kind == "missing-function") return ostrel::Kernel32Library().Find("OstrelNoSuchFunction") != nullptr;
  if (kind == "missing-dll") {
    ostrel::SystemLibrary missing(L"ostrel-no-such.dll");
    return missing.Find("Nothing") != nullptr;
  }
  if (kind == "abort") std::abort();
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ostrel::ByteWriter& out = ostrel::StandardOutput();
  const std::string kind = argc > 1 ? ostrel::FromWide(argv[1]) : "none";
  return ostrel::RunGuarded(out, ostrel::ThisPlatform().installFaultGuard, [&] { return fault(kind); });
}
