// The installer's three commands for the current Windows user: install,
// uninstall and status. See command.h for the command line.
//
// install: every argument and both file texts are checked first (the
// configuration with the host's own ParseConfig), so bad input changes
// nothing. Then: create the install folder, sweep leftovers, copy
// native-host.exe from the installer's folder, write config.json and load it
// back with the host's LoadConfig (a refusal ends the install before any
// browser is pointed at it), write the host manifest, register it for the
// chosen browsers and remove this installation's registration from the
// others. A registration that points to another manifest is replaced only
// for a chosen browser, and otherwise left alone.
//
// uninstall: removes the registrations that point to this installation's
// manifest (never one that points elsewhere), the manifest, config.json and
// the executable, then the install folder if empty. The records stay unless
// --remove-records, which removes the storage folder named by config.json.
//
// status: one line per browser, the manifest, the host, config.json (checked
// with LoadConfig) and the host's --version line; complete and consistent
// gives status 0, anything else 1.
//
// Output: short plain lines on standard output; a failure is one line on
// standard error and status 1; a usage error is a line and the usage text on
// standard error and status 2.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ostrel {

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

// Runs the command in `args` (the arguments after the program name, UTF-8)
// and returns the exit status: 0 success, 1 failure (or, for status, an
// incomplete installation), 2 bad usage.
int RunInstaller(std::span<const std::string> args, InstallOutput& out);

}  // namespace ostrel
