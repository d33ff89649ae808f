// The texts the installer writes: config.json (read by the host), the
// browser's native-messaging host manifest (read by Chrome, Chromium and
// Edge) and the values of the Settings -> Apps entry; the reading of a
// manifest back; and how echoed text is made safe to print.
//
// Both are written by hand rather than by the response serialiser so that a
// person opening them sees one member per line, in a fixed order. Strings are
// escaped as JSON requires (quote, backslash, control characters) and
// otherwise kept as UTF-8, so a folder named Jürgen stays readable. The
// host's strict reader must accept both texts (the tests check it, and the
// installer checks config.json with the host's own loader).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/command.h"

namespace ostrel {

// `text` as a JSON string literal, quotes included. `text` is UTF-8.
std::string JsonStringLiteral(std::string_view text);

// config.json: "allowed_origins" (in the order given) and "storage_dir".
std::string ConfigText(std::span<const std::string> origins, std::string_view storageDir);

// The host manifest: "name", "description", "path" (`hostExe`), "type"
// "stdio" and "allowed_origins".
std::string ManifestText(std::string_view hostExe, std::span<const std::string> origins);

struct HostManifest {
  std::string path;
  std::vector<std::string> allowedOrigins;
};

// Reads a manifest as `status` sees it. Failures (not strict JSON, not an
// object, "name" other than the host's, "type" other than "stdio", "path" or
// "allowed_origins" missing or of the wrong type) name the first problem.
InstallResult<HostManifest> ParseHostManifest(std::span<const uint8_t> bytes);

// The values of the per-user uninstall entry that Settings -> Apps lists.
struct SettingsEntry {
  std::string displayName;
  std::string displayVersion;
  std::string publisher;
  std::string installLocation;
  std::string uninstallString;       // the installed ostrel-install.exe, quoted, then "uninstall"
  std::string quietUninstallString;  // the same: uninstall never asks anything
  uint32_t noModify = 1;
  uint32_t noRepair = 1;
  uint32_t estimatedSizeKb = 0;
  bool operator==(const SettingsEntry&) const = default;
};
SettingsEntry SettingsEntryFor(std::string_view installDir, uint64_t installedBytes);

// `text` with every control character (C0, DEL, C1, the Unicode line and
// paragraph separators and the bidirectional overrides) written as
// "<U+XXXX>", so an echoed path cannot forge or hide output lines. '<' and '>'
// cannot occur in a Windows name, so the form is unambiguous. Bytes that are
// not UTF-8 are written as "<0xNN>".
std::string EscapeControlCharacters(std::string_view text);

}  // namespace ostrel
