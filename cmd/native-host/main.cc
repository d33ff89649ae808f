// The program entry: `main` calls `run` and ends the process with its status.
//
// `run` decides from the command line what the process does, in a fixed order:
// fault guard, "--version", the executable's real path, "--install-linux",
// config.json beside the real path, then one connection served on the standard
// streams. The command line:
//   native-host.exe --version              the version line; status 0
//   native-host.exe --install-linux ARG    "Use install-native.ps1 on Windows."
//                                          on standard error; status 1 (for
//                                          people who try to install on Linux)
//   native-host.exe ORIGIN [ARGS...]       serve the caller ORIGIN, as the
//                                          browser starts it
// Either flag with any other number of arguments is taken as an origin. A
// failure before serving writes one error frame to standard output and gives
// status 1; what the start-up writes is never checked, since the
// status is the same either way.
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/nativehost/windows/config_windows.h"
#include "internal/nativehost/dispatch.h"
#include "internal/nativehost/windows/fault_guard_windows.h"
#include "internal/nativehost/framing.h"
#include "internal/nativehost/windows/scoped_windows.h"
#include "internal/nativehost/serve.h"
#include "internal/nativehost/windows/std_streams_windows.h"
#include "internal/nativehost/windows/store_windows.h"
#include "internal/nativehost/version.h"
#include "internal/nativehost/windows/wide_text_windows.h"
#include "internal/nativehost/windows/windows_path.h"

namespace ostrel {
namespace {

constexpr std::string_view kInstallLinuxText = "Use install-native.ps1 on Windows.\n";
constexpr std::string_view kVersionFlag = "--version";
constexpr std::string_view kInstallLinuxFlag = "--install-linux";

// The real path of a file: every symbolic link and junction on it resolved.
std::optional<std::wstring> realPath(const std::wstring& path) {
  const ScopedHandle file = TakeHandle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file == nullptr) return std::nullopt;
  return ReadWideText([&](wchar_t* buffer, DWORD units) {
    return GetFinalPathNameByHandleW(file.get(), buffer, units, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
}

void writeText(ByteWriter& out, std::string_view text) {
  (void)out.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void writeError(ByteWriter& out, const Error& error) { (void)WriteMessage(out, ErrorResponse(error)); }

// Start-up after the fault guard; `args` holds the arguments after the program name.
int start(const std::vector<std::string>& args, ByteWriter& out) {
  if (args.size() == 1 && args[0] == kVersionFlag) {
    writeText(out, kVersionLine);
    return 0;
  }

  const std::optional<std::wstring> executable = ExecutablePath();
  if (!executable) {
    writeError(out, Error::Other("the executable's path cannot be found"));
    return 1;
  }
  const std::optional<std::wstring> real = realPath(*executable);
  if (!real) {
    writeError(out, Error::Other("the executable's links cannot be resolved"));
    return 1;
  }

  if (args.size() == 2 && args[0] == kInstallLinuxFlag) {
    HandleWriter err = HandleWriter::StandardError();
    writeText(err, kInstallLinuxText);
    return 1;
  }

  // config.json beside the executable's real path, which Windows gives with
  // the long-path prefix.
  const std::string executableFile = WithoutLongPathPrefix(FromWide(*real));
  HostResult<HostConfig> config = LoadConfig(std::string(DirectoryPart(executableFile)).append(kConfigFileName));
  if (!config.ok()) {
    writeError(out, config.error());
    return 1;
  }

  const std::string origin = args.empty() ? std::string() : args[0];
  HandleReader in = HandleReader::StandardInput();
  return Serve(in, out, config.value(), origin, NewStore);
}

}  // namespace

int run(int argc, wchar_t** argv) {
  HandleWriter out = HandleWriter::StandardOutput();
  return RunGuarded(out, [&] {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(FromWide(argv[i]));
    return start(args, out);
  });
}

}  // namespace ostrel

int wmain(int argc, wchar_t** argv) { return ostrel::run(argc, argv); }
