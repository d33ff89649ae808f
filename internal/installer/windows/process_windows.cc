/*
 * Runs the installed host to see that it works, and arranges for a file to be deleted after this
 * process has ended. HostVersionLine compares the output of --version; StartLikeBrowser and
 * StartLikeFirefox differ only in the command line and share startAndAsk, which exchanges one
 * framed status request. These checks start the host through startChild, inside a job, and one
 * deadline covers both its answer and its end. ScheduleRemoval stands apart: its cmd.exe is meant
 * to outlive the installer.
 */
#include "internal/installer/windows/process_windows.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <vector>

#include "internal/installer/advice.h"
#include "internal/installer/windows/error_text_windows.h"
#include "internal/nativehost/byte_stream.h"
#include "internal/nativehost/framing.h"
#include "internal/nativehost/json.h"
#include "internal/nativehost/version.h"
#include "internal/nativehost/windows/scoped_windows.h"

namespace ostrel {
namespace {

// A version line or a status response is short; more output is not one.
constexpr DWORD kMaxAnswerBytes = 4096;
constexpr DWORD kPollMs = 10;

InstallError hostFailure(std::string_view why) {
  return InstallError::Failure("the installed host " + std::string(why));
}

std::wstring systemProgram(const wchar_t* name) {
  wchar_t folder[MAX_PATH + 1];
  const UINT units = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
  // On success the result is the length without the terminator; when the buffer is too small it is
  // the size needed, so a value above MAX_PATH means nothing usable was written.
  if (units == 0 || units > MAX_PATH) return L"";
  return std::wstring(folder, units) + L"\\" + name;
}

struct Pipe {
  ScopedHandle read;
  ScopedHandle write;
};

// A pipe whose `childEnd` (read or write) is inheritable and the other not.
std::optional<Pipe> makePipe(bool childReads) {
  // CreatePipe gives both ends these attributes, so both start inheritable and the parent's end
  // has the flag taken away below.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readRaw = nullptr, writeRaw = nullptr;
  if (!::CreatePipe(&readRaw, &writeRaw, &inheritable, 0)) return std::nullopt;
  Pipe pipe{TakeHandle(readRaw), TakeHandle(writeRaw)};
  ::SetHandleInformation(childReads ? pipe.write.get() : pipe.read.get(), HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

// Opened for reading and writing so that one handle can be the child's input and its error output,
// and inheritable because startChild puts it in the handle list.
ScopedHandle openNul() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return TakeHandle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, 0, nullptr));
}

// Keep this for as long as the child should run: closing the job handle ends whatever is still in
// the job, which also cleans up on early returns.
struct Child {
  ScopedHandle job;
  ScopedHandle process;
};

// Starts `application` with `commandLine` in a job that ends the whole tree
// when closed; the child inherits exactly `in`, `out` and `err`.
InstallResult<Child> startChild(const std::wstring& application, std::wstring commandLine, HANDLE in, HANDLE out,
                                HANDLE err, DWORD extraFlags) {
  // The handle list must not name a handle twice. HostVersionLine passes NUL as both input and
  // error output, so its three handles become two here. The attribute list keeps a pointer to this
  // array, which therefore has to stay alive until the process is created.
  std::vector<HANDLE> inherited;
  for (HANDLE handle : {in, out, err}) {
    if (std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) inherited.push_back(handle);
  }
  // The first call is expected to fail; it only reports how much memory a list with one attribute
  // needs.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<uint8_t> listMemory(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    return hostFailure("cannot be started" + WindowsErrorSuffix(::GetLastError()));
  }
  // Declared after `listMemory`, so it is destroyed first and the list is deleted while its memory
  // still exists.
  struct ListDeleter {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListDeleter() { ::DeleteProcThreadAttributeList(list); }
  } deleter{list};
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return hostFailure("cannot be started" + WindowsErrorSuffix(::GetLastError()));
  }

  Child child{TakeHandle(::CreateJobObjectW(nullptr, nullptr)), nullptr};
  if (!child.job) return hostFailure("cannot be started" + WindowsErrorSuffix(::GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(child.job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION process{};
  // Created suspended so that the child joins the job before it runs any code; otherwise it could
  // start processes outside the job. Inheritance must be on for the handle list to work, and
  // CreateProcessW may write to the command line, which is why that is a copy.
  if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_SUSPENDED | extraFlags, nullptr,
                        nullptr, &startup.StartupInfo, &process)) {
    return hostFailure("cannot be started" + WindowsErrorSuffix(::GetLastError()));
  }
  child.process = TakeHandle(process.hProcess);
  ScopedHandle thread = TakeHandle(process.hThread);
  // A process that could not join the job would not end with it, so it is terminated directly
  // while still suspended.
  if (!::AssignProcessToJobObject(child.job.get(), child.process.get())) {
    ::TerminateProcess(child.process.get(), 1);
    return hostFailure("cannot be started" + WindowsErrorSuffix(::GetLastError()));
  }
  ::ResumeThread(thread.get());
  return child;
}

