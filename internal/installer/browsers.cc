/*
 * Looks browsers up in the tables of browsers.h and converts a browser list to comma-separated
 * text and back. ParseBrowsersText accepts what BrowsersText writes only for a non-empty list
 * without duplicates, made of the browsers in kBrowsers, since it calls BrowserNamed with its
 * default table.
 */
#include "internal/installer/browsers.h"

#include <algorithm>

namespace ostrel {

// The enum value is the index, unchecked, so kKnownBrowsers must keep the order of the enum.
const BrowserInfo& InfoFor(Browser browser) { return kKnownBrowsers[static_cast<std::size_t>(browser)]; }

const BrowserInfo* BrowserNamed(std::string_view argument, std::span<const BrowserInfo> among) {
  const auto info = std::find_if(among.begin(), among.end(),
                                 [&](const BrowserInfo& b) { return b.argument == argument; });
  return info == among.end() ? nullptr : &*info;
}

std::string BrowsersText(std::span<const Browser> browsers) {
  std::string text;
  for (const Browser browser : browsers) {
    if (!text.empty()) text.push_back(',');
    text.append(InfoFor(browser).argument);
  }
  return text;
}

std::optional<std::vector<Browser>> ParseBrowsersText(std::string_view text) {
  std::vector<Browser> browsers;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    // Without a comma the length is npos, which takes all the remaining text.
    const BrowserInfo* info = BrowserNamed(text.substr(0, comma));
    if (info == nullptr || std::find(browsers.begin(), browsers.end(), info->browser) != browsers.end()) {
      return std::nullopt;
    }
    browsers.push_back(info->browser);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // "chrome," leaves nothing after the comma; without this check the loop would end and accept
    // it.
    if (comma != std::string_view::npos && text.empty()) return std::nullopt;
  }
  if (browsers.empty()) return std::nullopt;
  return browsers;
}

}  // namespace ostrel
