// The start-up's pieces from the platform the program is built for
// (platform.h). Only the programs use this file; tests build their own.
#include "internal/nativehost/fault_guard.h"
#include "internal/nativehost/platform.h"
#include "internal/nativehost/startup.h"

namespace ostrel {

HostPlatform ThisPlatform() {
  HostPlatform platform;
  platform.in = &StandardInput();
  platform.out = &StandardOutput();
  platform.installFaultGuard = [](ByteWriter& out) {
    InstallPlatformFaultHandlers();
    InstallFaultGuard(out, EndProcessNow);
  };
  platform.realProgramDirectory = RealProgramDirectory;
  platform.installLinux = InstallLinux;
  platform.loadConfig = LoadConfig;
  platform.isAbsolutePath = IsAbsolutePath;
  platform.newStore = NewStore;
  return platform;
}

}  // namespace ostrel
