// Starting the installed host the ways `status` needs, and the removal of
// the installer's own running copy after an uninstall.
//
// Deliberate choices:
//  - only the installed executable is ever started, by its full path; the
//    child gets exactly the handles meant for it (an explicit inherited-handle
//    list), no console window, and runs in a job object that ends it and
//    everything it started when the installer lets go;
//  - "--version" runs the host directly; the browser's start goes through
//    cmd.exe /d /s /c with the browser's quoting, the caller origin and
//    "--parent-window=0", as Chrome and Edge start a host on Windows, then
//    sends one status request and waits for one framed success;
//  - Firefox's start runs the host itself, with two arguments quoted as
//    CommandLineToArgvW reads them: the Firefox manifest's full path and the
//    add-on ID;
//  - each start has kHostAnswerTimeoutMs to answer and end, after which it is
//    ended and the check fails.
#pragma once

#include <string>

#include "internal/installer/command.h"

namespace ostrel {

inline constexpr unsigned kHostAnswerTimeoutMs = 15000;

// The version line without its line feed. Fails when the program cannot be
// started, does not end in time, ends with a status other than 0 or prints
// anything but exactly kVersionLine.
InstallResult<std::string> HostVersionLine(const std::string& hostExe);

// The command line a browser gives cmd.exe to start the host for `origin`.
std::wstring BrowserCommandLine(const std::wstring& cmdExe, const std::string& hostExe, const std::string& origin);

// Starts the host as a browser does and asks it for the status of the agent
// slot; succeeds when it answers with a framed success and then ends with
// status 0 once its input is closed.
Result<void, InstallError> StartLikeBrowser(const std::string& hostExe, const std::string& origin);

// The command line Firefox starts the host with for `addonId`, its manifest
// being `manifest`.
std::wstring FirefoxCommandLine(const std::string& hostExe, const std::string& manifest, const std::string& addonId);

// Starts the host as Firefox does, and asks as StartLikeBrowser does.
Result<void, InstallError> StartLikeFirefox(const std::string& hostExe, const std::string& manifest,
                                            const std::string& addonId);

// Starts a detached cmd.exe that waits a few seconds, for this process to
// end, and then deletes `file` (and, when given, removes the then empty
// `folder`). False when it cannot be started; the caller then leaves the file
// to the next run's sweep.
bool ScheduleRemoval(const std::string& file, const std::string& folder);

}  // namespace ostrel
