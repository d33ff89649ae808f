/*
 * Turns an installation record into "Name=value" lines and back, and keeps its list of records
 * folders. Reading collects the values of all lines first and only then decides whether the record
 * is of a later format, damaged or usable, so the order of the lines does not matter for that
 * verdict. Writing puts the lines in a fixed order and stamps them with this program's own format
 * and version. The functions work only on what they are given and touch neither registry nor disk.
 */
#include "internal/installer/installation_record.h"

#include <algorithm>

#include "internal/nativehost/ascii.h"
#include "internal/nativehost/version.h"

namespace ostrel {
namespace {

constexpr std::string_view kFormatName = "Format";
constexpr std::string_view kVersionName = "Version";
constexpr std::string_view kEarlierStorageDirName = "EarlierStorageDir";
constexpr std::string_view kManifestName = "Manifest";
constexpr std::string_view kFirefoxName = "Firefox";
constexpr std::string_view kFirefoxRegistered = "registered";
// Longer numbers than this in a Format line are not a format anyone wrote.
constexpr std::size_t kMaxFormatDigits = 4;

// Both views point into the text given to splitLine, so a Line must not outlive that string.
struct Line {
  std::string_view name;
  std::string_view value;
};

// "Name=value" with both parts present.
std::optional<Line> splitLine(std::string_view line) {
  // The first '=' splits the line, so a value may hold more of them: "StorageDir=C:\a=b" has the
  // value "C:\a=b". "=x" and "x=" are both refused.
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos || equals == 0 || equals + 1 == line.size()) return std::nullopt;
  return Line{line.substr(0, equals), line.substr(equals + 1)};
}

std::optional<unsigned> formatNumber(std::string_view digits) {
  // Leading zeros are refused, so "0" passes and "01" does not. The digit limit keeps the sum
  // below at 9999 or less, which cannot overflow.
  if (digits.empty() || digits.size() > kMaxFormatDigits || (digits.size() > 1 && digits[0] == '0') ||
      !std::all_of(digits.begin(), digits.end(), IsAsciiDigit)) {
    return std::nullopt;
  }
  unsigned n = 0;
  for (const char digit : digits) n = n * 10 + static_cast<unsigned>(digit - '0');
  return n;
}

// The major number of "<major>.<minor>"; std::nullopt when malformed.
std::optional<unsigned> formatMajor(std::string_view format) {
  const std::size_t dot = format.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::optional<unsigned> major = formatNumber(format.substr(0, dot));
  // The minor number must be well formed although its value is not used: "1.7" gives 1, while
  // "1.", "0.9" and "1.2.3" give nothing.
  if (!major || *major == 0 || !formatNumber(format.substr(dot + 1))) return std::nullopt;
  return major;
}

// Keeps the first value and returns false on a repeat, which the reader counts as damage.
bool setOnce(std::optional<std::string>& slot, std::string_view value) {
  if (slot.has_value()) return false;
  slot = std::string(value);
  return true;
}

}  // namespace

std::vector<std::string> RecordLines(const InstallationRecord& record, RecordPlatform platform) {
  std::vector<std::string> lines;
  if (record.installDir) lines.push_back("InstallDir=" + *record.installDir);
  lines.push_back("StorageDir=" + record.storageDir);
  const bool firefox = platform == RecordPlatform::kWindows && record.firefox;
  if (platform == RecordPlatform::kWindows) {
    // The Browsers line is left out only when the list is empty and Firefox stands in for it, as
    // the reader needs at least one of the two.
    if (!record.browsers.empty() || !firefox) lines.push_back("Browsers=" + BrowsersText(record.browsers));
    if (firefox) lines.push_back(std::string(kFirefoxName) + "=" + std::string(kFirefoxRegistered));
  } else {
    for (const std::string& manifest : record.manifests) lines.push_back(std::string(kManifestName) + "=" + manifest);
  }
  if (record.previousInstallDir) lines.push_back("PreviousInstallDir=" + *record.previousInstallDir);
  for (const std::string& dir : record.earlierStorageDirs) {
    lines.push_back(std::string(kEarlierStorageDirName) + "=" + dir);
  }
  lines.insert(lines.end(), record.laterLines.begin(), record.laterLines.end());
  // The minor number follows from the lines known here, not from what was read: a record read as
  // 1.7 is written back as 1.2 with Firefox and 1.1 without, its later lines kept.
  lines.push_back(std::string(kFormatName) + "=" + std::to_string(kRecordFormatMajor) + "." +
                  std::to_string(firefox ? kRecordFormatMinor : kRecordFormatMinorWithoutFirefox));
  lines.push_back(std::string(kVersionName) + "=" + std::string(kProductVersion));
  return lines;
}

