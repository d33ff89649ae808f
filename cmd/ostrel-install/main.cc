// The installer's entry: the wide command line to UTF-8, then RunInstaller.
// An argument that is not lossless UTF-16 (an unpaired surrogate) is a usage
// error rather than a silently changed path.
#include <windows.h>

#include <string>
#include <vector>

#include "internal/installer/command.h"
#include "internal/installer/installer_windows.h"
#include "internal/installer/support_windows.h"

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
  return ostrel::RunInstaller(args, out);
}
