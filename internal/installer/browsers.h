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

namespace ostrel {

enum class Browser : uint8_t { kChrome, kChromium, kEdge };

struct BrowserInfo {
  Browser browser;
  std::string_view argument;     // on the command line
  std::string_view displayName;  // in the output
  std::string_view registryKey;  // below HKEY_CURRENT_USER
};

inline constexpr std::array<BrowserInfo, 3> kBrowsers = {{
    {Browser::kChrome, "chrome", "Chrome", "Software\\Google\\Chrome\\NativeMessagingHosts\\com.ostrel.native_host"},
    {Browser::kChromium, "chromium", "Chromium", "Software\\Chromium\\NativeMessagingHosts\\com.ostrel.native_host"},
    {Browser::kEdge, "edge", "Edge", "Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.ostrel.native_host"},
}};

const BrowserInfo& InfoFor(Browser browser);

// "chrome,edge": the browsers in the order given, by their argument names.
std::string BrowsersText(std::span<const Browser> browsers);
// The browsers of BrowsersText; std::nullopt for any other text.
std::optional<std::vector<Browser>> ParseBrowsersText(std::string_view text);

}  // namespace ostrel
