/*
 * Holds one SystemLibrary per DLL, each a function-local static built at the first call of its
 * accessor, and the single table of Windows functions through which the installer's calls go.
 */
#include "internal/installer/windows/installer_api_windows.h"

namespace ostrel {

SystemLibrary& VersionLibrary() {
  static SystemLibrary library(L"version.dll");
  return library;
}

SystemLibrary& RestartManagerLibrary() {
  static SystemLibrary library(L"rstrtmgr.dll");
  return library;
}

SystemLibrary& User32Library() {
  static SystemLibrary library(L"user32.dll");
  return library;
}

namespace {

// Initialised by position, so the entries must keep the order of InstallerApi's fields. It is not
// const: LiveInstallerApi returns a mutable reference to it.
InstallerApi liveApi = {
    OSTREL_LAZY(Advapi32Library, GetNamedSecurityInfoW),
    OSTREL_LAZY(Advapi32Library, ConvertStringSidToSidW),
    OSTREL_LAZY(VersionLibrary, GetFileVersionInfoSizeW),
    OSTREL_LAZY(VersionLibrary, GetFileVersionInfoW),
    OSTREL_LAZY(VersionLibrary, VerQueryValueW),

    &::RegSetValueExW,
    &::GetDriveTypeW,

    OSTREL_LAZY(RestartManagerLibrary, RmStartSession),
    OSTREL_LAZY(RestartManagerLibrary, RmRegisterResources),
    OSTREL_LAZY(RestartManagerLibrary, RmGetList),
    OSTREL_LAZY(RestartManagerLibrary, RmEndSession),
    OSTREL_LAZY(User32Library, MessageBoxW),

    &::GetConsoleProcessList,
    &::FreeConsole,
};

}  // namespace

InstallerApi& LiveInstallerApi() { return liveApi; }

}  // namespace ostrel
