// Which folders the installer accepts, and when two spellings name one file.
//
// The host takes any absolute "storage_dir"; the installer is stricter and
// refuses, before anything changes, every folder that cannot work once the
// browser starts the host from it:
//  - a quotation mark anywhere: it is what a folder ending in a backslash
//    turns into when a shell quotes it ("C:\My Records\" swallows the rest of
//    the command line), so the message names that slip;
//  - control characters (C0, DEL and C1), and the characters Windows forbids
//    in names (< > | ? * and a colon after the drive);
//  - anything but a local drive path "X:\...": no UNC, device, \\?\, \??\,
//    pipe or stream paths, no drive-relative or rooted paths, no drive root;
//  - an element that ends in a space or a period (Windows trims them, so the
//    folder used would not be the folder checked; "." and ".." included) or
//    that is a device name (CON, NUL, COM1, ...);
//  - a path too long for the files that go into it without long-path support;
//  - for the install folder, a percent sign: cmd.exe, which the browser runs
//    to start the host, would expand %NAME% in its path.
// An accepted folder is written back in one form: backslashes, one between
// elements, none at the end. Whether the drive exists, and what is on the
// disk, is checked on Windows (install_windows.cc).
//
// On Linux (AcceptPosixFolder) a folder is an absolute path of UTF-8 text
// without control characters and without "." or ".." elements (the store
// tells installations apart by the storage folder's exact text, so one
// folder must have one spelling), below the root, and short enough for the
// longest name that goes into it; it is written back with one '/' between
// elements and none at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/installer/command.h"

namespace ostrel {

enum class FolderRole : uint8_t { kInstall, kStorage };

// The longest accepted folder, in UTF-16 units: with a separator and the
// longest file name that goes into it, a path still fits in MAX_PATH (260).
inline constexpr std::size_t kMaxFolderUnits = 200;

// `value` in its one form, or a usage error naming `option` and the reason.
InstallResult<std::string> AcceptFolder(std::string_view option, std::string_view value, FolderRole role);

// The longest accepted POSIX folder, in bytes: with a separator and the
// longest name that goes into it ("NativeMessagingHosts/" and a manifest's
// temporary name, under 100 bytes), a path still fits in PATH_MAX (4096).
inline constexpr std::size_t kMaxPosixFolderBytes = 3968;

// The same for a folder on Linux.
InstallResult<std::string> AcceptPosixFolder(std::string_view option, std::string_view value);

// The form two paths are compared in when no file identity is at hand: '/'
// as '\', the long-path prefix dropped as the host drops it
// (WithoutLongPathPrefix: "\\?\C:\" becomes "C:\", "\\?\UNC\" becomes "\\"),
// "\??\" read as "\\?\", then cleaned (CleanWindowsPath: runs of separators
// collapsed, "." and ".." resolved, no trailing separator).
std::string ComparablePath(std::string_view path);

// A file as Windows identifies it: the volume's serial number and the file's
// index on that volume.
struct FileIdentity {
  uint32_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What is known of one path: its identity when the file exists and could be
// opened, and its full path (already made absolute by Windows).
struct FileFacts {
  std::optional<FileIdentity> identity;
  std::string fullPath;
};

// Case-insensitive equality of two texts as the file system decides it.
using NameEquality = bool (*)(std::string_view, std::string_view);

// Whether two paths name the same file: by identity when both are known,
// otherwise by their comparable forms under `equal`.
bool SameFile(const FileFacts& a, const FileFacts& b, NameEquality equal);

// Whether two folder paths name one folder by their comparable forms: each
// element compared under `equal`, so case, '/', a trailing separator and the
// long-path prefix make no difference.
bool SameFolderPath(std::string_view a, std::string_view b, NameEquality equal);

// Whether `inner` is `outer` or lies anywhere below it, compared the same way.
bool FolderWithin(std::string_view inner, std::string_view outer, NameEquality equal);

}  // namespace ostrel
