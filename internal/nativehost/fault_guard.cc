#include "internal/nativehost/fault_guard.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "internal/nativehost/dispatch.h"
#include "internal/nativehost/framing.h"
#include "internal/nativehost/host_error.h"

namespace ostrel {
namespace {

// Room for the whole prepared frame: 4 header bytes and a body of about 110.
constexpr std::size_t kFaultFrameCapacity = 256;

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
ProcessEnd processEnd = nullptr;
// Lock-free, so taking it is safe in a signal handler.
std::atomic<bool> faultTaken{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Builds the frame the same way every other response is built.
bool prepareFrame() {
  FrameCapture capture;
  if (!WriteMessage(capture, ErrorResponse(problem(kHostErrorCode, kMsgHostFault))).ok()) return false;
  preparedFrame = capture;
  return true;
}

// Writes the prepared frame; no allocation.
void writePrepared(ByteWriter& out) {
  std::size_t done = 0;
  while (done < preparedFrame.size) {
    auto put = out.Write(std::span<const uint8_t>(preparedFrame.data + done, preparedFrame.size - done));
    if (!put.ok() || put.value() == 0) return;
    done += put.value();
  }
}

void onTerminate() { EndAfterFault(); }
void onAbortSignal(int) { EndAfterFault(); }

}  // namespace

void InstallFaultGuard(ByteWriter& out, ProcessEnd end) {
  faultOutput = &out;
  processEnd = end;
  frameReady = prepareFrame();
  std::set_terminate(onTerminate);
  std::signal(SIGABRT, onAbortSignal);
}

void EndAfterFault() noexcept {
  if (!faultTaken.exchange(true) && frameReady && faultOutput != nullptr) writePrepared(*faultOutput);
  if (processEnd != nullptr) processEnd(1);
  std::_Exit(1);
}

void WriteFaultFrame(ByteWriter& out) noexcept {
  if (faultTaken.exchange(true)) return;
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
