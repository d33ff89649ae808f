// Windows path rules as pure text logic: separators, the volume prefix, the
// absolute-path rule of config.json's "storage_dir", joining, lexical
// cleaning, the parent of a path and the long-path prefix. The configuration,
// the record store, the program and the installer all use these, so every
// path grammar of the host is written here once and tested natively.
//
// Paths are UTF-8 text; only ASCII bytes carry meaning, so the rules work on
// bytes. A separator is '\' or '/', the two interchangeable everywhere.
//
// The volume prefix, in the order it is looked for:
//  - "X:" when the second byte is a colon, whatever the first byte is;
//  - a device path: "\\.", "\\?" or "\??" alone or followed by a separator;
//    with "UNC" after it, up to the second separator after "UNC"
//    ("\\?\UNC\server\share"), else up to the first separator after the
//    device element ("\\?\C:");
//  - a UNC path "\\server\share": up to the second separator after the
//    leading pair;
//  - nothing otherwise. A device or UNC prefix with a ".." piece is no prefix.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// Length in bytes of the volume prefix; 0 when there is none.
std::size_t VolumePrefixLength(std::string_view path);

// Absolute: a volume prefix, and either two leading separators or a
// separator right after the prefix. "C:\data", "\\server\share", "\\?\C:\x"
// are absolute; "C:", "C:data", "\data" and "data" are not.
bool IsAbsoluteWindowsPath(std::string_view path);

// Whether an element of a path names a device rather than a file: CON, PRN,
// AUX, NUL, COM0-COM9, LPT0-LPT9 (and COM or LPT with a superscript 1, 2 or
// 3), CONIN$ and CONOUT$, compared without regard to case, whatever follows
// a period and whatever spaces end the name ("nul.txt", "NUL ", "NUL." and
// "com1.log" all open a device).
bool IsWindowsDeviceName(std::string_view element);

// config.json's "storage_dir" on Windows: an absolute path
// (IsAbsoluteWindowsPath) that names a folder the store can check: no
// element is a device name (IsWindowsDeviceName), and no ':' follows the
// volume prefix (stream syntax such as "agents::$INDEX_ALLOCATION"). Every
// drive, UNC, "\\?\", "\\.\" and "\??\" spelling of a folder passes.
bool IsValidWindowsStorageDir(std::string_view path);

// `directory`, then one '\' unless it already ends in a separator, then
// `name`. Nothing is cleaned.
std::string JoinWindowsPath(std::string_view directory, std::string_view name);

// Lexical cleaning: '/' becomes '\', runs of separators collapse to one, "."
// elements go, ".." removes the element before it (and is dropped at the
// root; a relative path keeps a leading ".."); the volume prefix stays as it
// is. The empty path cleans to ".".
std::string CleanWindowsPath(std::string_view path);

// A directory path in the one form that names the same directory standing
// alone and as the parent of a joined child path, so that what is checked
// and what is used cannot differ. Windows drops trailing spaces and periods
// from the final element of a path ("C:\data\agents " names "C:\data\agents")
// but keeps them in an element that a child follows ("C:\data\agents \x"
// is inside "agents "); and a trailing separator changes how a link there is
// looked at. So: the path is cleaned (CleanWindowsPath), then, unless it is a
// literal path ("\\?\" or "\??\", which Windows takes exactly as written),
// trailing spaces and periods leave the final element, an element left empty
// goes, and this repeats until the final element ends in neither.
std::string StableDirectoryPath(std::string_view path);

// True when both texts name the same path once lexically cleaned
// (CleanWindowsPath), comparing ASCII letters without regard to case as
// Windows does for file names.
bool SameWindowsPath(std::string_view a, std::string_view b);

// The directory that holds the final element, without trailing separators
// but keeping the root separator ("C:\a\b\" gives "C:\a", "C:\a" gives
// "C:\"); empty when the path is a volume prefix, a root or a single
// relative element.
std::string_view ParentWindowsPath(std::string_view path);

// Everything up to and including the last separator; empty when there is none.
std::string_view DirectoryPart(std::string_view path);

// Drops the long-path prefix that Windows puts before a resolved path:
// "\\?\C:\dir" becomes "C:\dir" and "\\?\UNC\server\share" becomes
// "\\server\share". Any other form (a volume GUID path) is kept as it is.
std::string WithoutLongPathPrefix(std::string_view path);

}  // namespace ostrel
