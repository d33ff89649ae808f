/*
 * Builds the texts of the configuration and the two browser manifests by joining ready-made member
 * lines, and reads manifests back through the strict JSON parser. Names and values in the built
 * texts pass through JsonStringLiteral, so the builders add only braces, commas and line breaks
 * themselves. Both manifest readers share one parser and differ in the list name they hand it,
 * which also decides how strict it is about the description.
 */
#include "internal/installer/file_texts.h"

#include "internal/installer/layout.h"
#include "internal/nativehost/json.h"
#include "internal/nativehost/version.h"

namespace ostrel {
namespace {

// `"name": [` then one quoted element per line, then `]`, indented by two.
std::string arrayMember(std::string_view name, std::span<const std::string> elements) {
  std::string out = "  " + JsonStringLiteral(name) + ": [\n";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // JSON allows no comma after the last element, so only earlier ones get it; an empty span
    // still gives a valid, empty array.
    out += "    " + JsonStringLiteral(elements[i]) + (i + 1 < elements.size() ? ",\n" : "\n");
  }
  return out + "  ]";
}

std::string stringMember(std::string_view name, std::string_view value) {
  return "  " + JsonStringLiteral(name) + ": " + JsonStringLiteral(value);
}

InstallError manifestError(std::string_view what) {
  return InstallError::Failure("the host manifest " + std::string(what));
}

}  // namespace

std::string HostDescription() {
  return std::string(kProductName) + " " + std::string(kProductVersion) +
         ": keeps agent connection records for the Ostrel extension";
}

std::string JsonStringLiteral(std::string_view text) { return SerializeJSONString(text, JsonEscaping::kRequired); }

std::string ConfigText(std::span<const std::string> origins, std::string_view storageDir,
                       std::span<const std::string> addonIds) {
  std::string lists;
  // With neither origins nor add-on IDs an empty "allowed_origins" is still written, so the text
  // has at least one list. Each list can end in a comma because "storage_dir" always follows.
  if (!origins.empty() || addonIds.empty()) lists += arrayMember("allowed_origins", origins) + ",\n";
  if (!addonIds.empty()) lists += arrayMember("allowed_extensions", addonIds) + ",\n";
  return "{\n" + lists + stringMember("storage_dir", storageDir) + "\n}\n";
}

std::string FirefoxManifestText(std::string_view hostExe, std::span<const std::string> addonIds) {
  return "{\n" + stringMember("name", kHostName) + ",\n" + stringMember("description", HostDescription()) + ",\n" +
         stringMember("path", hostExe) + ",\n" + stringMember("type", "stdio") + ",\n" +
         arrayMember("allowed_extensions", addonIds) + "\n}\n";
}

// The member order matches FirefoxManifestText; only the closing list differs, so a change to the
// shared members belongs in both.
std::string ManifestText(std::string_view hostExe, std::span<const std::string> origins) {
  return "{\n" + stringMember("name", kHostName) + ",\n" + stringMember("description", HostDescription()) + ",\n" +
         stringMember("path", hostExe) + ",\n" + stringMember("type", "stdio") + ",\n" +
         arrayMember("allowed_origins", origins) + "\n}\n";
}

namespace {

// The members both manifests share, and then the one list `listName`.
InstallResult<HostManifest> parseManifest(std::span<const uint8_t> bytes, std::string_view listName) {
  // The checks run from the general to the particular and stop at the first failure, so the error
  // names one problem and a manifest of another host is turned away before its path is read.
  auto parsed = StrictJSON(bytes);
  if (!parsed.ok()) return manifestError("is not valid JSON");
  const JsonValue& root = parsed.value();
  if (!root.IsObject()) return manifestError("is not a JSON object");

  const JsonValue* name = root.Find("name");
  if (name == nullptr || !name->IsString() || name->Text() != kHostName) {
    return manifestError("does not name " + std::string(kHostName));
  }
  const JsonValue* type = root.Find("type");
  if (type == nullptr || !type->IsString() || type->Text() != "stdio") return manifestError("is not of type stdio");

  HostManifest manifest;
  const JsonValue* path = root.Find("path");
  if (path == nullptr || !path->IsString() || path->Text().empty()) return manifestError("has no path");
  manifest.path = std::string(path->Text());

  // The list name doubles as the browser switch: it selects the wording of errors, the vector that
  // is filled and whether a description is required.
  const bool forFirefox = listName == "allowed_extensions";
  if (forFirefox) {
    // Here an empty description string passes; only a missing one or another type fails. The
    // emptiness is reported later through hasDescription.
    const JsonValue* description = root.Find("description");
    if (description == nullptr || !description->IsString()) return manifestError("has no description");
  }
  const JsonValue* list = root.Find(listName);
  if (list == nullptr || !list->IsArray()) return manifestError("has no " + std::string(listName) + " list");
  for (const JsonValue& element : list->Elements()) {
    if (!element.IsString()) {
      return manifestError(forFirefox ? "has an allowed add-on that is not a string"
                                      : "has an allowed origin that is not a string");
    }
    (forFirefox ? manifest.allowedExtensions : manifest.allowedOrigins).emplace_back(element.Text());
  }
  const JsonValue* description = root.Find("description");
  // For a Chromium manifest a missing, empty or non-string description leaves this false instead
  // of failing, so the caller still gets the path and origins to report on.
  manifest.hasDescription = description != nullptr && description->IsString() && !description->Text().empty();
  return manifest;
}

}  // namespace

InstallResult<HostManifest> ParseHostManifest(std::span<const uint8_t> bytes) {
  return parseManifest(bytes, "allowed_origins");
}

InstallResult<HostManifest> ParseFirefoxManifest(std::span<const uint8_t> bytes) {
  return parseManifest(bytes, "allowed_extensions");
}

}  // namespace ostrel
