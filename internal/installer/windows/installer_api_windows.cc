#include "internal/installer/windows/installer_api_windows.h"

namespace ostrel {
namespace {

InstallerApi liveApi = {
    OSTREL_LAZY(Advapi32Library, GetNamedSecurityInfoW),
    OSTREL_LAZY(Advapi32Library, ConvertStringSidToSidW),

    &::RegSetValueExW,
    &::GetDriveTypeW,
};

}  // namespace

InstallerApi& LiveInstallerApi() { return liveApi; }

}  // namespace ostrel
