/*
 * Decides whether a name, a program or a folder may be treated as this product's own, purely from
 * the text, bytes and facts passed in. Names of leftovers all go through one helper that checks
 * file name, mark and run tag in turn. Linux programs are recognised by a line of text in their
 * bytes, Windows programs by two strings of their version resource. For folders, JudgeFolder gives
 * a verdict and FolderRefusal turns that verdict into the words for the user. Nothing is stored
 * between calls.
 */
#include "internal/installer/ownership.h"

#include <algorithm>
#include <array>

#include "internal/installer/command.h"
#include "internal/installer/layout.h"
#include "internal/nativehost/ascii.h"
#include "internal/nativehost/config.h"
#include "internal/nativehost/version.h"

namespace ostrel {
namespace {

// "<digits>-<digits>", each at least one digit.
bool isRunTag(std::string_view tag) {
  // The first dash splits the tag. "12-3" passes, "-3" and "12-" lack a number, and "1-2-3" fails
  // because its second dash falls in the part that must be all digits.
  const std::size_t dash = tag.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == tag.size()) return false;
  return std::all_of(tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(dash), IsAsciiDigit) &&
         std::all_of(tag.begin() + static_cast<std::ptrdiff_t>(dash) + 1, tag.end(), IsAsciiDigit);
}

// The strict size test leaves at least one character for the tag and keeps both substr calls in
// range. In "config.json.tmp-12-3" the file takes 11 characters, the mark the next 5, and the tag
// is "12-3".
bool hasTaggedMark(std::string_view name, std::string_view file, std::string_view mark) {
  return name.size() > file.size() + mark.size() && name.starts_with(file) &&
         name.substr(file.size(), mark.size()) == mark && isRunTag(name.substr(file.size() + mark.size()));
}

// A view, not a copy: it is valid only as long as the bytes it was made from.
std::string_view asText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

bool IsInstallerLeftoverName(std::string_view name) {
  const std::array<std::string_view, 5> installed = {kHostExeName, kInstallerExeName, kConfigFileName,
                                                     kManifestFileName, kFirefoxManifestFileName};
  for (std::string_view file : installed) {
    if (hasTaggedMark(name, file, kTemporaryMark)) return true;
  }
  return hasTaggedMark(name, kHostExeName, kMovedAsideMark) || hasTaggedMark(name, kInstallerExeName, kMovedAsideMark);
}

bool IsOurProgram(const ProgramVersion& version, std::string_view fileName) {
  return version.productName == kProductName && version.originalFilename == fileName;
}

// Tries each place where the product name occurs, since the name may also stand in other texts of
// the program before the version line.
bool HasHostVersionLine(std::span<const uint8_t> program) {
  const std::string_view text = asText(program);
  // kVersionLine is "<product> <version><end>": any version between the two.
  constexpr std::string_view kPrefix = kVersionLine.substr(0, kProductName.size() + 1);
  // Cuts this build's own version out of the line by its length, which leaves the fixed text that
  // must follow any version.
  constexpr std::string_view kEnd = kVersionLine.substr(kPrefix.size() + kProductVersion.size());
  for (std::size_t at = text.find(kPrefix); at != std::string_view::npos; at = text.find(kPrefix, at + 1)) {
    std::size_t end = at + kPrefix.size();
    while (end < text.size() && (IsAsciiDigit(text[end]) || text[end] == '.')) ++end;
    // At least one digit or period must stand between prefix and end. When the bytes stop right
    // after the version, substr gives an empty text and the comparison fails without reading
    // further.
    if (end > at + kPrefix.size() && text.substr(end, kEnd.size()) == kEnd) return true;
  }
  return false;
}

bool HasInstallerUsageLine(std::span<const uint8_t> program) { return HasUsageLine(program, UsageText()); }

// A usage text without a line feed is searched for as a whole. Its first line must not be empty,
// because an empty text is found in any program.
bool HasUsageLine(std::span<const uint8_t> program, std::string_view usage) {
  return asText(program).find(usage.substr(0, usage.find('\n'))) != std::string_view::npos;
}

bool IsTemporaryNameOf(std::string_view name, std::string_view file) {
  return hasTaggedMark(name, file, kTemporaryMark);
}

FolderVerdict JudgeFolder(const FolderFacts& facts, std::string_view userSid) {
  switch (facts.kind) {
    case EntryKind::kMissing:
      return FolderVerdict::kCreate;
    case EntryKind::kLink:
      return FolderVerdict::kLink;
    case EntryKind::kFile:
      return FolderVerdict::kNotFolder;
    case EntryKind::kUnknown:
      return FolderVerdict::kUnreadable;
    case EntryKind::kDirectory:
      break;
  }
  // An owner that could not be read is refused, not taken for the user. The comparison is of exact
  // SID text, so both sides must use the same form.
  if (!facts.ownerSid) return FolderVerdict::kUnreadable;
  return *facts.ownerSid == userSid ? FolderVerdict::kUse : FolderVerdict::kOtherOwner;
}

// The two verdicts that are no refusal give an empty text. With no default label, a compiler can
// warn when a new verdict is not handled here.
std::string_view FolderRefusal(FolderVerdict verdict) {
  switch (verdict) {
    case FolderVerdict::kLink:
      return "is a link or junction; give the folder it points to";
    case FolderVerdict::kNotFolder:
      return "is a file, not a folder";
    case FolderVerdict::kOtherOwner:
      return "belongs to another account, which could change what is in it; choose a folder of your own";
    case FolderVerdict::kUnreadable:
      return "cannot be inspected";
    case FolderVerdict::kCreate:
    case FolderVerdict::kUse:
      break;
  }
  return "";
}

}  // namespace ostrel
