// The installer's own table of Windows functions: the owner checks and
// changes that only the installer makes. Its entries are looked up by name on
// first use from the system directory, as the host's seam does
// (LazySystemFunction, win_api_windows.h), and replaceable in tests
// (ScopedApiOverride), so every call and its arguments can be checked where
// Wine reports every owner as the current user.
#pragma once

#include "internal/nativehost/windows/win_api_windows.h"

namespace ostrel {

struct InstallerApi {
  decltype(&::GetNamedSecurityInfoW) GetNamedSecurityInfoW;    // advapi32
  decltype(&::ConvertStringSidToSidW) ConvertStringSidToSidW;  // advapi32
};

// The live table every owner call of the installer goes through.
InstallerApi& LiveInstallerApi();

}  // namespace ostrel