// Waits for the child to end within the time left; its exit status.
InstallResult<DWORD> waitForEnd(const Child& child, ULONGLONG deadline) {
  const ULONGLONG now = ::GetTickCount64();
  // The subtraction is unsigned, so a deadline already past must become 0: with a deadline of
  // 10000 and the clock at 10250 it would wrap to a huge wait. A wait of 0 still succeeds when the
  // child has already ended.
  const DWORD left = deadline > now ? static_cast<DWORD>(deadline - now) : 0;
  if (::WaitForSingleObject(child.process.get(), left) != WAIT_OBJECT_0) {
    ::TerminateJobObject(child.job.get(), 1);
    return hostFailure("did not end in time");
  }
  DWORD status = 1;
  // An unreadable exit status counts as 1, which the callers treat as a failure.
  if (!::GetExitCodeProcess(child.process.get(), &status)) status = 1;
  return status;
}

// The host's standard output as the host's framing reads it: waits for
// bytes until `deadline`, and ends (reads nothing) at the deadline, when the
// pipe fails or closes, and after a header and kMaxAnswerBytes, so nothing
// the host does can make the installer wait longer or hold more.
class AnswerReader final : public ByteReader {
 public:
  AnswerReader(HANDLE pipe, ULONGLONG deadline) : pipe_(pipe), deadline_(deadline) {}
  Result<std::size_t, Error> Read(std::span<uint8_t> buffer) override {
    constexpr std::size_t kMaxBytes = kFrameHeaderBytes + kMaxAnswerBytes;
    while (taken_ < kMaxBytes) {
      DWORD available = 0;
      // ReadFile would block on an empty pipe; peeking does not, which leaves room to watch the
      // deadline. Every way of stopping returns 0 bytes, the end of the stream, rather than an
      // error.
      if (!::PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return std::size_t{0};
      if (available == 0) {
        // The deadline is checked only while the pipe is empty, so bytes that have already arrived
        // are still read after it.
        if (::GetTickCount64() >= deadline_) return std::size_t{0};
        ::Sleep(kPollMs);
        continue;
      }
      // Asking for no more than is available lets ReadFile return at once; the last term keeps the
      // total within kMaxBytes.
      const auto wanted =
          static_cast<DWORD>(std::min({static_cast<std::size_t>(available), buffer.size(), kMaxBytes - taken_}));
      DWORD got = 0;
      if (!::ReadFile(pipe_, buffer.data(), wanted, &got, nullptr)) return std::size_t{0};
      taken_ += got;
      return static_cast<std::size_t>(got);
    }
    return std::size_t{0};
  }

 private:
  HANDLE pipe_;
  ULONGLONG deadline_;
  std::size_t taken_ = 0;
};

// The host's standard input as the host's framing writes to it.
class RequestWriter final : public ByteWriter {
 public:
  explicit RequestWriter(HANDLE pipe) : pipe_(pipe) {}
  Result<std::size_t, Error> Write(std::span<const uint8_t> bytes) override {
    DWORD written = 0;
    if (!::WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return Error::Other("the write failed");
    }
    return static_cast<std::size_t>(written);
  }

