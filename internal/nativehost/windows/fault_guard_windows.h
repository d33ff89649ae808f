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
//  - hardware faults (access violation, stack overflow, ...) and any other
//    unhandled structured exception: the process-wide unhandled-exception
//    filter writes the frame and ends the process with 1.
// Windows error dialogs (critical errors, fault reporting, missing files) are
// switched off, and CRT messages go to no dialog.
//
// The frame is prepared once when the guard is installed, through `problem`,
// ErrorResponse and WriteMessage, so writing it after a fault needs no heap.
#pragma once

#include <exception>

#include "internal/nativehost/byte_stream.h"

namespace ostrel {

inline constexpr std::string_view kMsgHostFault = "The protected native host could not start.";

// Installs the guard; `out` (standard output) must live until the process ends.
void InstallFaultGuard(ByteWriter& out);

// Writes the "HOST_ERROR" frame to the guard's writer, or to `out` when the
// guard is not installed yet; the outcome is ignored. Used after a caught fault.
void WriteFaultFrame(ByteWriter& out) noexcept;

// Returns body(), or writes the fault frame and returns 1 when a C++ exception
// escapes the body.
template <class Body>
int RunGuarded(ByteWriter& out, Body&& body) noexcept {
  try {
    InstallFaultGuard(out);
    return body();
  } catch (...) {
    WriteFaultFrame(out);
    return 1;
  }
}

}  // namespace ostrel
