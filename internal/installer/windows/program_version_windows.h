// A program's version resource, read through the installer's function table
// (GetFileVersionInfoSizeW, GetFileVersionInfoW, VerQueryValueW) so tests
// check each call, for telling whether a program is this product's without
// running it (IsOurProgram, ownership.h).
//
// Deliberate choices: the strings are read in the first language and code
// page the resource lists (\VarFileInfo\Translation), as Explorer shows
// them; a file that is not a Windows program, or has no such resource, or one
// larger than kMaxVersionInfoBytes, has no version.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "internal/installer/ownership.h"

namespace ostrel {

// This product's version resource is well under a kilobyte; a much larger
// one is not this product's.
inline constexpr std::size_t kMaxVersionInfoBytes = 65536;

std::optional<ProgramVersion> ReadProgramVersion(const std::string& path);

}  // namespace ostrel
