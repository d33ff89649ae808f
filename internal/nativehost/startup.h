// The program's start-up, the same on every platform: what the process does
// with its command line, in a fixed order:
//   1. the fault guard is installed;
//   2. "--version" as the only argument: the version line, status 0;
//   3. the program's real folder is found (links resolved);
//   4. "--install-linux" with exactly one further argument: the platform's
//      InstallLinux decides;
//   5. config.json is read from that folder;
//   6. one connection is served on the standard streams for the caller the
//      arguments name (CallerFromArguments, caller.h).
// Either flag with any other number of arguments is taken as an origin. A
// failure before serving writes one error frame to standard output and gives
// status 1; what the start-up writes is never checked, since the status is
// the same either way.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/nativehost/byte_stream.h"
#include "internal/nativehost/caller.h"
#include "internal/nativehost/host_config.h"
#include "internal/nativehost/store.h"

namespace ostrel {

inline constexpr std::string_view kVersionFlag = "--version";
inline constexpr std::string_view kInstallLinuxFlag = "--install-linux";

// The platform's pieces the start-up uses. ThisPlatform gives the program's
// own (platform.h); tests give fakes.
struct HostPlatform {
  // The arguments after the program's name, as UTF-8; read under the guard.
  std::function<std::vector<std::string>()> arguments;
  ByteReader* in = nullptr;
  ByteWriter* out = nullptr;
  std::function<void(ByteWriter& out)> installFaultGuard;
  std::function<Result<std::string, Error>()> realProgramDirectory;
  std::function<int(std::string_view argument)> installLinux;
  std::function<HostResult<HostConfig>(std::string_view path)> loadConfig;
  AbsolutePathRule isAbsolutePath = nullptr;
  StoreFactory newStore;
};

// The pieces of the platform this program is built for.
HostPlatform ThisPlatform();

// Runs the start-up above under the fault guard. Returns the exit status.
int RunHost(const HostPlatform& platform);

}  // namespace ostrel
