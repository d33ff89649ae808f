#include "internal/installer/linux/host_process_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/installer/linux/files_linux.h"
#include "internal/installer/linux/layout_linux.h"
#include "internal/nativehost/framing.h"
#include "internal/nativehost/json.h"

namespace ostrel {
namespace {

using Clock = std::chrono::steady_clock;

// A status answer is short; more is not one.
constexpr std::size_t kMaxAnswerBytes = 4096;
// How often an ended host is looked for.
constexpr std::chrono::milliseconds kExitPoll{10};

InstallError hostFailure(std::string_view what) { return InstallError::Failure("the host " + std::string(what)); }

// The host's standard output as the host's framing reads it: waits for bytes
// until the deadline, and ends (reads nothing) at the deadline, when the pipe
// fails or closes, and after kMaxAnswerBytes.
class AnswerReader final : public ByteReader {
 public:
  AnswerReader(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}
  Result<std::size_t, Error> Read(std::span<uint8_t> buffer) override {
    if (taken_ >= kMaxAnswerBytes) return std::size_t{0};
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) return std::size_t{0};
      pollfd wanted{fd_, POLLIN, 0};
      const int ready = ::poll(&wanted, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::size_t{0};
      const ssize_t got = ::read(fd_, buffer.data(), std::min(buffer.size(), kMaxAnswerBytes - taken_));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::size_t{0};
      taken_ += static_cast<std::size_t>(got);
      return static_cast<std::size_t>(got);
    }
  }

 private:
  int fd_;
  Clock::time_point deadline_;
  std::size_t taken_ = 0;
};

class RequestWriter final : public ByteWriter {
 public:
  explicit RequestWriter(int fd) : fd_(fd) {}
  Result<std::size_t, Error> Write(std::span<const uint8_t> bytes) override {
    for (;;) {
      const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
      if (put >= 0) return static_cast<std::size_t>(put);
      if (errno != EINTR) return Error::Other("the write failed");
    }
  }

 private:
  int fd_;
};

struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int value) : fd(value) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Reset(); }
  void Reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The child, killed and reaped unless it was seen to end.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      (void)::kill(pid_, SIGKILL);
      (void)::waitpid(pid_, nullptr, 0);
    }
  }
  // Its exit status once it ends before `deadline`; std::nullopt if it does
  // not (it is then killed) or was ended by a signal.
  std::optional<int> WaitUntil(Clock::time_point deadline) {
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return std::nullopt;
      }
      if (done < 0 && errno != EINTR) {
        pid_ = -1;
        return std::nullopt;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(kExitPoll);
    }
  }

 private:
  pid_t pid_;
};

// Starts `program` with `args` and asks it for the agent slot's status;
// `how` ("as Chromium starts it") goes into each failure.
Result<void, InstallError> startAndAsk(const std::string& program, const std::vector<std::string>& args,
                                       std::string_view how) {
  int toHost[2] = {-1, -1};
  int fromHost[2] = {-1, -1};
  if (::pipe2(toHost, O_CLOEXEC) != 0) return hostFailure("cannot be started" + SystemErrorSuffix(errno));
  Descriptor toHostRead(toHost[0]);
  Descriptor toHostWrite(toHost[1]);
  if (::pipe2(fromHost, O_CLOEXEC) != 0) return hostFailure("cannot be started" + SystemErrorSuffix(errno));
  Descriptor fromHostRead(fromHost[0]);
  Descriptor fromHostWrite(fromHost[1]);
  Descriptor nul(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (nul.fd < 0) return hostFailure("cannot be started" + SystemErrorSuffix(errno));

  // Everything the child needs is made before fork: after it, only calls
  // that are safe in a child of a threaded process.
  const std::string folder = ParentPosixPath(program);
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const Clock::time_point deadline = Clock::now() + kHostAnswerTimeout;
  const pid_t pid = ::fork();
  if (pid < 0) return hostFailure("cannot be started" + SystemErrorSuffix(errno));
  if (pid == 0) {
    if (::dup2(toHost[0], STDIN_FILENO) < 0 || ::dup2(fromHost[1], STDOUT_FILENO) < 0 ||
        ::dup2(nul.fd, STDERR_FILENO) < 0 || ::chdir(folder.c_str()) != 0) {
      ::_exit(127);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  Child child(pid);
  toHostRead.Reset();
  fromHostWrite.Reset();

  // Framed by the host's own framing, both ways.
  constexpr std::string_view kRequest = R"({"op":"status","slot":"agent"})";
  auto request = StrictJSON(std::span(reinterpret_cast<const uint8_t*>(kRequest.data()), kRequest.size()));
  RequestWriter writer(toHostWrite.fd);
  if (!request.ok() || !WriteMessage(writer, request.value()).ok()) {
    return hostFailure("did not take a request when started " + std::string(how));
  }
  AnswerReader reader(fromHostRead.fd, deadline);
  auto parsed = ReadMessage(reader);
  toHostWrite.Reset();  // end of input: the host ends
  if ((!parsed.ok() && parsed.error().Code() == kInvalidFrame) || (parsed.ok() && !parsed.value())) {
    return hostFailure("gave no answer when started " + std::string(how));
  }
  const JsonValue* answer = parsed.ok() && parsed.value()->IsObject() ? &*parsed.value() : nullptr;
  const JsonValue* ok = answer != nullptr ? answer->Find("ok") : nullptr;
  if (ok == nullptr || !ok->AsBool()) {
    const JsonValue* error = answer != nullptr ? answer->Find("error") : nullptr;
    const JsonValue* message = error != nullptr && error->IsObject() ? error->Find("message") : nullptr;
    return hostFailure("refused a status request when started " + std::string(how) +
                       (message != nullptr && message->IsString() ? ": " + std::string(message->Text()) : ""));
  }
  const std::optional<int> status = child.WaitUntil(deadline);
  if (!status) return hostFailure("did not end after its input was closed");
  if (*status != 0) return hostFailure("ended with status " + std::to_string(*status) + " after a status request");
  return {};
}

}  // namespace

Result<void, InstallError> StartLikeChromium(const std::string& program, const std::string& origin) {
  return startAndAsk(program, {origin}, "as Chromium starts it");
}

Result<void, InstallError> StartLikeFirefox(const std::string& program, const std::string& manifest,
                                            const std::string& addonId) {
  return startAndAsk(program, {manifest, addonId}, "as Firefox starts it");
}

}  // namespace ostrel
