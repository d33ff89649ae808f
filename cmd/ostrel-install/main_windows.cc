// The installer's entry: the wide command line to UTF-8, or the arguments
// from the environment when the only argument says so (install-native.ps1
// passes them that way, since Windows PowerShell re-quotes a native
// program's arguments), then RunInstaller. An argument that is not lossless
// UTF-16 (an unpaired surrogate) is a usage error rather than a silently
// changed path.
#include <windows.h>

#include <string>
#include <vector>

#include "internal/installer/command.h"
#include "internal/installer/windows/console_output_windows.h"
#include "internal/installer/windows/environment_windows.h"
#include "internal/installer/windows/installer_windows.h"
#include "internal/nativehost/windows/wide_text_windows.h"

namespace {

// GetEnvironmentVariableW gives UTF-16 as it was set, so no code page can change it.
std::optional<std::string> lookUp(std::string_view name, void*) { return ostrel::EnvironmentValue(name); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ostrel::ConsoleOutput out;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::wstring wide(argv[i]);
    std::string utf8 = ostrel::FromWide(wide);
    if (ostrel::Wide(utf8) != wide) {
      out.Complain("ostrel-install: argument " + std::to_string(i) + " is not valid Unicode text\n" +
                   std::string(ostrel::UsageText()));
      return 2;
    }
    args.push_back(std::move(utf8));
  }
  if (args.size() == 1 && args[0] == ostrel::kArgumentsFromEnvironment) {
    auto fromEnvironment = ostrel::ArgumentsFromEnvironment(lookUp, nullptr);
    if (!fromEnvironment.ok()) {
      out.Complain("ostrel-install: " + fromEnvironment.error().message + "\n" + std::string(ostrel::UsageText()));
      return 2;
    }
    args = std::move(fromEnvironment).value();
  }
  return ostrel::RunInstaller(args, out, ostrel::LiveEnvironment());
}
