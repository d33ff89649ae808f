// What the installer may take as its own, decided from facts gathered on
// Windows, so the rules are tested natively.
//
// Deliberate choices:
//  - a folder is used only when it is a plain folder owned by the current
//    user; a link, a file, a folder of another account or one whose owner
//    cannot be read is refused;
//  - a Windows program is this product's when its version resource names
//    this product (ProductName) and the file it was built as
//    (OriginalFilename), whatever its version: a text found somewhere in its
//    bytes proves nothing. A Linux program (ELF, no such resource) is this
//    product's when its bytes hold the host's version line ("Ostrel native
//    host <version> (C++)" and a line feed) or, for the installer, its usage
//    line. Nothing is run to find out;
//  - leftovers of killed runs carry marks no other program uses:
//    "<file>.tmp-<pid>-<n>" beside each of the four installed files and
//    "<program>.old-<pid>-<n>" for a program moved aside while it ran.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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

// True when `program` holds the host's version line (Linux programs).
bool HasHostVersionLine(std::span<const uint8_t> program);

// True when `program` holds the installer's usage line.
bool HasInstallerUsageLine(std::span<const uint8_t> program);
// True when `program` holds the first line of `usage` (LinuxUsageText() for
// the Linux installer).
bool HasUsageLine(std::span<const uint8_t> program, std::string_view usage);

// True for "<file>.tmp-<digits>-<digits>": a temporary file a killed run
// left beside `file`.
bool IsTemporaryNameOf(std::string_view name, std::string_view file);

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
