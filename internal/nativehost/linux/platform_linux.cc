// The Linux program's pieces of the start-up (platform.h): the standard
// streams over file descriptors 0, 1 and 2, the program's real folder
// (/proc/self/exe), the fault guard's Linux half, the "storage_dir" rule,
// config.json read with the POSIX calls, "--install-linux" and NewStore.
//
// Deliberate choices:
//  - bytes go straight through read(2) and write(2): no stdio buffering, no
//    read-ahead; a read or write interrupted by a signal is retried; end of
//    input is a read of 0 bytes;
//  - SIGPIPE is ignored, so a browser that closed its end makes a write fail
//    (the loop then ends) instead of killing the host silently;
//  - hardware faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP) are caught on
//    an alternate stack, so a stack overflow still writes the fault frame;
//  - "--install-linux ID" becomes the installer beside the host (found in the
//    host's real folder, run by its absolute path with execv: no PATH search,
//    no shell) as "install --extension-id ID", so its output and exit status
//    are the installer's own.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/nativehost/config.h"
#include "internal/nativehost/fault_guard.h"
#include "internal/nativehost/linux/store_linux.h"
#include "internal/nativehost/platform.h"

namespace ostrel {
namespace {

// One read or write moves at most this many bytes.
constexpr std::size_t kMaxTransferBytes = 1u << 30;
// The alternate stack the fault handler runs on (a stack overflow leaves no
// room on the ordinary one).
constexpr std::size_t kFaultStackBytes = 64 * 1024;

// The installer's file name, beside the host.
constexpr std::string_view kInstallerName = "ostrel-install";
constexpr std::string_view kNoInstallerText =
    "native-host: cannot start ostrel-install beside this program; unpack the whole package and run it from there\n";

class DescriptorReader final : public ByteReader {
 public:
  explicit DescriptorReader(int fd) : fd_(fd) {}
  Result<std::size_t, Error> Read(std::span<uint8_t> buffer) override {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer.data(), std::min(buffer.size(), kMaxTransferBytes));
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return Error::Other("read failed");
    }
  }

 private:
  int fd_;
};

class DescriptorWriter final : public ByteWriter {
 public:
  explicit DescriptorWriter(int fd) : fd_(fd) {}
  Result<std::size_t, Error> Write(std::span<const uint8_t> bytes) override {
    for (;;) {
      const ssize_t put = ::write(fd_, bytes.data(), std::min(bytes.size(), kMaxTransferBytes));
      if (put >= 0) return static_cast<std::size_t>(put);
      if (errno != EINTR) return Error::Other("write failed");
    }
  }

 private:
  int fd_;
};

void onFaultSignal(int) { EndAfterFault(); }

}  // namespace

ByteReader& StandardInput() {
  static DescriptorReader in(STDIN_FILENO);
  return in;
}

ByteWriter& StandardOutput() {
  static DescriptorWriter out(STDOUT_FILENO);
  return out;
}

ByteWriter& StandardError() {
  static DescriptorWriter err(STDERR_FILENO);
  return err;
}

Result<std::string, Error> RealProgramDirectory() {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size() - 1) {
    return Error::Other("the executable's path cannot be found");
  }
  buffer[static_cast<std::size_t>(length)] = '\0';
  char* real = ::realpath(buffer.data(), nullptr);
  if (real == nullptr) return Error::Other("the executable's links cannot be resolved");
  std::string path(real);
  std::free(real);
  return path.substr(0, path.find_last_of('/') + 1);
}

void InstallPlatformFaultHandlers() {
  ::signal(SIGPIPE, SIG_IGN);
  static std::vector<uint8_t> faultStack(kFaultStackBytes);
  stack_t alternate{};
  alternate.ss_sp = faultStack.data();
  alternate.ss_size = faultStack.size();
  (void)::sigaltstack(&alternate, nullptr);
  struct sigaction action {};
  action.sa_handler = onFaultSignal;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) (void)::sigaction(signal, &action, nullptr);
}

void EndProcessNow(int status) { ::_exit(status); }

// An absolute POSIX path. Nothing is written there: it names the
// installation's store (the items' "storage_dir" attribute).
bool IsValidStorageDir(std::string_view dir) { return dir.starts_with('/'); }

bool IsAbsolutePath(std::string_view path) { return path.starts_with('/'); }

HostResult<HostConfig> LoadConfig(std::string_view path) {
  const std::string name(path);
  if (name.find('\0') != std::string::npos) return problem(kInvalidConfig, kMsgConfigUnavailable);
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return problem(kInvalidConfig, kMsgConfigUnavailable);
  // One byte more than the largest accepted file tells an oversized one.
  std::vector<uint8_t> bytes(kMaxConfigBytes + 1);
  std::size_t total = 0;
  bool failed = false;
  while (total < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + total, bytes.size() - total);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    total += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (failed) return problem(kInvalidConfig, kMsgConfigInvalid);
  bytes.resize(total);
  return ParseConfig(bytes, IsValidStorageDir);
}

int InstallLinux(std::string_view argument) {
  auto folder = RealProgramDirectory();
  if (folder.ok()) {
    const std::string installer = folder.value() + std::string(kInstallerName);
    const std::string id(argument);
    std::vector<char*> argv = {const_cast<char*>(installer.c_str()), const_cast<char*>("install"),
                               const_cast<char*>("--extension-id"), const_cast<char*>(id.c_str()), nullptr};
    // The installer gets the usual disposition of SIGPIPE, not the host's.
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(installer.c_str(), argv.data());
  }
  ByteWriter& err = StandardError();
  (void)err.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kNoInstallerText.data()),
                                           kNoInstallerText.size()));
  return 1;
}

HostResult<std::unique_ptr<Store>> NewStore(const HostConfig& config) { return NewSecretServiceStore(config); }

}  // namespace ostrel
