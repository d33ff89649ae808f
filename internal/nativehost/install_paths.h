// The few Windows path operations the installer needs, as portable string
// logic: joining a folder and a name, the folder part of a path, and whether
// two paths name the same file. Kept in one place so that they can move to a
// shared owner of the Windows path rules without touching their callers.
//
// Deliberate choices: a backslash and a forward slash are both separators;
// paths compare without regard to ASCII letter case (as Windows compares file
// names for these letters) and treat runs of separators as one; nothing else
// is normalised ("." and ".." pieces are compared as written).
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

bool IsWindowsSeparator(char c);

// `dir` and `name` joined with one backslash; a separator already ending
// `dir` is kept and none is added. An empty `dir` gives `name`.
std::string JoinWindowsPath(std::string_view dir, std::string_view name);

// The path without its last piece and the separators before it:
// `C:\a\b.exe` gives `C:\a`, `C:\b.exe` gives `C:\`. A path without a
// separator gives empty text.
std::string WindowsDirectoryOf(std::string_view path);

// The last piece of a path (after the last separator).
std::string_view WindowsBaseName(std::string_view path);

// True when both texts name the same path by the rules above.
bool SameWindowsPath(std::string_view a, std::string_view b);

}  // namespace ostrel
