// The fault guard: the program's last line of defence. Any unexpected fault
// below the entry point, in any phase, ends the process with one "HOST_ERROR"
// frame ("The protected native host could not start.") on standard output and
// exit status 1, and never with a dialog box.
//
// What it covers:
//  - C++ exceptions (std::bad_alloc included): RunGuarded catches everything
//    that escapes the body, writes the frame and returns 1. Destructors run on
//    the way, so a store owned by the body is closed before the frame is written;
//  - std::terminate and abort (SIGABRT): the frame, then the process ends with 1;
//  - hardware faults (access violations, stack overflow, ...): the platform's
//    half (InstallPlatformFaultHandlers, platform.h) sends them to
//    EndAfterFault, which writes the frame and ends the process with 1.
//
// The frame is prepared once when the guard is installed, through `problem`,
// ErrorResponse and WriteMessage, so writing it after a fault needs no heap.
#pragma once

#include <string_view>

#include "internal/nativehost/byte_stream.h"
#include "internal/nativehost/messages.h"

namespace ostrel {

// Ends the process at once with the given status (the platform's
// EndProcessNow in the program).
using ProcessEnd = void (*)(int status);

// Installs the portable half of the guard: prepares the frame and catches
// std::terminate and SIGABRT. `out` (standard output) must live until the
// process ends; `end` ends the process after a fault.
void InstallFaultGuard(ByteWriter& out, ProcessEnd end);

// Writes the frame once per process, if it is prepared, and ends the process
// with status 1 without running exit handlers that a fault may have left in a
// broken state. Allocates nothing: safe in a fault or signal handler.
[[noreturn]] void EndAfterFault() noexcept;

// Writes the "HOST_ERROR" frame to the guard's writer, or to `out` when the
// guard is not installed yet; the outcome is ignored. Used after a caught fault.
void WriteFaultFrame(ByteWriter& out) noexcept;

// Returns body() after install(out), or writes the fault frame and returns 1
// when a C++ exception escapes either.
template <class Install, class Body>
int RunGuarded(ByteWriter& out, Install&& install, Body&& body) noexcept {
  try {
    install(out);
    return body();
  } catch (...) {
    WriteFaultFrame(out);
    return 1;
  }
}

}  // namespace ostrel
