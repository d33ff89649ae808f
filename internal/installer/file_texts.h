// The files the installer writes for the host and the browsers: config.json
// (read by the host) and the browser's native-messaging host manifest (read
// by Chrome, Chromium and Edge); and the reading of a manifest back.
//
// Both are written by hand rather than by the response serialiser so that a
// person opening them sees one member per line, in a fixed order. Strings are
// escaped only as JSON requires (quote, backslash, control characters; the
// writer's JsonEscaping::kRequired) and otherwise kept as UTF-8, so a folder
// named Jürgen stays readable. The host's strict reader must accept both
// texts (the tests check it, and the installer checks config.json with the
// host's own loader).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/install_error.h"

namespace ostrel {

// The host manifest's "description": the product, its version and its job.
std::string HostDescription();

// `text` as a JSON string literal, quotes included, escaped only as JSON
// requires. `text` is UTF-8.
std::string JsonStringLiteral(std::string_view text);

// config.json: "allowed_origins" (in the order given) and "storage_dir".
// With Firefox add-on IDs (Linux), "allowed_extensions" (in the order given)
// comes before "storage_dir", and "allowed_origins" is left out when there
// are no origins; without them the text is the two-member one.
std::string ConfigText(std::span<const std::string> origins, std::string_view storageDir,
                       std::span<const std::string> addonIds = {});

// The host manifest: "name", "description", "path" (`hostExe`), "type"
// "stdio" and "allowed_origins".
std::string ManifestText(std::string_view hostExe, std::span<const std::string> origins);

// Firefox's host manifest (Linux): "name", "description", "path", "type"
// "stdio" and "allowed_extensions" (the add-on IDs); no "allowed_origins".
std::string FirefoxManifestText(std::string_view hostExe, std::span<const std::string> addonIds);

struct HostManifest {
  std::string path;
  std::vector<std::string> allowedOrigins;
  std::vector<std::string> allowedExtensions{};  // Firefox's manifest only
  bool hasDescription = false;                   // a text that is not empty, which Chromium requires
};

// Reads a manifest as `status` sees it. Failures (not strict JSON, not an
// object, "name" other than the host's, "type" other than "stdio", "path" or
// "allowed_origins" missing or of the wrong type) name the first problem. A
// manifest without a "description" is still this host's, though the browser
// refuses it: `hasDescription` tells.
InstallResult<HostManifest> ParseHostManifest(std::span<const uint8_t> bytes);
// The same for Firefox's manifest, which must also have a "description"
// string and an "allowed_extensions" list of strings instead of
// "allowed_origins".
InstallResult<HostManifest> ParseFirefoxManifest(std::span<const uint8_t> bytes);

}  // namespace ostrel
