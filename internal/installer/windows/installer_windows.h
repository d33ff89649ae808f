// The installer's three commands for the current Windows user: install,
// uninstall and status. See command.h for the command line, registry_windows.h
// for what is kept in the registry, and each command's file for its order of
// steps.
//
// Deliberate choices:
//  - one run at a time per user: a named mutex (kMutexWaitMs, then the run
//    ends with status 1 saying another run is active); a mutex left by a
//    killed run is taken over, since every step can be finished by a later run;
//  - everything a command is given is checked before anything changes;
//  - the installation record is written first and removed last, so a killed
//    run always leaves what the next run needs to finish or undo it;
//  - output: short plain lines on standard output; a failure is one line on
//    standard error and status 1; a usage error is a line and the usage text
//    on standard error and status 2. Control characters in echoed text are
//    written escaped (EscapeControlCharacters).
#pragma once

#include <windows.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr unsigned kMutexWaitMs = 5000;

// Where the installer's lines go.
class InstallOutput {
 public:
  virtual ~InstallOutput() = default;
  // One line of normal output (standard output); `line` has no line feed.
  virtual void Say(std::string_view line) = 0;
  // Text for standard error, line feeds included.
  virtual void Complain(std::string_view text) = 0;
};

// Standard output and standard error of the process; text goes to a console
// as UTF-16 and to a file or pipe as UTF-8.
class ConsoleOutput final : public InstallOutput {
 public:
  void Say(std::string_view line) override;
  void Complain(std::string_view text) override;
};

// What a run depends on besides its arguments; LiveEnvironment() for a real
// run, a scratch registry key and mutex name in the in-process tests.
struct InstallerEnvironment {
  HKEY registryRoot = HKEY_CURRENT_USER;
  std::wstring mutexName;
  std::optional<std::string> localAppData;  // %LOCALAPPDATA%
  std::optional<std::string> tempDir;       // where the running installer moves itself when it uninstalls itself
  std::string programPath;                  // the running installer; native-host.exe is looked for beside it
};

// HKEY_CURRENT_USER, the per-user mutex "Local\OstrelNativeHostInstaller-<SID>",
// %LOCALAPPDATA%, the temporary folder and the program's own path.
InstallerEnvironment LiveEnvironment();

// Runs the command in `args` (the arguments after the program name, UTF-8)
// and returns the exit status: 0 success, 1 failure (or, for status, an
// incomplete installation), 2 bad usage.
int RunInstaller(std::span<const std::string> args, InstallOutput& out, const InstallerEnvironment& env);

}  // namespace ostrel
