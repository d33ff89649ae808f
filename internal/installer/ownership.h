// What the installer may take as its own, decided from facts gathered on
// Windows, so the rules are tested natively.
//
// Deliberate choices:
//  - a folder is used only when it is a plain folder owned by the current
//    user; a link, a file, a folder of another account or one whose owner
//    cannot be read is refused;
//  - a program is this product's when it is a Windows program whose version
//    resource names this product (ProductName) and the file it was built as
//    (OriginalFilename), whatever its version: nothing is run to find out,
//    and a text found somewhere in a file's bytes proves nothing;
//  - leftovers of killed runs carry marks no other program uses:
//    "<file>.tmp-<pid>-<n>" beside each of the four installed files and
//    "<program>.old-<pid>-<n>" for a program moved aside while it ran.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

enum class EntryKind : uint8_t { kMissing, kFile, kDirectory, kLink, kUnknown };

inline constexpr std::string_view kTemporaryMark = ".tmp-";
inline constexpr std::string_view kMovedAsideMark = ".old-";

// True for "<name>.tmp-<digits>-<digits>" where <name> is one of the
// installed files, and "<program>.old-<digits>-<digits>" for the two programs.
bool IsInstallerLeftoverName(std::string_view name);

// The strings of a program's version resource that say whose it is.
struct ProgramVersion {
  std::string productName;
  std::string originalFilename;
};

// True when `version` is that of this product's program built as `fileName`
// (kHostExeName or kInstallerExeName). The names are compared exactly: the
// build writes them.
bool IsOurProgram(const ProgramVersion& version, std::string_view fileName);

struct FolderFacts {
  EntryKind kind = EntryKind::kUnknown;
  std::optional<std::string> ownerSid;  // when kind is kDirectory and the owner could be read
};

enum class FolderVerdict : uint8_t { kCreate, kUse, kLink, kNotFolder, kOtherOwner, kUnreadable };

// Whether a folder may be created (missing), used (a folder the user owns)
// or must be refused, and why.
FolderVerdict JudgeFolder(const FolderFacts& facts, std::string_view userSid);

// The reason for a refusal, to follow the folder's path in a message.
std::string_view FolderRefusal(FolderVerdict verdict);

}  // namespace ostrel
