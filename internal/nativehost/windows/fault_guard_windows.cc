// The fault guard's Windows half: no dialog for any fault, and every
// unhandled structured exception (access violation, stack overflow, ...) sent
// to the portable guard.
#include <windows.h>

#include <cstdlib>

#include "internal/nativehost/fault_guard.h"
#include "internal/nativehost/platform.h"

namespace ostrel {
namespace {

// Stack kept back for the unhandled-exception filter after a stack overflow.
constexpr ULONG kFaultStackReserveBytes = 64 * 1024;

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS*) { EndAfterFault(); }

}  // namespace

void InstallPlatformFaultHandlers() {
  // Windows error dialogs (critical errors, fault reporting, missing files)
  // are switched off.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // CRT messages (abort, assertions) go to standard error instead of a box.
  _set_error_mode(_OUT_TO_STDERR);
  ULONG reserve = kFaultStackReserveBytes;
  SetThreadStackGuarantee(&reserve);
  SetUnhandledExceptionFilter(onUnhandledException);
}

void EndProcessNow(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace ostrel
