// The installer's own table of Windows functions: the owner checks and
// changes, the version resources of programs, the registry writes and the
// drive lookups that only the installer makes. The owner
// functions are looked up by name on first use from the system directory, as
// the host's seam does (LazySystemFunction, win_api_windows.h); every entry
// is replaceable in tests (ScopedApiOverride), so each call and its arguments
// can be checked where Wine reports every owner as the current user, and a
// registry write can be made to fail.
#pragma once

#include <windows.h>
#include <winver.h>

#include "internal/nativehost/windows/win_api_windows.h"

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
};

// The live table every owner call of the installer goes through.
InstallerApi& LiveInstallerApi();

}  // namespace ostrel
