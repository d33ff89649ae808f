#include "internal/nativehost/windows/fault_guard_windows.h"

#include <windows.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "internal/nativehost/dispatch.h"
#include "internal/nativehost/framing.h"
#include "internal/nativehost/host_error.h"

namespace ostrel {
namespace {

// Room for the whole prepared frame: 4 header bytes and a body of about 110.
constexpr std::size_t kFaultFrameCapacity = 256;
// Stack kept back for the unhandled-exception filter after a stack overflow.
constexpr ULONG kFaultStackReserveBytes = 64 * 1024;

// Collects what WriteMessage writes, up to the fixed capacity.
class FrameCapture final : public ByteWriter {
 public:
  Result<std::size_t, Error> Write(std::span<const uint8_t> bytes) override {
    if (bytes.size() > kFaultFrameCapacity - size) return Error::Other("fault frame too large");
    std::memcpy(data + size, bytes.data(), bytes.size());
    size += bytes.size();
    return bytes.size();
  }
  uint8_t data[kFaultFrameCapacity] = {};
  std::size_t size = 0;
};

FrameCapture preparedFrame;
bool frameReady = false;
ByteWriter* faultOutput = nullptr;
volatile LONG faultTaken = 0;

// Builds the frame the same way every other response is built.
bool prepareFrame() {
  FrameCapture capture;
  if (!WriteMessage(capture, ErrorResponse(problem(kHostErrorCode, kMsgHostFault))).ok()) return false;
  preparedFrame = capture;
  return true;
}

// Writes the prepared frame; no allocation. Returns false when none is ready.
void writePrepared(ByteWriter& out) {
  std::size_t done = 0;
  while (done < preparedFrame.size) {
    auto put = out.Write(std::span<const uint8_t>(preparedFrame.data + done, preparedFrame.size - done));
    if (!put.ok() || put.value() == 0) return;
    done += put.value();
  }
}

// Writes the frame once per process and ends it with status 1, without
// running exit handlers that a fault may have left in a broken state.
[[noreturn]] void endAfterFault() {
  if (InterlockedExchange(&faultTaken, 1) == 0 && frameReady && faultOutput != nullptr) {
    writePrepared(*faultOutput);
  }
  TerminateProcess(GetCurrentProcess(), 1);
  ExitProcess(1);
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS*) { endAfterFault(); }
void onTerminate() { endAfterFault(); }
void onAbortSignal(int) { endAfterFault(); }

}  // namespace

void InstallFaultGuard(ByteWriter& out) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // CRT messages (abort, assertions) go to standard error instead of a box.
  _set_error_mode(_OUT_TO_STDERR);
  faultOutput = &out;
  frameReady = prepareFrame();
  ULONG reserve = kFaultStackReserveBytes;
  SetThreadStackGuarantee(&reserve);
  SetUnhandledExceptionFilter(onUnhandledException);
  std::set_terminate(onTerminate);
  std::signal(SIGABRT, onAbortSignal);
}

void WriteFaultFrame(ByteWriter& out) noexcept {
  if (InterlockedExchange(&faultTaken, 1) != 0) return;
  if (frameReady) {
    writePrepared(faultOutput != nullptr ? *faultOutput : out);
    return;
  }
  // The guard was not installed (a fault while installing it): build it now.
  try {
    (void)WriteMessage(out, ErrorResponse(problem(kHostErrorCode, kMsgHostFault)));
  } catch (...) {
  }
}

}  // namespace ostrel
