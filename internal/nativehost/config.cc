#include "internal/nativehost/config.h"

#include <filesystem>
#include <fstream>
#include <set>

#include "internal/nativehost/json.h"
#include "internal/nativehost/patterns.h"

namespace ostrel {
namespace {

// One byte more than the largest accepted file, so an oversized file is seen
// without ever reading more than this.
constexpr std::size_t kConfigReadLimit = kMaxConfigBytes + 1;

HostError ConfigError(std::string_view message) { return problem(kInvalidConfig, message); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(s[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

// End (exclusive) of the prefix that stops at the `nth` separator found at or
// after index `from`; the whole text when there are fewer.
std::size_t UpToSeparator(std::string_view s, std::size_t from, int nth) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (IsSeparator(s[i]) && --nth == 0) return i;
  }
  return s.size();
}

bool HasDotDotPiece(std::string_view prefix) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= prefix.size(); ++i) {
    if (i == prefix.size() || IsSeparator(prefix[i])) {
      if (prefix.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

// Length of the volume prefix (drive, device path or UNC share), or npos.
std::size_t VolumePrefix(std::string_view s) {
  constexpr std::size_t kNone = std::string_view::npos;
  if (s.size() >= 2 && s[1] == ':') return 2;
  if (s.empty() || !IsSeparator(s[0])) return kNone;

  std::size_t end = kNone;
  const bool device = s.size() >= 3 &&
                      ((IsSeparator(s[1]) && (s[2] == '.' || s[2] == '?')) || (s[1] == '?' && s[2] == '?')) &&
                      (s.size() == 3 || IsSeparator(s[3]));
  if (device) {
    if (s.size() == 3) {
      end = 3;
    } else {
      std::string_view rest = s.substr(4);
      if (StartsWithNoCase(rest, "UNC") && (rest.size() == 3 || IsSeparator(rest[3]))) {
        end = UpToSeparator(s, 8, 2);  // \\?\UNC\server\share
      } else {
        end = UpToSeparator(s, 4, 1);  // \\?\C:
      }
    }
  } else if (s.size() >= 2 && IsSeparator(s[1])) {
    end = UpToSeparator(s, 2, 2);  // \\server\share
  } else {
    return kNone;
  }
  return HasDotDotPiece(s.substr(0, end)) ? kNone : end;
}

}  // namespace

bool IsAbsoluteWindowsPath(std::string_view s) {
  const std::size_t prefix = VolumePrefix(s);
  if (prefix == std::string_view::npos) return false;
  if (s.size() >= 2 && IsSeparator(s[0]) && IsSeparator(s[1])) return true;
  return prefix < s.size() && IsSeparator(s[prefix]);
}

HostResult<HostConfig> ParseConfig(std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxConfigBytes) return ConfigError(kMsgConfigInvalid);
  auto parsed = StrictJSON(bytes);
  if (!parsed.ok()) return ConfigError(kMsgConfigInvalid);
  const JsonValue& root = *parsed;
  if (!root.IsObject() || root.Members().size() != 2) return ConfigError(kMsgConfigInvalid);

  HostConfig config;
  const JsonValue* origins = root.Find("allowed_origins");
  if (origins == nullptr || !origins->IsArray() || origins->Elements().empty() ||
      origins->Elements().size() > kMaxAllowedOrigins) {
    return ConfigError(kMsgAllowlistInvalid);
  }
  std::set<std::string_view> seen;
  for (const JsonValue& origin : origins->Elements()) {
    if (!origin.IsString() || !originPattern(origin.Text()) || !seen.insert(origin.Text()).second) {
      return ConfigError(kMsgAllowlistInvalid);
    }
    config.AllowedOrigins.emplace_back(origin.Text());
  }

  const JsonValue* dir = root.Find("storage_dir");
  if (dir == nullptr || !dir->IsString() || !IsAbsoluteWindowsPath(dir->Text())) {
    return ConfigError(kMsgStorageDirRequired);
  }
  config.StorageDir = std::string(dir->Text());
  return config;
}

HostResult<HostConfig> LoadConfig(std::string_view path) {
  // The path is UTF-8; std::filesystem turns it into the platform's form
  // (UTF-16 on Windows).
  std::u8string utf8(path.begin(), path.end());
  std::ifstream file;
  file.open(std::filesystem::path(utf8), std::ios::binary);
  if (!file.is_open()) return ConfigError(kMsgConfigUnavailable);

  std::vector<uint8_t> bytes(kConfigReadLimit);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (file.bad()) return ConfigError(kMsgConfigInvalid);
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return ParseConfig(bytes);
}

}  // namespace ostrel
