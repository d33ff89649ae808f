// What a run of a command works with: where its lines go, what it depends
// on besides its arguments, and the current user. Below the commands: the
// entry (installer_windows.h) makes one and hands it to each.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "internal/installer/browsers.h"
#include "internal/installer/install_output.h"

namespace ostrel {

// What a run depends on besides its arguments; LiveEnvironment() for a real
// run, a scratch registry key and mutex name in the in-process tests.
struct InstallerEnvironment {
  HKEY registryRoot = HKEY_CURRENT_USER;
  HKEY machineRoot = HKEY_LOCAL_MACHINE;  // read only: the browsers' policies for the whole machine
  std::wstring mutexName;
  std::optional<std::string> localAppData;  // %LOCALAPPDATA%
  std::optional<std::string> tempDir;       // where the running installer moves itself when it uninstalls itself
  std::string programPath;                  // the running installer; native-host.exe is looked for beside it
  std::string installDate;                  // today, yyyymmdd (InstallDateText), for the Settings entry
};

struct RunContext {
  const InstallerEnvironment& env;
  InstallOutput& out;
  std::string userSid;
  // What a message says after "then " to have this job finished: the exact
  // command to run again (RunAgainText, advice.h).
  std::string runAgain;
  // What a message tells to close when the host is in use: Firefox too when
  // the installation is (or is to be) registered with it.
  std::string_view browsersToClose = kBrowsersToClose;
};

}  // namespace ostrel
