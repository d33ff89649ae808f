// The Windows account and access lists of protected storage: the current
// user's SID, the link check on storage paths, and the access lists of the
// storage directory and the record files. The record store sits on top.
//
// Deliberate choices:
// - Only the final element of a path is checked for being a link or reparse
//   point; links in the directories above it are followed.
// - Access lists admit only the user and SYSTEM, with full access, and are
//   protected from inheritance from the parent; the owner, group and audit
//   list stay as they are.
// - Messages never carry a path or a Windows error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/nativehost/host_error.h"
#include "internal/nativehost/windows/messages_windows.h"

namespace ostrel {

// Bounds (inclusive) of the TokenUser size a token may report, in bytes: at
// least the SID pointer, at most what a real TOKEN_USER could need.
inline constexpr std::uint32_t kMinTokenUserBytes = 8;
inline constexpr std::uint32_t kMaxTokenUserBytes = 65536;
// The SID string's terminating zero must be among its first this many units.
inline constexpr std::size_t kMaxSidStringUnits = 256;

// The string form ("S-1-5-...") of the SID of the user the process runs as.
HostResult<std::string> currentSID();

// No error when the path's final element is absent (or its parent is) or is
// not a link or reparse point. Links above the final element are followed.
HostResult<void> windowsNoReparse(std::string_view path);

// Whether the entries of an access list pass on to what is created inside.
enum class Inheritance {
  kNone,             // a record file: its own list only
  kFilesAndFolders,  // the storage directory: "OICI" on both entries
};

// The access list text: the user and SYSTEM with full access, protected from
// inheritance from the parent.
std::string AccessListText(std::string_view sid, Inheritance inheritance);

// Replaces the access list of the file or directory at `path` by
// AccessListText(sid, inheritance); the owner, group and audit list stay.
HostResult<void> restrictDACL(std::string_view path, std::string_view sid, Inheritance inheritance);

}  // namespace ostrel
