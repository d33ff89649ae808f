/*
 * Starts the host program as a child process, collects what it wrote to standard output and
 * accepts it only as one version line. The steps depend on their order: the pipe and NUL handles
 * exist before the child, the wait and the exit status come before any reading, and the text is
 * checked last. Failures become an InstallError through versionFailure.
 */
#include "internal/installer/process_windows.h"

#include <windows.h>

#include "internal/installer/support_windows.h"
#include "internal/nativehost/scoped_windows.h"

namespace ostrel {
namespace {

// A version line is short; more output than this is not one.
constexpr DWORD kMaxVersionOutput = 4096;

// `why` continues the sentence, as in "the installed host ended with status 3 for --version".
InstallError versionFailure(std::string_view why) {
  return InstallError::Failure("the installed host " + std::string(why));
}

}  // namespace

InstallResult<std::string> HostVersionLine(const std::string& hostExe) {
  // Only inheritable handles reach a child, so this one structure serves both the pipe and NUL.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readRaw = nullptr, writeRaw = nullptr;
  if (!::CreatePipe(&readRaw, &writeRaw, &inheritable, 0)) {
    return versionFailure("cannot be started" + WindowsErrorSuffix(::GetLastError()));
  }
  ScopedHandle readEnd = TakeHandle(readRaw);
  ScopedHandle writeEnd = TakeHandle(writeRaw);
  ::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);  // only the write end goes to the child
  HANDLE nulRaw = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inheritable, OPEN_EXISTING, 0, nullptr);
  // Saved at once, because a later call could overwrite the thread's last error.
  const DWORD nulError = ::GetLastError();
  ScopedHandle nul = TakeHandle(nulRaw);
  if (!nul) return versionFailure("cannot be started" + WindowsErrorSuffix(nulError));

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul.get();
  startup.hStdOutput = writeEnd.get();
  startup.hStdError = nul.get();
  // CreateProcessW may modify this buffer, so it is a writable local; the quotes keep a path with
  // spaces as one argument.
  std::wstring commandLine = L"\"" + Wide(hostExe) + L"\" --version";
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(Wide(hostExe).c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process)) {
    return versionFailure("cannot be started" + WindowsErrorSuffix(::GetLastError()));
  }
  ScopedHandle processHandle = TakeHandle(process.hProcess);
  ScopedHandle threadHandle = TakeHandle(process.hThread);
  writeEnd.reset();  // the child holds its own copy

  if (::WaitForSingleObject(processHandle.get(), kHostVersionTimeoutMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(processHandle.get(), 1);
    return versionFailure("did not answer --version in time");
  }
  DWORD status = 1;
  if (!::GetExitCodeProcess(processHandle.get(), &status) || status != 0) {
    return versionFailure("ended with status " + std::to_string(status) + " for --version");
  }

  std::string output;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
    // Checked before allocating: with 4000 bytes already read, 97 more would make 4097 and fail.
    if (output.size() + available > kMaxVersionOutput) return versionFailure("printed too much for --version");
    std::string piece(available, '\0');
    DWORD got = 0;
    if (!::ReadFile(readEnd.get(), piece.data(), available, &got, nullptr) || got == 0) break;
    output.append(piece, 0, got);
  }
  // The first line feed must also be the last character, so a second line or an unfinished one is
  // refused.
  if (output.size() < 2 || output.back() != '\n' || output.find('\n') != output.size() - 1 ||
      !output.starts_with(kHostVersionPrefix)) {
    return versionFailure("printed no version line for --version");
  }
  output.pop_back();
  if (!output.empty() && output.back() == '\r') output.pop_back();
  return output;
}

}  // namespace ostrel
