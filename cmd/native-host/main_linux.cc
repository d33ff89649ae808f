// The Linux program's entry: the start-up every platform shares (RunHost,
// startup.h), with the command line as the system gives it (UTF-8).
#include <string>
#include <vector>

#include "internal/nativehost/startup.h"

int main(int argc, char** argv) {
  ostrel::HostPlatform platform = ostrel::ThisPlatform();
  platform.arguments = [&] { return std::vector<std::string>(argv + 1, argv + argc); };
  return ostrel::RunHost(platform);
}
