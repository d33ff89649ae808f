// The installer's own table of Windows functions: the owner checks and
// changes, the version resources of programs, the registry writes and the
// drive lookups that only the installer makes, the Restart Manager's
// questions about who uses the installed host, and the windows and console
// calls of a run started from Settings or Explorer. The looked-up functions
// are found by name on first use from the system directory, as the host's
// seam does (LazySystemFunction, win_api_windows.h), so a run from a command
// prompt never loads user32.dll or rstrtmgr.dll; every entry is replaceable
// in tests (ScopedApiOverride), so each call and its arguments can be checked
// where Wine reports every owner as the current user, lists no process in the
// Restart Manager and cannot answer a window, and a registry write can be
// made to fail.
#pragma once

#include <windows.h>
#include <winver.h>

#include "internal/nativehost/windows/win_api_windows.h"

// After windows.h (through win_api_windows.h), whose types it uses.
#include <restartmanager.h>

namespace ostrel {

// version.dll, where a program's version resource is read.
SystemLibrary& VersionLibrary();

struct InstallerApi {
  // Looked up by name on first use.
  decltype(&::GetNamedSecurityInfoW) GetNamedSecurityInfoW;      // advapi32
  decltype(&::ConvertStringSidToSidW) ConvertStringSidToSidW;    // advapi32
  decltype(&::GetFileVersionInfoSizeW) GetFileVersionInfoSizeW;  // version
  decltype(&::GetFileVersionInfoW) GetFileVersionInfoW;          // version
  decltype(&::VerQueryValueW) VerQueryValueW;                    // version

  // Ordinary imports: the registry writes, so tests can fail them, and the
  // drive's kind, so tests can make one a network drive.
  decltype(&::RegSetValueExW) RegSetValueExW;
  decltype(&::GetDriveTypeW) GetDriveTypeW;

  // Looked up by name on first use.
  decltype(&::RmStartSession) RmStartSession;            // rstrtmgr
  decltype(&::RmRegisterResources) RmRegisterResources;  // rstrtmgr
  decltype(&::RmGetList) RmGetList;                      // rstrtmgr
  decltype(&::RmEndSession) RmEndSession;                // rstrtmgr
  decltype(&::MessageBoxW) MessageBoxW;                  // user32

  // Ordinary imports: whose console the run has.
  decltype(&::GetConsoleProcessList) GetConsoleProcessList;
  decltype(&::FreeConsole) FreeConsole;
};

SystemLibrary& RestartManagerLibrary();
SystemLibrary& User32Library();

// The live table every owner call of the installer goes through.
InstallerApi& LiveInstallerApi();

}  // namespace ostrel
