// The installer's entry for the current Windows user: it parses the command
// line, takes the run mutex and hands the run to install, uninstall or
// status. See command.h for the command line, registry_windows.h for what is
// kept in the registry, and each command's file for its order of steps.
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
//    written escaped (EscapeControlCharacters);
//  - a failure that leaves a job unfinished names the exact command that
//    finishes it (RunContext::runAgain, advice.h); every run but status first
//    sweeps the leftovers of killed runs and upgrades from the folders the
//    record names, whatever folder it is about;
//  - `uninstall --from-settings` (the Settings entry's UninstallString) also
//    speaks through windows: unless the host runs, it asks whether to remove
//    the records too (Yes or No, No the default; asked while the run holds
//    its mutex, so a second run waits for the answer or gives up), and its
//    last window says what happened. The console window Settings made for it
//    goes first. Started with no arguments on a console of its own (from
//    Explorer), the installer shows its usage in a window, since such a
//    console closes as soon as the program ends.
#pragma once

#include <span>
#include <string>

#include "internal/installer/windows/run_context_windows.h"

namespace ostrel {

inline constexpr unsigned kMutexWaitMs = 5000;

// HKEY_CURRENT_USER, the per-user mutex "Local\OstrelNativeHostInstaller-<SID>",
// %LOCALAPPDATA%, the temporary folder and the program's own path.
InstallerEnvironment LiveEnvironment();

// Runs the command in `args` (the arguments after the program name, UTF-8)
// and returns the exit status: 0 success, 1 failure (or, for status, an
// incomplete installation), 2 bad usage.
int RunInstaller(std::span<const std::string> args, InstallOutput& out, const InstallerEnvironment& env);

}  // namespace ostrel
