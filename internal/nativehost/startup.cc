#include "internal/nativehost/startup.h"

#include "internal/nativehost/config.h"
#include "internal/nativehost/dispatch.h"
#include "internal/nativehost/fault_guard.h"
#include "internal/nativehost/framing.h"
#include "internal/nativehost/serve.h"
#include "internal/nativehost/version.h"

namespace ostrel {
namespace {

void writeText(ByteWriter& out, std::string_view text) {
  (void)out.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void writeError(ByteWriter& out, const Error& error) { (void)WriteMessage(out, ErrorResponse(error)); }

// Steps 2 to 6, after the fault guard.
int start(const HostPlatform& platform) {
  const std::vector<std::string> args = platform.arguments();
  ByteWriter& out = *platform.out;
  if (args.size() == 1 && args[0] == kVersionFlag) {
    writeText(out, kVersionLine);
    return 0;
  }

  Result<std::string, Error> folder = platform.realProgramDirectory();
  if (!folder.ok()) {
    writeError(out, folder.error());
    return 1;
  }

  if (args.size() == 2 && args[0] == kInstallLinuxFlag) return platform.installLinux(args[1]);

  HostResult<HostConfig> config = platform.loadConfig(folder.value().append(kConfigFileName));
  if (!config.ok()) {
    writeError(out, config.error());
    return 1;
  }

  return Serve(*platform.in, out, config.value(), CallerFromArguments(args, platform.isAbsolutePath),
               platform.newStore);
}

}  // namespace

int RunHost(const HostPlatform& platform) {
  return RunGuarded(*platform.out, platform.installFaultGuard, [&] { return start(platform); });
}

}  // namespace ostrel
