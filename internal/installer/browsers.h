// The browsers the installer registers the host with, and how each is named
// on the command line, in the output, in the registry (Windows) and below
// $XDG_CONFIG_HOME (Linux). Brave and Vivaldi read Chrome's key on Windows
// (README, "Which browsers read which key"), so only Linux names them.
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

enum class Browser : uint8_t { kChrome, kChromium, kEdge, kBrave, kVivaldi };

struct BrowserInfo {
  Browser browser;
  std::string_view argument;     // on the command line
  std::string_view displayName;  // in the output
  std::string_view registryKey;  // below HKEY_CURRENT_USER; empty for a browser without a key of its own
  std::string_view configDir;    // its configuration folder below $XDG_CONFIG_HOME on Linux
};

// Each browser's folder of host registrations, below HKEY_CURRENT_USER.
inline constexpr std::string_view kChromeHosts = "Software\\Google\\Chrome\\NativeMessagingHosts\\";
inline constexpr std::string_view kChromiumHosts = "Software\\Chromium\\NativeMessagingHosts\\";
inline constexpr std::string_view kEdgeHosts = "Software\\Microsoft\\Edge\\NativeMessagingHosts\\";

// Firefox is no Browser (its manifest and its IDs are its own): its
// registration on Windows, below HKEY_CURRENT_USER.
inline constexpr std::string_view kFirefoxHosts = "Software\\Mozilla\\NativeMessagingHosts\\";
inline constexpr std::string_view kFirefoxRegistryKey = kJoinedText<kFirefoxHosts, kHostName>;
inline constexpr std::string_view kFirefoxDisplayName = "Firefox";

// The browsers a message tells to close when the host is in use (every
// window: a browser keeps running in the background), without and with
// Firefox registered.
inline constexpr std::string_view kBrowsersToClose = "Chrome, Chromium and Edge";
inline constexpr std::string_view kBrowsersToCloseWithFirefox = "Chrome, Chromium, Edge and Firefox";

// Every browser, in the order of the enum.
inline constexpr std::array<BrowserInfo, 5> kKnownBrowsers = {{
    {Browser::kChrome, "chrome", "Chrome", kJoinedText<kChromeHosts, kHostName>, "google-chrome"},
    {Browser::kChromium, "chromium", "Chromium", kJoinedText<kChromiumHosts, kHostName>, "chromium"},
    {Browser::kEdge, "edge", "Edge", kJoinedText<kEdgeHosts, kHostName>, "microsoft-edge"},
    {Browser::kBrave, "brave", "Brave", "", "BraveSoftware/Brave-Browser"},
    {Browser::kVivaldi, "vivaldi", "Vivaldi", "", "vivaldi"},
}};
// The browsers the Windows installer registers: those with a key of their own.
inline constexpr std::span<const BrowserInfo> kBrowsers{kKnownBrowsers.data(), 3};
// The browsers the Linux installer writes a manifest for.
inline constexpr std::span<const BrowserInfo> kLinuxBrowsers{kKnownBrowsers};

const BrowserInfo& InfoFor(Browser browser);
// The browser of a command-line name among `among`; nullptr for any other text.
const BrowserInfo* BrowserNamed(std::string_view argument, std::span<const BrowserInfo> among = kBrowsers);

// "chrome,edge": the browsers in the order given, by their argument names.
std::string BrowsersText(std::span<const Browser> browsers);
// The browsers of BrowsersText; std::nullopt for any other text.
std::optional<std::vector<Browser>> ParseBrowsersText(std::string_view text);

}  // namespace ostrel
