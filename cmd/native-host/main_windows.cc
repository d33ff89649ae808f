// The Windows program's entry: the start-up every platform shares (RunHost,
// startup.h), with the UTF-16 command line read as UTF-8.
#include <string>
#include <vector>

#include "internal/nativehost/startup.h"
#include "internal/nativehost/windows/wide_text_windows.h"

int wmain(int argc, wchar_t** argv) {
  ostrel::HostPlatform platform = ostrel::ThisPlatform();
  platform.arguments = [&] {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(ostrel::FromWide(argv[i]));
    return args;
  };
  return ostrel::RunHost(platform);
}