ReadRecord ReadRecordLines(std::span<const std::string> lines, RecordPlatform platform) {
  const bool onLinux = platform == RecordPlatform::kLinux;
  ReadRecord read;
  InstallationRecord& record = read.record;
  std::optional<std::string> format, writtenBy, storageDir;
  std::optional<std::vector<Browser>> browsers;
  std::optional<std::string> firefox;
  bool malformed = false;
  for (const std::string& text : lines) {
    const std::optional<Line> line = splitLine(text);
    if (!line) {
      // Damage is only noted and reading goes on, because a Format line further down may still
      // name a later major format, which outranks damage.
      malformed = true;
      continue;
    }
    // StorageDir goes to a local optional first, since the record's own field is a plain string
    // and could not tell a missing line from one already seen.
    std::optional<std::string>* folder = line->name == "InstallDir"           ? &record.installDir
                                         : line->name == "StorageDir"         ? &storageDir
                                         : line->name == "PreviousInstallDir" ? &record.previousInstallDir
                                                                              : nullptr;
    const bool isPath = folder != nullptr || line->name == kEarlierStorageDirName ||
                        (onLinux && line->name == kManifestName);
    if (onLinux && isPath && !line->value.starts_with('/')) malformed = true;
    if (folder != nullptr) {
      if (!setOnce(*folder, line->value)) malformed = true;
    } else if (line->name == kFormatName) {
      if (!setOnce(format, line->value)) malformed = true;
    } else if (line->name == kVersionName) {
      if (!setOnce(writtenBy, line->value)) malformed = true;
    } else if (line->name == "Browsers" && !onLinux) {
      if (browsers) malformed = true;
      // A second Browsers line replaces the first value, which does no harm: the flag is already
      // set and is never cleared, so neither list is used.
      browsers = ParseBrowsersText(line->value);
      if (!browsers) malformed = true;
    } else if (line->name == kFirefoxName && !onLinux) {
      if (!setOnce(firefox, line->value) || line->value != kFirefoxRegistered) malformed = true;
    } else if (line->name == kManifestName && onLinux) {
      if (std::find(record.manifests.begin(), record.manifests.end(), line->value) != record.manifests.end()) {
        malformed = true;
      }
      record.manifests.emplace_back(line->value);
    } else if (line->name == kEarlierStorageDirName) {
      record.earlierStorageDirs.emplace_back(line->value);
    } else {
      record.laterLines.push_back(text);
    }
  }
  read.format = format.value_or("1.0");
  read.writtenBy = writtenBy.value_or("");
  // A later major format is told as such before anything else in it is judged.
  const std::optional<unsigned> major = formatMajor(read.format);
  // The half-filled record is emptied so that no caller can act on it, while format and writtenBy
  // stay for a message. "2.0" ends here even when other lines were malformed.
  if (major && *major > kRecordFormatMajor) {
    read.reading = RecordReading::kLaterFormat;
    read.record = {};
    return read;
  }
  // The reading is still at its default, kDamaged, on this return, and the record may be partly
  // filled, so callers must look at the reading first.
  if (malformed || !major || !storageDir || (!onLinux && !browsers && !firefox)) return read;
  record.storageDir = std::move(*storageDir);
  if (browsers) record.browsers = std::move(*browsers);
  // Presence is enough here: a value other than "registered" has already set the malformed flag.
  record.firefox = firefox.has_value();
  record.writtenBy = read.writtenBy;
  read.reading = RecordReading::kRead;
  return read;
}

std::optional<InstallationRecord> ParseRecordLines(std::span<const std::string> lines, RecordPlatform platform) {
  ReadRecord read = ReadRecordLines(lines, platform);
  if (read.reading != RecordReading::kRead) return std::nullopt;
  return std::move(read.record);
}

std::vector<std::string> RecordsFolders(const InstallationRecord& record) {
  std::vector<std::string> folders = {record.storageDir};
  folders.insert(folders.end(), record.earlierStorageDirs.begin(), record.earlierStorageDirs.end());
  return folders;
}

// The new folder is taken by value, so a caller may pass an entry of the earlier list, which is
// erased below.
void UseStorageDir(InstallationRecord& record, std::string storageDir, SameFolderTest same) {
  std::vector<std::string>& earlier = record.earlierStorageDirs;
  auto isNamed = [&](std::string_view dir) {
    return std::any_of(earlier.begin(), earlier.end(), [&](const std::string& e) { return same(e, dir); });
  };
  // An empty storageDir means no folder was recorded yet, so there is nothing to remember.
  if (!record.storageDir.empty() && !same(record.storageDir, storageDir) && !isNamed(record.storageDir)) {
    earlier.push_back(record.storageDir);
  }
  // Going back to an older folder takes it off the list: with A in use and [B] earlier, choosing B
  // makes the list [B, A], then [A], with B in use.
  std::erase_if(earlier, [&](const std::string& e) { return same(e, storageDir); });
  record.storageDir = std::move(storageDir);
}

}  // namespace ostrel
