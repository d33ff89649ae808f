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

std::string ConfigText(std::span<const std::string> origins, std::string_view storageDir) {
  return "{\n" + arrayMember("allowed_origins", origins) + ",\n" + stringMember("storage_dir", storageDir) + "\n}\n";
}

std::string ManifestText(std::string_view hostExe, std::span<const std::string> origins) {
  return "{\n" + stringMember("name", kHostName) + ",\n" + stringMember("description", HostDescription()) + ",\n" +
         stringMember("path", hostExe) + ",\n" + stringMember("type", "stdio") + ",\n" +
         arrayMember("allowed_origins", origins) + "\n}\n";
}

InstallResult<HostManifest> ParseHostManifest(std::span<const uint8_t> bytes) {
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

  const JsonValue* origins = root.Find("allowed_origins");
  if (origins == nullptr || !origins->IsArray()) return manifestError("has no allowed_origins list");
  for (const JsonValue& origin : origins->Elements()) {
    if (!origin.IsString()) return manifestError("has an allowed origin that is not a string");
    manifest.allowedOrigins.emplace_back(origin.Text());
  }
  const JsonValue* description = root.Find("description");
  manifest.hasDescription = description != nullptr && description->IsString() && !description->Text().empty();
  return manifest;
}

}  // namespace ostrel
