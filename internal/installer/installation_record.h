// What an earlier install recorded, and the record's text: "Name=value"
// lines, kept in one registry value (Windows) or one file (Linux) so that it
// changes in one step.
//
// Deliberate choices:
//  - the record names its format, "Format=<major>.<minor>", and the version
//    of the program that wrote it, "Version=<version>". A record without a
//    Format line is format 1.0 (the first installers wrote none);
//  - a later version that only adds lines raises the minor number: this
//    version reads such a record, ignores the lines it does not know and
//    writes them back as they were. One that changes what a line means
//    raises the major number: this version reads nothing else of such a
//    record and changes nothing (kLaterFormat), so it never acts on a
//    meaning it does not know;
//  - every records folder that may still hold records of this product stays
//    named (StorageDir, then one EarlierStorageDir line each), so a changed
//    records folder never strands the records left in the one before.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/browsers.h"

namespace ostrel {

// The format this version writes: 1.1 added Format, Version and
// EarlierStorageDir to the lines of 1.0; 1.2 added Firefox (Windows), which
// may stand in for Browsers. A record without a Firefox line says 1.1, as
// before, since it is one; a 1.1 reader keeps the Firefox line as a later
// line, and calls a record without Browsers damaged (one for Firefox alone),
// so it changes nothing there.
inline constexpr unsigned kRecordFormatMajor = 1;
inline constexpr unsigned kRecordFormatMinor = 2;
inline constexpr unsigned kRecordFormatMinorWithoutFirefox = 1;

// What an earlier install recorded (installation_record in the registry, or
// the record file on Linux).
struct InstallationRecord {
  std::optional<std::string> installDir;  // absent once uninstalled with the records kept
  std::string storageDir;
  std::vector<Browser> browsers;                  // Windows
  std::optional<std::string> previousInstallDir;  // an installation being replaced
  std::vector<std::string> manifests{};           // Linux: every manifest written and not yet removed
  // Records folders used before storageDir that still existed when last
  // looked at, in the order they were left.
  std::vector<std::string> earlierStorageDirs = {};
  // The lines of a later minor format that this version does not know, as
  // they were.
  std::vector<std::string> laterLines = {};
  // The version that wrote the record, as it says; empty when it does not.
  std::string writtenBy = {};
  // Windows: Firefox is registered too ("Firefox=registered"), to the
  // installation's Firefox manifest.
  bool firefox = false;
};

// Which installer's record: Windows keeps the browsers, whose registrations
// name one manifest; Linux keeps the manifest files themselves, one per
// browser folder, since each is a registration of its own.
enum class RecordPlatform : uint8_t { kWindows, kLinux };

// The record as lines: InstallDir (when installed), StorageDir, Browsers
// (Windows, unless none) and Firefox (Windows, when registered) or one
// Manifest line per manifest (Linux), while an installation
// elsewhere is being replaced PreviousInstallDir, each EarlierStorageDir, the
// kept later lines, then Format and Version (this format and this program's
// version, whatever `record.writtenBy` says).
std::vector<std::string> RecordLines(const InstallationRecord& record,
                                     RecordPlatform platform = RecordPlatform::kWindows);

enum class RecordReading : uint8_t {
  kRead,
  kDamaged,      // a known line malformed or repeated, StorageDir (or on Windows both Browsers and Firefox) missing,
                 // a malformed Format
  kLaterFormat,  // a higher major format: nothing in it is to be acted on
};
struct ReadRecord {
  RecordReading reading = RecordReading::kDamaged;
  InstallationRecord record;  // kRead: what it says
  std::string format;         // the Format line's value, "1.0" when there is none
  std::string writtenBy;      // the Version line's value; empty when there is none
};
// Reads the lines of any format. Every line is "Name=value" with a value;
// lines with names this version does not know (a Manifest line on Windows, a
// Browsers or Firefox line on Linux among them) go to record.laterLines. On Linux every
// folder and manifest must be an absolute path, and no manifest may be listed
// twice.
ReadRecord ReadRecordLines(std::span<const std::string> lines, RecordPlatform platform = RecordPlatform::kWindows);

// The record when ReadRecordLines reads it (kRead), else std::nullopt.
std::optional<InstallationRecord> ParseRecordLines(std::span<const std::string> lines,
                                                   RecordPlatform platform = RecordPlatform::kWindows);

// Whether two spellings name one folder, as the platform compares folders.
using SameFolderTest = bool (*)(std::string_view, std::string_view);

// Every records folder the record names: storageDir first, then the earlier ones.
std::vector<std::string> RecordsFolders(const InstallationRecord& record);

// Makes `storageDir` the record's records folder. The one it replaces joins
// the earlier ones (last), unless `same` finds it there already; `storageDir`
// leaves them. No folder is ever dropped here: only the caller forgets one,
// once it holds no record files.
void UseStorageDir(InstallationRecord& record, std::string storageDir, SameFolderTest same);

}  // namespace ostrel
