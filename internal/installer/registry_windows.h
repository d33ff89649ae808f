// The browsers' registrations of the host: the default value of
// HKEY_CURRENT_USER\<BrowserInfo::registryKey>, which holds the full path of
// the host manifest. Per user, so no administrator rights are needed.
//
// Deliberate choices:
//  - a registration is read as it is, whoever wrote it: a key whose default
//    value is missing or not a string reads as registered with an empty path,
//    so it never counts as this installation's and is never removed;
//  - removing a registration deletes the host's key, then the parent keys
//    below HKEY_CURRENT_USER\Software that are left with no value and no
//    subkey (such as Software\Chromium\NativeMessagingHosts on a machine
//    without Chromium), so an uninstall leaves nothing it created behind.
#pragma once

#include <optional>
#include <string>

#include "internal/installer/command.h"

namespace ostrel {

// The manifest path a browser's key names; std::nullopt when there is no key.
InstallResult<std::optional<std::string>> ReadRegistration(Browser browser);

// Creates the key (and its parents) and sets its default value to `manifest`.
Result<void, InstallError> WriteRegistration(Browser browser, const std::string& manifest);

// Deletes the key and its emptied parents; an absent key is fine.
Result<void, InstallError> DeleteRegistration(Browser browser);

// The key as a person would type it: "HKCU\Software\...".
std::string RegistrationKeyText(Browser browser);

}  // namespace ostrel
