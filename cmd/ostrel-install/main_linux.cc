// The Linux installer's entry: the command line as the system gives it
// (UTF-8), then RunLinuxInstaller.
#include <signal.h>

#include <string>
#include <vector>

#include "internal/installer/linux/installer_linux.h"

int main(int argc, char** argv) {
  // A closed output pipe makes a write fail instead of ending the run midway.
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return ostrel::RunLinuxInstaller(args, ostrel::ConsoleLinuxOutput(), ostrel::LiveLinuxEnvironment());
}
