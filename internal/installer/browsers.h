// The browsers the installer registers the host with, and how each is named
// on the command line, in the output and in the registry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/layout.h"

namespace ostrel {

enum class Browser : uint8_t { kChrome, kChromium, kEdge };

struct BrowserInfo {
  Browser browser;
  std::string_view argument;     // on the command line
  std::string_view displayName;  // in the output
  std::string_view registryKey;  // below HKEY_CURRENT_USER
};

// Each browser's folder of host registrations, below HKEY_CURRENT_USER.
inline constexpr std::string_view kChromeHosts = "Software\\Google\\Chrome\\NativeMessagingHosts\\";
inline constexpr std::string_view kChromiumHosts = "Software\\Chromium\\NativeMessagingHosts\\";
inline constexpr std::string_view kEdgeHosts = "Software\\Microsoft\\Edge\\NativeMessagingHosts\\";

inline constexpr std::array<BrowserInfo, 3> kBrowsers = {{
    {Browser::kChrome, "chrome", "Chrome", kJoinedText<kChromeHosts, kHostName>},
    {Browser::kChromium, "chromium", "Chromium", kJoinedText<kChromiumHosts, kHostName>},
    {Browser::kEdge, "edge", "Edge", kJoinedText<kEdgeHosts, kHostName>},
}};

const BrowserInfo& InfoFor(Browser browser);
// The browser of a command-line name; nullptr for any other text.
const BrowserInfo* BrowserNamed(std::string_view argument);

// "chrome,edge": the browsers in the order given, by their argument names.
std::string BrowsersText(std::span<const Browser> browsers);
// The browsers of BrowsersText; std::nullopt for any other text.
std::optional<std::vector<Browser>> ParseBrowsersText(std::string_view text);

}  // namespace ostrel
