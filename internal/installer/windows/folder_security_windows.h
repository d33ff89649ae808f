// Owners and access lists of the folders the installer uses, through the
// host's function seam, so tests check every call and its arguments (Wine
// stores no access list and reports every owner as the current user).
//
// Deliberate choices: a folder the installer creates gets the current user
// as its owner and the host's own protected access list (the user and
// SYSTEM, inherited by what is created inside: restrictDACL), so that in a
// shared place no other account can replace the programs or config.json; an
// existing folder is used only when the current user owns it (JudgeFolder).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/installer/command.h"
#include "internal/installer/ownership.h"

namespace ostrel {

// The current user's SID string (the host's currentSID).
InstallResult<std::string> CurrentUserSid();

// The owner of the file or folder at `path` as a SID string; std::nullopt
// when it cannot be read.
std::optional<std::string> OwnerOf(const std::string& path);

// What JudgeFolder needs to know of `path`.
FolderFacts FolderFactsOf(const std::string& path);

// Makes `sid` the owner of `path`, then gives it the protected, inheritable
// access list of the user and SYSTEM.
Result<void, InstallError> SecureFolder(const std::string& path, std::string_view sid);

}  // namespace ostrel