 private:
  HANDLE pipe_;
};

std::string quotedForCmd(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

// The output is read only after the host has ended with status 0. A host that fills the pipe
// blocks in its write, since nobody is reading, and fails at the deadline.
InstallResult<std::string> HostVersionLine(const std::string& hostExe) {
  std::optional<Pipe> output = makePipe(false);
  ScopedHandle nul = openNul();
  if (!output || !nul) return hostFailure("cannot be started" + WindowsErrorSuffix(::GetLastError()));
  const ULONGLONG deadline = ::GetTickCount64() + kHostAnswerTimeoutMs;
  ASSIGN_OR_RETURN(const Child child, startChild(Wide(hostExe), L"\"" + Wide(hostExe) + L"\" --version", nul.get(),
                                                 output->write.get(), nul.get(), 0));
  output->write.reset();  // the child holds its own copy
  ASSIGN_OR_RETURN(const DWORD status, waitForEnd(child, deadline));
  if (status != 0) return hostFailure("ended with status " + std::to_string(status) + " for --version");

  // Only what is in the pipe once the host has ended, so nothing can make this wait.
  std::string text;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(output->read.get(), nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
    // Checked before the piece is allocated: with 4000 bytes held, 96 more are accepted and 97 are
    // refused.
    if (text.size() + available > kMaxAnswerBytes) return hostFailure("printed too much for --version");
    std::string piece(available, '\0');
    DWORD got = 0;
    if (!::ReadFile(output->read.get(), piece.data(), available, &got, nullptr) || got == 0) break;
    text.append(piece, 0, got);
  }
  // The whole output has to match, so extra text fails too. The message quotes just the first
  // line, or everything when there is no line break.
  if (text != kVersionLine) {
    return hostFailure("printed \"" + text.substr(0, text.find('\n')) + "\" for --version, not this version's line");
  }
  text.pop_back();
  return text;
}

// With /s, cmd.exe strips the first and last quote after /c and keeps the rest as it stands. For
// the host C:\A B\h.exe and an origin o, the text after /c is ""C:\A B\h.exe" o
// --parent-window=0", and what runs is "C:\A B\h.exe" o --parent-window=0. /d skips AutoRun
// commands.
std::wstring BrowserCommandLine(const std::wstring& cmdExe, const std::string& hostExe, const std::string& origin) {
  return L"\"" + cmdExe + L"\" /d /s /c \"" + Wide(quotedForCmd(hostExe)) + L" " + Wide(origin) +
         L" --parent-window=0\"";
}

namespace {

// Starts `program` with `commandLine`, sends one status request and waits for
// one framed success and then the end; `how` ("as the browser starts it")
// ends each failure's message.
Result<void, InstallError> startAndAsk(const std::wstring& program, const std::wstring& commandLine,
                                       const std::string& how) {
  std::optional<Pipe> input = makePipe(true);
  std::optional<Pipe> output = makePipe(false);
  ScopedHandle nul = openNul();
  if (!input || !output || !nul) return hostFailure("cannot be started" + WindowsErrorSuffix(::GetLastError()));
  const ULONGLONG deadline = ::GetTickCount64() + kHostAnswerTimeoutMs;
  ASSIGN_OR_RETURN(const Child child,
                   startChild(program, commandLine, input->read.get(), output->write.get(), nul.get(), 0));
  // The child has its own copies. If this process kept the output's write end, the pipe would not
  // break when the host dies and the reader would wait until the deadline.
  input->read.reset();
  output->write.reset();

  // Framed by the host's own framing, both ways.
  constexpr std::string_view kRequest = R"({"op":"status","slot":"agent"})";
  auto request = StrictJSON(std::span(reinterpret_cast<const uint8_t*>(kRequest.data()), kRequest.size()));
  RequestWriter toHost(input->write.get());
  if (!request.ok() || !WriteMessage(toHost, request.value()).ok()) {
    ::TerminateJobObject(child.job.get(), 1);
    return hostFailure("did not take a request when started " + how);
  }
  AnswerReader fromHost(output->read.get(), deadline);
  auto parsed = ReadMessage(fromHost);
  input->write.reset();  // end of input: the host ends
  // A frame that is incomplete, too long or missing is no answer; a frame
  // that is not a JSON object is a refusal.
  if ((!parsed.ok() && parsed.error().Code() == kInvalidFrame) || (parsed.ok() && !parsed.value())) {
    ::TerminateJobObject(child.job.get(), 1);
    return hostFailure("gave no answer when started " + how);
  }
  // A frame whose content did not parse and a value that is not an object both leave this null,
  // and so end in the refusal below.
  const JsonValue* answer = parsed.ok() && parsed.value()->IsObject() ? &*parsed.value() : nullptr;
  const JsonValue* ok = answer != nullptr ? answer->Find("ok") : nullptr;
  if (ok == nullptr || !ok->AsBool()) {
    // The host's own words are added only when they have the expected shape:
    // {"ok":false,"error":{"message":"busy"}} ends the failure with ": busy".
    const JsonValue* error = answer != nullptr ? answer->Find("error") : nullptr;
    const JsonValue* message = error != nullptr && error->IsObject() ? error->Find("message") : nullptr;
    return hostFailure("refused a status request when started " + how +
                       (message != nullptr && message->IsString() ? ": " + std::string(message->Text()) : ""));
  }
  // The deadline is still the one set before the start, so the host has only the remaining time to
  // end. A good answer followed by a nonzero status is a failure.
  ASSIGN_OR_RETURN(const DWORD status, waitForEnd(child, deadline));
  if (status != 0) return hostFailure("ended with status " + std::to_string(status) + " after a status request");
  return {};
}

}  // namespace

Result<void, InstallError> StartLikeBrowser(const std::string& hostExe, const std::string& origin) {
  const std::wstring cmdExe = systemProgram(L"cmd.exe");
  return startAndAsk(cmdExe, BrowserCommandLine(cmdExe, hostExe, origin), "as the browser starts it");
}

// No cmd.exe stands between here: the host is started directly, with the manifest's path and the
// add-on ID as its two arguments.
std::wstring FirefoxCommandLine(const std::string& hostExe, const std::string& manifest, const std::string& addonId) {
  return Wide(QuotedArgument(hostExe) + " " + QuotedArgument(manifest) + " " + QuotedArgument(addonId));
}

Result<void, InstallError> StartLikeFirefox(const std::string& hostExe, const std::string& manifest,
                                            const std::string& addonId) {
  return startAndAsk(Wide(hostExe), FirefoxCommandLine(hostExe, manifest, addonId), "as Firefox starts it");
}

// Returns true once cmd.exe has been started, which does not say that the file is gone. An empty
// `folder` means that only the file is to be deleted.
bool ScheduleRemoval(const std::string& file, const std::string& folder) {
  // cmd.exe would expand or stop at these inside the quoted paths.
  for (const std::string* path : {&file, &folder}) {
    if (path->find_first_of("\"%") != std::string::npos) return false;
  }
  const std::wstring cmdExe = systemProgram(L"cmd.exe");
  const std::wstring ping = systemProgram(L"ping.exe");
  // The four pings go out about a second apart and serve as a delay of some three seconds, because
  // Windows does not delete a program that is still running. A single & runs the next command
  // whatever the result of the one before.
  std::wstring script = L"\"" + ping + L"\" -n 4 127.0.0.1 >NUL & del /f /q \"" + Wide(file) + L"\"";
  // Without /s, rmdir removes the folder only if it is empty, so other files in it are kept.
  if (!folder.empty()) script += L" & rmdir \"" + Wide(folder) + L"\"";
  std::wstring commandLine = L"\"" + cmdExe + L"\" /d /s /c \"" + script + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // This process inherits no handles and is not put in a kill-on-close job as startChild's are, so
  // it can go on after the installer ends.
  if (!::CreateProcessW(cmdExe.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

}  // namespace ostrel
