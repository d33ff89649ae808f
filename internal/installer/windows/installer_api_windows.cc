#include "internal/installer/windows/installer_api_windows.h"

namespace ostrel {

SystemLibrary& VersionLibrary() {
  static SystemLibrary library(L"version.dll");
  return library;
}

namespace {

InstallerApi liveApi = {
    OSTREL_LAZY(Advapi32Library, GetNamedSecurityInfoW),
    OSTREL_LAZY(Advapi32Library, ConvertStringSidToSidW),
    OSTREL_LAZY(VersionLibrary, GetFileVersionInfoSizeW),
    OSTREL_LAZY(VersionLibrary, GetFileVersionInfoW),
    OSTREL_LAZY(VersionLibrary, VerQueryValueW),

    &::RegSetValueExW,
    &::GetDriveTypeW,
};

}  // namespace

InstallerApi& LiveInstallerApi() { return liveApi; }

}  // namespace ostrel
